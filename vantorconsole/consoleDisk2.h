// The console program's Disk II controller: one drive, half-track stepping, images written
// back into their files as the other programs do.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "floppy/cardDisk2.h"

// The Disk II card as the console program has it: a phase-on switch moves the head one
// half track towards the phase switched on, and the phase-off switches do nothing but return
// the data latch.
class cardConsoleDisk2 : public cardDisk2 {
  public:
    struct head {
        int currentPhase = 0;  // 0 to 3
        int halfTrack = 0;     // 0 to 68; track t is at 2 x t
    };
    std::array<head, 2> heads{};

    void assign(const cardSlot& slot) override;
    void phaseOn(int phase);
};

// The medium of the console's drive for the bytes of the image file `filename`: 232960
// bytes is a nibble image, 143360 a sector image taken in DOS 3.3 order whatever its name,
// saved back into the file as the graphical program saves it; any other size is "Invalid
// disk size". Throws startupError.
std::shared_ptr<diskette> newConsoleDiskette(const std::vector<uint8_t>& data,
                                             const std::string& filename);
