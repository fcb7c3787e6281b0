// The Apple II Memory Expansion card: 1 MB of RAM outside the 6502's address space, reached
// through a 20-bit address in three registers and a data register that advances the address
// after every access. Its 4 KB ROM holds the RAM-disk firmware.
#pragma once

#include <cstdint>
#include <vector>

#include "machine/cardBase.h"

constexpr int memoryExpansionSize = 0x100000;
constexpr int memoryExpansionMask = memoryExpansionSize - 1;

class cardMemoryExpansion : public cardBase {
  public:
    std::vector<uint8_t> ram = std::vector<uint8_t>(memoryExpansionSize, 0);
    int index = 0;  // $00000..$FFFFF

    void assign(const cardSlot& slot) override;
    void saveState(stateWriter& w) const override;
    stateCommit loadState(stateReader& r) override;
};
