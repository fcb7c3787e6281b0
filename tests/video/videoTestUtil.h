// Machines for the video tests, built through the start-up configuration with the store's
// ROMs and no slot cards, and direct access to their display switches and memory.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "machine/apple2.h"
#include "system/mainApple.h"
#include "video/frameImage.h"

namespace videotest {

inline std::unique_ptr<Apple2> machine(const std::string& model,
                                       const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args = {"-model",
                                     model,
                                     "-disk2Slot",
                                     "-1",
                                     "-memoryExpSlot",
                                     "-1",
                                     "-fastChipSlot",
                                     "-1",
                                     "-thunderClockCardSlot",
                                     "-1"};
    args.insert(args.end(), extra.begin(), extra.end());
    return MainApple(args);
}

inline void setSwitch(Apple2& a, uint8_t ioFlag, bool on) {
    a.io->softSwitchesData[ioFlag] = on ? ssOn : ssOff;
}

inline void pokeMain(Apple2& a, uint16_t address, uint8_t value) {
    (*a.mmu->physicalMainRAM->data)[address] = value;
}
inline void pokeAux(Apple2& a, uint16_t address, uint8_t value) {
    (*a.mmu->physicalExtRAM[0]->data)[address] = value;
}

// Every text byte of a page of main memory (and of auxiliary memory when it exists).
inline void fillText(Apple2& a, uint16_t base, uint8_t value) {
    for (int i = 0; i < 0x400; i++) {
        pokeMain(a, uint16_t(base + i), value);
        if (!a.mmu->physicalExtRAM.empty()) pokeAux(a, uint16_t(base + i), value);
    }
}

inline bool sameRgb(rgba a, rgba b) {
    return a.r == b.r && a.g == b.g && a.b == b.b;
}

}  // namespace videotest
