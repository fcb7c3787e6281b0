// The read source and write-enable counter shared by the language card and its relatives
// (the Saturn card, the console program's cards).
#pragma once

#include <cstdint>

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
