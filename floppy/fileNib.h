// 16-sector floppy media made of disk bytes (nibbles).
//
// A NIB image is 35 tracks of 6656 disk bytes, used and saved as they are. A sector image
// (DSK, DO, PO) is 35 tracks of 16 sectors of 256 bytes; at load every track is encoded
// into the disk bytes a Disk II would read (address field, data field in 6-and-2
// encoding), and a track the emulated program wrote is decoded back into sectors and saved
// into the file.
//
// Both media turn at the drive's pace, one disk byte every 32 cycles, and share one
// rotational position across tracks. A byte stays in the latch for 8 cycles after its last
// bit came in; after that the latch shows the first bits of the next one (bit 7 clear), as
// the controller's shift register does.
//
// The loaders are in fileNib.cpp, the 6-and-2 track codec in sixAndTwo.cpp, the saving into
// the image file in fileNibSave.cpp and the turning medium in diskette16sector.cpp.
#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "floppy/diskette.h"

constexpr int nibTracks = 35;
constexpr int nibBytesPerTrack = 6656;
constexpr int nibImageSize = nibTracks * nibBytesPerTrack;  // 232960
constexpr int dskBytesPerSector = 256;
constexpr int dskSectorsPerTrack = 16;
constexpr int dskBytesPerTrack = dskBytesPerSector * dskSectorsPerTrack;  // 4096
constexpr int dskImageSize = nibTracks * dskBytesPerTrack;                // 143360
constexpr uint8_t defaultVolume = 254;

// Physical sector (the number in the address field) to logical sector (the 256-byte block
// within the image's track).
using sectorOrder = std::array<uint8_t, 16>;
extern const sectorOrder dos33SectorsLogicalOrder;
extern const sectorOrder prodosSectorsLogicalOrder;

extern const std::array<uint8_t, 64> sixAndTwoTranslateTable;
extern const std::array<int16_t, 256> sixAndTwoUntranslateTable;

// The tracks of one diskette in memory. An image from a host file keeps that file
// open for writing, under an exclusive advisory lock (flock), from load to exit. Saved
// tracks go into the file opened at load, one positioned write each; a track whose save
// fails stays pending and is tried again at every later save and at flush, and from the
// first failure on the image reports itself write-protected. An image whose file cannot
// take writes at all (a disk from the network, a file that cannot be opened for writing,
// one locked by another program or already in another drive) is write-protected from the
// start. The built-in disks of the store keep their changes in memory only.
class fileNib {
  public:
    fileNib() = default;
    ~fileNib();
    fileNib(const fileNib&) = delete;  // owns the file descriptor
    fileNib& operator=(const fileNib&) = delete;

    std::vector<uint8_t> data;  // 35 tracks of 6656 bytes, track t at 6656 * t
    // The written tracks are saved into the image file; off for an image that keeps its
    // changes in memory only.
    bool supportsWrite = false;
    std::string filename;
    // The sector order of a sector image; null for a nibble image, saved byte for byte.
    const sectorOrder* logicalOrder = nullptr;

    // The image file open for writing, or -1 (never opened, not writable, or locked).
    int fd = -1;
    bool lockedByAnother = false;
    // The file cannot take writes (readOnlyReason says why): the disk is write-protected.
    bool readOnly = false;
    std::string readOnlyReason;
    // A save failed: the drive shows the disk as write-protected from then on.
    bool writeFailed = false;
    std::string lastFailure;             // the reason of the last failed save
    bool quiet = false;                  // failed saves print nothing (the retries at exit)
    bool memoryNoticeShown = false;      // a built-in disk said where its changes stay
    std::bitset<nibTracks> unsaved;      // tracks to be saved; a failed save keeps them here
    std::bitset<nibTracks> unsynced;     // saved since the last fsync
    std::bitset<nibTracks> undecodable;  // tracks whose sectors could not be read back

    bool writeProtected() const { return readOnly || writeFailed; }

    uint8_t* track(int t) { return data.data() + size_t(t) * nibBytesPerTrack; }
    std::span<const uint8_t> trackSpan(int t) const {
        return {data.data() + size_t(t) * nibBytesPerTrack, size_t(nibBytesPerTrack)};
    }
    // Opens `filename` for reading and writing and takes the lock. A file that cannot take
    // writes makes the disk write-protected and says why in one line on stderr.
    void openImageFile();
    // Writes track t into the image file: its 6656 disk bytes for a nibble image, its 4096
    // decoded bytes for a sector image. A track that cannot be decoded, or a failed write (a
    // write-protected file, disk full, file gone, replaced or truncated), is reported (the
    // first on stdout, once per track, the second on stderr), stays pending and
    // write-protects the disk. Returns false when it failed.
    bool saveTrack(int t);
    // Saves each pending track once.
    void retryUnsaved();
    // Forces the saved tracks onto the disk (fsync); on failure they are pending again.
    void sync();
    // The whole image in its file's format, as the tracks in memory hold it; the NIB image
    // of the disk bytes when a track of a sector image cannot be decoded.
    std::vector<uint8_t> imageBytes() const;
    // The pending tracks, the last failure and the whole image; the tracks are then no
    // longer pending.
    unsavedChanges takeUnsaved();

  private:
    // Why the open file can no longer take a track, or "" when it can.
    std::string fileProblem() const;
    void reportFailure(int t, const std::string& reason);
    // The file cannot take writes: says so on stderr with the cause.
    void setReadOnly(const std::string& reason, const std::string& line);
};

bool isFileNib(std::span<const uint8_t> data);
bool isFileDsk(std::span<const uint8_t> data);

// A nibble image; with a file name, written tracks are saved into that file as they are
// (without `openFile` it is opened only at openImageFile), without one they stay in memory.
std::shared_ptr<fileNib> newFileNib(std::span<const uint8_t> data, const std::string& filename = {},
                                    bool openFile = true);
// Sector order by the file name: a name ending in "po" (any case) is ProDOS order,
// anything else DOS 3.3 order. Without `openFile` the image file is left for a later
// openImageFile.
std::shared_ptr<fileNib> newFileDsk(std::span<const uint8_t> data, const std::string& filename,
                                    bool openFile = true);

std::vector<uint8_t> nibEncodeTrack(std::span<const uint8_t> data, uint8_t volume, uint8_t track,
                                    const sectorOrder& logicalOrder);

struct nibDecodeResult {
    std::vector<uint8_t> data;  // 4096 bytes when error is empty
    std::string error;
    bool ok() const { return error.empty(); }
};
// Decodes the sector records found in a track of disk bytes. Missing sectors stay zero;
// an address field whose sector number is above 15 or that has no data field after it
// is skipped. A data byte outside the 6-and-2 table is the error "Invalid byte from nib data".
nibDecodeResult nibDecodeTrack(std::span<const uint8_t> data, const sectorOrder& logicalOrder);

// Index after the next $D5 $AA `diskPrologByte3` at or after `position` (the bytes after the
// first may wrap around the track end), or -1.
int findProlog(uint8_t diskPrologByte3, std::span<const uint8_t> data, int position);

constexpr int nibCyclesPerByte = 32;  // 8 bit cells of 4 cycles
constexpr int nibLatchHold = 8;       // a complete byte is visible for two bit cells

// The medium of a nibble track image, held in memory.
//
// Reads follow the cycle count: every byte whose time has come passes under the head,
// read or not. Writes follow it too. The controller's register sends a bit every 4
// cycles from each load of it: data loaded every 32 cycles takes one byte each, and a byte
// loaded 40 cycles before the next (a sync byte: 8 bits and two zero bits) is one byte
// followed by a quarter of a byte's time in which the head sends no byte. That time adds
// up, and once it makes a whole byte the gap of sync bytes being written takes one more:
// written tracks have the length in time they have on the disk (a sync gap of 128 bytes
// takes 160 bytes of the track), while the bytes of a field stay together. A load before
// the previous byte is out takes the next byte all the same, and the disk turns on from
// each byte written.
class diskette16sector : public diskette {
  public:
    explicit diskette16sector(std::shared_ptr<fileNib> nib) : nib(std::move(nib)) {}
    std::shared_ptr<fileNib> nib;
    int position = 0;       // the byte under the head, or next to come
    uint64_t nextByte = 0;  // the cycle at which it is complete in the latch
    // A write in progress (no read, stop, or end of write mode since): its track, the
    // cycle of its last load and the time in cycles sent without a byte since it began.
    bool writing = false;
    int writeTrack = 0;
    uint64_t lastLoad = 0;
    uint64_t slack = 0;

    void powerOff(uint64_t) override { writing = false; }
    void powerOn(uint64_t) override {}
    uint8_t read(int quarterTrack, uint64_t cycle) override;
    void write(int quarterTrack, uint8_t value, uint64_t cycle) override;
    void writeEnd(uint64_t) override { writing = false; }
    bool writeProtected() const override { return nib->writeProtected(); }
    void insertedAt(uint64_t cycle) override { nextByte = cycle; }
    // The disk bytes go into the state when the image file cannot take the writes.
    void saveState(stateWriter& w) const override;
    void loadState(stateReader& r) override;

  protected:
    // Turns the disk to `cycle`: every byte complete by then has passed under the head.
    void turnTo(uint64_t cycle) {
        if (cycle < nextByte) return;
        uint64_t passed = (cycle - nextByte) / nibCyclesPerByte + 1;
        nextByte += passed * nibCyclesPerByte;
        position = int((uint64_t(position) + passed % nibBytesPerTrack) % nibBytesPerTrack);
    }
    static int trackOf(int quarterTrack) {
        int t = quarterTrack >> 2;
        return t < 0 ? 0 : (t >= nibTracks ? nibTracks - 1 : t);
    }
};

// The medium of an image file: the track being written is saved into the file when the
// motor stops, when the program writes on another track, or on flush (which also retries
// failed tracks and syncs the file). A program that writes in spite of the write-protect
// sense has its tracks kept pending like those of a failed save.
class diskette16sectorWritable : public diskette16sector {
  public:
    using diskette16sector::diskette16sector;
    // A medium dropped with a written track still pending saves it first.
    ~diskette16sectorWritable() override { flush(); }
    bool hasDirtyTrack = false;
    int dirtyTrack = 0;

    void powerOff(uint64_t cycle) override;
    void write(int quarterTrack, uint8_t value, uint64_t cycle) override;
    void flush() override;
    void openImageFile() override { nib->openImageFile(); }
    bool hasUnsavedChanges() const override { return hasDirtyTrack || nib->unsaved.any(); }
    void retrySaves() override;
    unsavedChanges takeUnsavedChanges() override;
    // Saves the dirty track and retries the tracks whose save failed.
    void commit();
};

// The medium for an image's bytes, chosen by size or by the WOZ signature. Throws
// startupError with the system's message for anything else. Without `openFile` a sector
// image takes its file only at the medium's openImageFile.
std::shared_ptr<diskette> newDisketteFromData(std::vector<uint8_t> data,
                                              const std::string& filename, bool openFile = true);
