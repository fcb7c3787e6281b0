// The VidHD card as a IIe sees it: an identification ROM in its slot and the NEWVIDEO
// register at $C029, whose bit 7 turns the display to super hi-res. Its border colour,
// clock and shadow registers answer without doing anything.
#pragma once

#include <cstdint>
#include <vector>

#include "machine/cardBase.h"

class cardVidHD : public cardBase {
  public:
    void assign(const cardSlot& slot) override;
};

// The 256-byte slot ROM: $24, $EA, $4C, then zeros.
std::vector<uint8_t> buildVidHDRom();
