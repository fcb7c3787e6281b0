// The console program's Disk II controller: one drive, half-track stepping, images kept in
// memory only (the image file is never written).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "floppy/cardDisk2.h"

class Apple2;

// The Disk II card as the console program has it: a phase-on switch moves the head one
// half track towards the phase switched on, the phase-off switches do nothing but return
// the data latch, and written tracks stay in memory.
class cardConsoleDisk2 : public cardDisk2 {
  public:
    struct head {
        int currentPhase = 0;  // 0 to 3
        int halfTrack = 0;     // 0 to 68; track t is at 2 x t
    };
    std::array<head, 2> heads{};

    void assign(Apple2* a, int slot) override;
    void flush() override {}  // nothing is ever written back
    void phaseOn(int phase);
};

// The medium of the console's drive for an image's bytes: 232960 bytes is a nibble image,
// 143360 a sector image taken in DOS 3.3 order whatever its name; any other size is
// "Invalid disk size". Throws startupError.
std::shared_ptr<diskette> newConsoleDiskette(const std::vector<uint8_t>& data);

// Inserts the console's Disk II card in `slot` with the ROM file `romFile` and, when
// `diskFile` is not empty, that image in drive 1. Throws startupError on a bad file.
void addConsoleDisk2(Apple2& a, int slot, const std::string& romFile, const std::string& diskFile);
