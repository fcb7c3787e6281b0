// The Disk II controller card: a 256-byte boot ROM in $Cn00 and sixteen soft switches at
// $C080 + 16 x slot that drive two 5.25-inch drives.
//
// Offsets $0-$7 switch the four stepper magnets of the selected drive off and on; the
// head follows the pull of the energised magnets in quarter tracks. $8/$9 stop and start
// the selected drive's motor, $A/$B select drive 1 or 2, and $C-$F set the Q6 and Q7
// latches, whose state chooses between reading a disk byte, writing the data latch,
// sensing write protection and loading the latch from the data bus.
//
// The card moves whole disk bytes; the medium (a nibble image or a WOZ bit stream) decides
// what byte is under the head from the quarter track and the processor's cycle count.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "floppy/diskette.h"
#include "machine/cardBase.h"

// Where the energised magnets (bit n = phase n) pull the head within a cycle of 8 quarter
// tracks; -1: no pull (none, two opposite, or all four magnets).
extern const std::array<int8_t, 16> cogPositions;

constexpr int maxTracksStep = 136;  // track 34

struct cardDisk2Drive {
    std::shared_ptr<diskette> disk;
    // The image in the drive as the user named it (path or resource name); empty when the
    // drive is empty or its medium was made in memory.
    std::string imagePath;
    bool power = false;
    uint8_t phases = 0;
    int tracksStep = 0;

    void insertDiskette(std::shared_ptr<diskette> d, std::string path = {}) {
        disk = std::move(d);
        imagePath = disk ? std::move(path) : std::string();
    }
};

class cardDisk2 : public cardBase {
  public:
    int selected = 0;
    std::array<cardDisk2Drive, 2> drive;
    uint8_t dataLatch = 0;
    bool q6 = false;
    bool q7 = false;

    void assign(const cardSlot& slot) override;
    // Saves what the media still hold in memory (a written track not yet committed).
    void flush() override;
    // RESET clears the card's latch: the magnets and the motors off, drive 1 selected,
    // Q6 and Q7 low (reading). The heads stay where they are.
    void reset() override;
    // The heads, motors, latches and the media's rotation; the media come back from their
    // image files.
    void saveState(stateWriter& w) const override;
    stateCommit loadState(stateReader& r) override;
    // Drive 1, then drive 2.
    std::vector<cardMedium> media() const override;

    // The actions of the switches; `cycle` is the processor's cycle count at the access.
    void moveStep(int phase, bool on);
    void setMotor(bool on, uint64_t cycle);
    // One motor line serves both drives: selecting the other drive while the motor runs
    // stops the first and starts the second.
    void select(int d, uint64_t cycle);
    uint8_t softSwitchQ6Q7(int index, uint8_t in, uint64_t cycle);
    void processQ6Q7(uint8_t in, uint64_t cycle);

  protected:
    // Fills the sixteen handler entries of the card (before the framework's assign).
    void addDisk2SoftSwitches();
};

// Moves a head at `tracksStep` by the pull of `phases`, clamped to 0..136.
int stepHead(int tracksStep, uint8_t phases);
