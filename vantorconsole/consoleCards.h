// The console program's language card and Saturn card.
//
// Reads of the sixteen slot addresses follow the usual state machines; a write only turns
// RAM writing off (write-protect), with no change of bank, read source or block and no
// counting. On both cards offsets $0-$7 select the first 4 KB $D000 bank and $8-$F the
// second, and both start on the second bank, reading ROM, with writing enabled.
#pragma once

#include <cstdint>

#include "cards/languageCardState.h"
#include "machine/cardBase.h"

class consoleLanguageCard : public cardBase, public languageCardRegisters {
  public:

    void assign(const cardSlot& slot) override;

    void read(int n);  // read of offset n (0..15)
    void write();      // write of any offset
    void applyState();
};

class consoleSaturnCard : public cardBase, public languageCardRegisters {
  public:
    uint8_t activeBlock = 0;  // 0..7

    static constexpr int blocks = 8;

    void assign(const cardSlot& slot) override;

    void read(int n);
    void write();
    void applyState();
};
