#include "cards/noSlotClock.h"

#include "common/errors.h"

namespace {

constexpr int nscSteps = 64;

bool patternBit(int step) {
    return (nscPatternBytes[size_t(step / 8)] >> (step % 8)) & 1;
}

}  // namespace

uint64_t noSlotClockDS1216::captureOf(const hostTime& t) {
    uint64_t c = toBCD(t.hundredths);
    c |= uint64_t(toBCD(t.second)) << 8;
    c |= uint64_t(toBCD(t.minute)) << 16;
    c |= uint64_t(toBCD(t.hour) & 0x3F) << 24;
    c |= uint64_t(t.weekday + 1) << 32;
    c |= uint64_t(toBCD(t.day)) << 40;
    c |= uint64_t(toBCD(t.month)) << 48;
    c |= uint64_t(toBCD(t.year % 100)) << 56;
    return c;
}

uint8_t noSlotClockDS1216::peek(uint16_t address) {
    const bool a0 = (address & 0x01) != 0;
    const bool a2 = (address & 0x04) != 0;
    switch (state) {
        case idle:
            if (a2) {
                state = matching;
                index = 0;
            }
            return memory->peek(address);
        case matching:
            if (a2) {
                index = 0;
            } else if (a0 == patternBit(index)) {
                if (++index == nscSteps) {
                    state = transfer;
                    index = 0;
                    timeCapture = captureOf(now());
                }
            } else {
                state = idle;
                index = 0;
            }
            return memory->peek(address);
        default: {
            const uint64_t bit = uint64_t(1) << index;
            uint8_t v = 0;
            if (a2) {
                v = (timeCapture & bit) ? 1 : 0;
            } else {
                timeCapture = a0 ? (timeCapture | bit) : (timeCapture & ~bit);
            }
            if (++index == nscSteps) {
                state = idle;
                index = 0;
            }
            return v;
        }
    }
}

void noSlotClockDS1216::poke(uint16_t address, uint8_t value) {
    memory->poke(address, value);
}

void noSlotClockDS1216::saveState(stateWriter& w) const {
    w.u8(state);
    w.u8(index);
    w.u64(timeCapture);
}

stateCommit noSlotClockDS1216::loadState(stateReader& r) {
    const uint8_t s = r.u8();
    const uint8_t i = r.u8();
    const uint64_t capture = r.u64();
    if (s > transfer || i >= nscSteps) r.fail("a bad step");
    return [=, this] {
        state = s;
        index = i;
        timeCapture = capture;
    };
}

std::shared_ptr<noSlotClockDS1216> newNoSlotClockDS1216(std::shared_ptr<memoryHandler> memory) {
    return std::make_shared<noSlotClockDS1216>(std::move(memory));
}
