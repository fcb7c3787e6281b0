// The ThunderClock Plus card: a uPD1990AC behind one soft switch at $C080 + 16 x slot.
// A write drives the chip's inputs (bit 0 data, bit 1 clock, bit 2 strobe, bits 3-5 the
// command); a read gives its data output in bit 7. Its 2 KB ROM holds the firmware.
#pragma once

#include "cards/microPD1990ac.h"
#include "machine/cardBase.h"

class cardThunderClockPlus : public cardBase {
  public:
    microPD1990ac chip;

    void assign(const cardSlot& slot) override;
    void saveState(stateWriter& w) const override;
    stateCommit loadState(stateReader& r) override;
};
