// The Saturn 128 KB card: eight 16 KB language-card blocks. Offsets 0-3 and 8-11 of its
// switches work as on the language card (with the banks the other way round and writes
// counting like reads); offsets 4-7 and 12-15 select block 0-3 and 4-7.
#pragma once

#include <cstdint>

#include "cards/languageCardState.h"
#include "machine/cardBase.h"

class cardSaturn : public cardBase, public languageCardRegisters {
  public:
    uint8_t activeBlock = 0;  // 0..7

    static constexpr int blocks = 8;

    void assign(const cardSlot& slot) override;

    // Access to offset n (0..15) of the card's switches; reads and writes act alike.
    void ssAction(int n);
    void applyState();
    // RESET is not documented to change the card's registers: it keeps them. On the IIe
    // the reset of the built-in bank switches does not reach it either, so the decoder is
    // given the card's state again.
    void reset() override;
    void saveState(stateWriter& w) const override;
    stateCommit loadState(stateReader& r) override;
};
