// The Dallas DS1216 No-Slot-Clock: it sits in front of a ROM and passes its reads through
// until the software reads a 64-step pattern of address bit 0 (each step marked by A2 low).
// Then the next 64 reads exchange the captured time one bit at a time: with A2 set a read
// returns the bit, with A2 clear A0 is written into it.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "cards/hostTime.h"
#include "machine/memoryRange.h"
#include "machine/stateStream.h"

constexpr std::array<uint8_t, 8> nscPatternBytes = {0xC5, 0x3A, 0xA3, 0x5C, 0xC5, 0x3A, 0xA3, 0x5C};

class noSlotClockDS1216 : public memoryHandler {
  public:
    enum : uint8_t { idle = 0, matching = 1, transfer = 2 };

    std::shared_ptr<memoryHandler> memory;
    uint8_t state = idle;
    uint8_t index = 0;
    uint64_t timeCapture = 0;
    hostTime (*now)() = &currentHostTime;

    explicit noSlotClockDS1216(std::shared_ptr<memoryHandler> rom) : memory(std::move(rom)) {}

    uint8_t peek(uint16_t address) override;
    void poke(uint16_t address, uint8_t value) override;

    // Where the clock stands in its pattern or transfer, in a machine state (the time is the
    // host's). loadState checks what it reads and changes nothing before the commit.
    void saveState(stateWriter& w) const;
    stateCommit loadState(stateReader& r);

    // The eight bytes of the capture, hundredths first, as the clock transfers them.
    static uint64_t captureOf(const hostTime& t);
};

std::shared_ptr<noSlotClockDS1216> newNoSlotClockDS1216(std::shared_ptr<memoryHandler> memory);
