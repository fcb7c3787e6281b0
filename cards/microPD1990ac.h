// The NEC uPD1990AC calendar clock of the ThunderClock Plus: a command latched on the rising
// edge of the strobe, a 40-bit shift register loaded with the time by command 3 and rotated
// one bit a rising clock edge under command 1. Setting the time is not modelled.
#pragma once

#include <cstdint>

#include "cards/hostTime.h"

class microPD1990ac {
  public:
    bool clock = false;
    bool strobe = false;
    uint8_t command = 0;
    uint64_t reg = 0;  // 40 bits: month, weekday, day, hour, minute, second from the top
    hostTime (*now)() = &currentHostTime;

    void in(bool clk, bool stb, uint8_t cmd, bool dataIn);
    bool out() const { return (reg & 1) != 0; }

    static uint64_t timeRegister(const hostTime& t);
};
