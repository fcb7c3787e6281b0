// A floppy medium in a Disk II drive. The controller tells it when the motor starts and
// stops, and asks it for the next disk byte under the head (or gives it one to write) with
// the head position in quarter tracks and the processor's cycle count at the access. The
// medium keeps its own rotational position.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "machine/stateStream.h"

// What a medium could not save into its image file, handed over at exit.
struct unsavedChanges {
    std::vector<int> tracks;     // the tracks whose changes are not in the file
    std::string reason;          // why the last save failed
    std::vector<uint8_t> image;  // the whole image in its file's format, changes included;
                                 // empty when the medium cannot make it
};

class diskette {
  public:
    virtual ~diskette() = default;
    virtual void powerOff(uint64_t cycle) = 0;
    virtual void powerOn(uint64_t cycle) = 0;
    virtual uint8_t read(int quarterTrack, uint64_t cycle) = 0;
    // A load of the controller's data register in write mode: `value` starts going out
    // at `cycle`, one bit cell every 4 cycles, until the next load.
    virtual void write(int quarterTrack, uint8_t value, uint64_t cycle) = 0;
    // The controller leaves write mode at `cycle`: the head stops writing.
    virtual void writeEnd(uint64_t) {}
    // Commits changes still held in memory to the image file (a written track that the
    // motor-off or a move to another track has not saved yet).
    virtual void flush() {}
    // Whether the drive's write-protect sense shows the disk as protected: its writes
    // cannot reach the image file.
    virtual bool writeProtected() const { return false; }
    // Whether written data is still only in memory after a flush (its save failed).
    virtual bool hasUnsavedChanges() const { return false; }
    // At exit: tries the failed saves again, with no message for each failure.
    virtual void retrySaves() { flush(); }
    // At exit, when the saves failed for good: what is not in the file. The medium then
    // forgets those changes, which are the caller's to keep.
    virtual unsavedChanges takeUnsavedChanges() { return {}; }
    // The medium goes into a drive at `cycle`: it turns from there on.
    virtual void insertedAt(uint64_t) {}
    // Opens the image file for the write-back when the load left that for later (a disk
    // changed at run time takes its file only once the previous medium has let it go).
    virtual void openImageFile() {}
    // The rotation of the medium (and what it holds in memory only) in a machine state; the
    // rest comes from the image file. loadState may throw stateError.
    virtual void saveState(stateWriter&) const {}
    virtual void loadState(stateReader&) {}
};
