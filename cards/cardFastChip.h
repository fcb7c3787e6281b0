// The FASTChip accelerator: write-only registers at $C06A-$C06F, unlocked by four writes of
// $6A to $C06A and enabled by a write to $C06B. A speed above 9 holds one fast-mode request
// on the machine, which then runs unthrottled; 9 or less gives it back.
#pragma once

#include <cstdint>
#include <vector>

#include "machine/cardBase.h"

class cardFastChip : public cardBase {
  public:
    bool unlocked = false;
    uint8_t unlockCounter = 0;
    bool enabled = false;
    bool accelerated = false;
    uint8_t configRegister = 0;

    void assign(const cardSlot& slot) override;
    void setSpeed(uint8_t v);
    // The fast-mode request of an accelerated card is counted in the machine's state.
    void saveState(stateWriter& w) const override;
    stateCommit loadState(stateReader& r) override;
};

// 256 zero bytes: the card has no firmware of its own.
std::vector<uint8_t> buildFastChipRom();
