// The 16 KB language card: RAM over $D000-$FFFF (12 KB plus a second 4 KB bank for
// $D000-$DFFF), switched by the sixteen addresses of its slot ($C080-$C08F in slot 0). It
// also stands for the bank-switched RAM built into the IIe.
//
// Writing to the RAM is armed by two reads of odd addresses with no write to an odd address
// between them; any access to an even address disarms it.
#pragma once

#include <cstdint>

#include "cards/languageCardState.h"
#include "machine/cardBase.h"

class cardLanguage : public cardBase, public languageCardRegisters {
  public:

    void assign(const cardSlot& slot) override;

    // Access to offset n (0..15) of the card's switches.
    void ssAction(int n, bool isWrite);
    void applyState();
    // RESET: reads from ROM, writing enabled, the second $D000 bank, as at power-on.
    void reset() override;
    void saveState(stateWriter& w) const override;
    stateCommit loadState(stateReader& r) override;
};
