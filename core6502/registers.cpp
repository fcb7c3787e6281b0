#include "core6502/registers.h"

#include <cstdio>

std::string registers::String() const {
    const uint8_t a = getA();
    const uint8_t p = getP();
    char bits[9];
    for (int i = 0; i < 8; i++) bits[i] = (p & (0x80 >> i)) ? '1' : '0';
    bits[8] = '\0';
    char out[128];
    std::snprintf(out, sizeof out,
                  "A: 0x%02x(%c), X: 0x%02x, Y: 0x%02x, SP: 0x%02x, PC: 0x%04x, P: 0x%02x, "
                  "(NV-BDIZC): %s",
                  a, char((a & 0x3f) + 0x40), getX(), getY(), getSP(), getPC(), p, bits);
    return out;
}
