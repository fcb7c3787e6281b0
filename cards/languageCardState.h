// The read source and write-enable counter shared by the language card and its relatives
// (the Saturn card, the console program's cards).
#pragma once

#include <cstdint>

#include "machine/cardSlot.h"
#include "machine/stateStream.h"

// The registers every language card keeps, and what the decoder makes of them.
struct languageCardRegisters {
    bool readState = false;  // reads of $D000-$FFFF come from the RAM
    uint8_t writeState = 2;  // 0..2, writing enabled at 2
    bool altBank = true;     // $D000-$DFFF uses the second 4 KB bank

    void applyTo(languageCardBus bus) const { bus.select(readState, writeState == 2, altBank); }
    void save(stateWriter& w) const {
        w.boolean(readState);
        w.u8(writeState);
        w.boolean(altBank);
    }
    // The registers as saved, unchecked: a write-enable count above 2 is the caller's to refuse.
    static languageCardRegisters load(stateReader& r) {
        languageCardRegisters l;
        l.readState = r.boolean();
        l.writeState = r.u8();
        l.altBank = r.boolean();
        return l;
    }
};

// Offsets 0-3 of a group of four switches: 0 and 3 read the RAM, 1 and 2 the ROM; 0 and 2
// turn writing off, 1 and 3 count towards turning it on when `counts` (writing is on at 2).
inline void languageCardSwitch(int n, bool counts, bool& readState, uint8_t& writeState) {
    switch (n & 0x03) {
        case 0:
            readState = true;
            writeState = 0;
            break;
        case 1:
            readState = false;
            if (counts) writeState++;
            break;
        case 2:
            readState = false;
            writeState = 0;
            break;
        case 3:
            readState = true;
            if (counts) writeState++;
            break;
    }
    if (writeState > 2) writeState = 2;
}
