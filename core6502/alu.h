// The 6502's adder: ADC and SBC in binary and decimal mode, shared by the operations of the
// opcode tables and the batch interpreter.
#pragma once

#include <cstdint>

struct aluResult {
    uint8_t result;  // A afterwards: the decimal result in decimal mode
    uint8_t binary;  // the low byte of the binary result, from which the NMOS part takes Z, N
    bool carry;
    bool overflow;  // V: signed overflow of the binary result
};

// a + v + c (c is 0 or 1).
[[gnu::always_inline]] inline aluResult addWithCarry(int a, int v, int c, bool decimal) {
    const int sum = a + v + c;
    const int t = int8_t(a) + int8_t(v) + c;
    aluResult r{uint8_t(sum), uint8_t(sum), sum > 0xff, t < -128 || t > 127};
    if (decimal) [[unlikely]] {
        int lo = (a & 0x0f) + (v & 0x0f) + c;
        int hi = (a >> 4) + (v >> 4) + (lo >= 10 ? 1 : 0);
        r.result = uint8_t((hi % 10) * 16 + lo % 10);
        r.carry = hi > 9;
    }
    return r;
}

// a - v - (1 - c) (c is 0 or 1).
[[gnu::always_inline]] inline aluResult subtractWithBorrow(int a, int v, int c, bool decimal) {
    const int diff = a - v - (1 - c) + 256;
    const int t = int8_t(a) - int8_t(v) - (1 - c);
    aluResult r{uint8_t(diff), uint8_t(diff), diff > 0xff, t < -128 || t > 127};
    if (decimal) [[unlikely]] {
        // % keeps the sign of the dividend; it matters only for digits above 9.
        int lo = (a & 0x0f) - (v & 0x0f) + c + 9;
        int hi = (a >> 4) - (v >> 4) + 10 - (lo < 10 ? 1 : 0);
        r.result = uint8_t((hi % 10) * 16 + lo % 10);
        r.carry = hi >= 10;
    }
    return r;
}
