// Helpers shared by the machine tests: machines built by hand with tagged memory blocks,
// fake providers and a cycle counter that tests can set.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core6502/execute.h"
#include "machine/apple2.h"
#include "machine/memoryRange.h"

namespace machinetest {

// A processor state whose cycle count the tests set directly; the soft switches only read
// the count.
inline void giveClock(Apple2& a, uint64_t cycles = 0) {
    if (!a.cpu) a.cpu = std::make_unique<State>();
    a.cpu->cycles = cycles;
}

inline std::shared_ptr<memoryRangeROM> filledROM(uint16_t base, size_t size, uint8_t fill,
                                                 const std::string& name) {
    auto bytes = newBytes(size);
    std::fill(bytes->begin(), bytes->end(), fill);
    return newMemoryRangeROM(base, bytes, name);
}

inline void fill(memoryRange& r, uint8_t value) {
    std::fill(r.data->begin(), r.data->end(), value);
}

class fakeSpeaker : public SpeakerProvider {
  public:
    std::vector<uint64_t> clicks;
    void Click(uint64_t cycle) override { clicks.push_back(cycle); }
};

class fakeJoysticks : public JoysticksProvider {
  public:
    bool buttons[3] = {};
    int paddles[4] = {-1, -1, -1, -1};  // -1: no such paddle
    bool ReadButton(int i) override { return buttons[i]; }
    bool ReadPaddle(int i, uint8_t& value) override {
        if (paddles[i] < 0) return false;
        value = uint8_t(paddles[i]);
        return true;
    }
};

}  // namespace machinetest
