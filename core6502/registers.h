// The seven register bytes of the 6502: A, X, Y, P, SP, PC high, PC low.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

enum : int { regA = 0, regX = 1, regY = 2, regP = 3, regSP = 4, regPCh = 5, regPCl = 6 };

enum : uint8_t {
    flagC = 0x01,
    flagZ = 0x02,
    flagI = 0x04,
    flagD = 0x08,
    flagB = 0x10,
    flag5 = 0x20,
    flagV = 0x40,
    flagN = 0x80,
};

struct registers {
    uint8_t data[7] = {};

    uint8_t getA() const { return data[regA]; }
    uint8_t getX() const { return data[regX]; }
    uint8_t getY() const { return data[regY]; }
    uint8_t getP() const { return data[regP]; }
    uint8_t getSP() const { return data[regSP]; }
    // PC is kept high byte first; it is read and written as one 16-bit access so that a
    // read right after a write is forwarded from the store.
    uint16_t getPC() const {
        uint16_t v;
        std::memcpy(&v, data + regPCh, 2);
        return __builtin_bswap16(v);
    }
    void setA(uint8_t v) { data[regA] = v; }
    void setX(uint8_t v) { data[regX] = v; }
    void setY(uint8_t v) { data[regY] = v; }
    void setP(uint8_t v) { data[regP] = v; }
    void setSP(uint8_t v) { data[regSP] = v; }
    void setPC(uint16_t v) {
        v = __builtin_bswap16(v);
        std::memcpy(data + regPCh, &v, 2);
    }
    uint8_t getRegister(int i) const { return data[i]; }
    void setRegister(int i, uint8_t v) { data[i] = v; }

    bool getFlag(uint8_t mask) const { return (data[regP] & mask) != 0; }
    uint8_t getFlagBit(uint8_t mask) const { return getFlag(mask) ? 1 : 0; }
    void setFlag(uint8_t mask) { data[regP] |= mask; }
    void clearFlag(uint8_t mask) { data[regP] &= uint8_t(~mask); }
    void updateFlag(uint8_t mask, bool value) { value ? setFlag(mask) : clearFlag(mask); }
    void updateFlagZN(uint8_t t) {
        data[regP] = uint8_t((data[regP] & ~(flagZ | flagN)) | (t & flagN) | (t == 0 ? flagZ : 0));
    }

    // "A: %#02x(%v), X: %#02x, Y: %#02x, SP: %#02x, PC: %#04x, P: %#02x, (NV-BDIZC): %08b"
    std::string String() const;
};
