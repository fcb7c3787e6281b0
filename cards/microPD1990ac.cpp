#include "cards/microPD1990ac.h"

namespace {

enum : uint8_t { cmdShift = 1, cmdTimeRead = 3 };
constexpr uint64_t registerMask = (uint64_t(1) << 40) - 1;

}  // namespace

uint64_t microPD1990ac::timeRegister(const hostTime& t) {
    uint64_t r = uint64_t(t.month & 0x0F) << 36;
    r |= uint64_t(t.weekday & 0x0F) << 32;
    r |= uint64_t(toBCD(t.day)) << 24;
    r |= uint64_t(toBCD(t.hour)) << 16;
    r |= uint64_t(toBCD(t.minute)) << 8;
    r |= uint64_t(toBCD(t.second));
    return r;
}

void microPD1990ac::in(bool clk, bool stb, uint8_t cmd, bool /*dataIn*/) {
    if (stb && !strobe) {
        command = cmd & 7;
        if (command == cmdTimeRead) reg = timeRegister(now());
    }
    const bool rising = clk && !clock;
    clock = clk;
    strobe = stb;
    // The bit shifted out comes back at the top: the data input is not wired to the time.
    if (rising && command == cmdShift) reg = ((reg >> 1) | ((reg & 1) << 39)) & registerMask;
}
