// Operand resolution shared by every operation.
//
// The templates take the addressing mode as a parameter so that each operation compiled
// for one mode resolves its operand without a run-time switch; the functions taking an
// opcode record dispatch on its mode and serve the code that is not on the hot path.
#pragma once

#include <cstdint>
#include <string>

#include "core6502/execute.h"

#define VANTOR_INLINE inline __attribute__((always_inline))

// Stops the program: a mode that has no effective address (implied, register, immediate).
[[noreturn]] void missingAddressingMode();

// The operand word of a three-byte instruction.
VANTOR_INLINE uint16_t getWordInLine(const uint8_t* line) {
    return uint16_t(line[2] << 8 | line[1]);
}

// A little-endian word; the high byte comes from address + 1 in 16 bits.
VANTOR_INLINE uint16_t getWord(Memory* m, uint16_t address) {
    uint8_t lo = m->read(address);
    uint8_t hi = m->read(uint16_t(address + 1));
    return uint16_t(hi << 8 | lo);
}

// The same, a cycle apart with the chip's timing (a pointer or a vector read by the
// instruction at the cycles of its bus).
VANTOR_INLINE uint16_t getWordTimed(State& s, uint16_t address) {
    uint8_t lo = s.mem->read(address);
    if (s.exactCycles) [[unlikely]]
        s.cycles++;
    uint8_t hi = s.mem->read(uint16_t(address + 1));
    return uint16_t(hi << 8 | lo);
}

// A word in page zero; the high byte comes from (address + 1) AND $FF.
VANTOR_INLINE uint16_t getZeroPageWord(Memory* m, uint8_t address) {
    // Both bytes are in page zero: one look-up in the page map serves them.
    if (const uint8_t* p = m->readPage[0]) [[likely]]
        return uint16_t(p[uint8_t(address + 1)] << 8 | p[address]);
    uint8_t lo = m->read(address);
    uint8_t hi = m->read(uint8_t(address + 1));
    return uint16_t(hi << 8 | lo);
}

// The length of an instruction follows from its addressing mode.
constexpr int bytesOfMode(int mode) {
    switch (mode) {
        case amImplied:
        case amRegisterX:
        case amRegisterY:
        case amAccumulator:
            return 1;
        case amAbsolute:
        case amAbsoluteX:
        case amAbsoluteY:
        case amIndirect:
        case amAbsoluteIndexedIndirect:
        case amZeroPageRelative:
            return 3;
        default:
            return 2;
    }
}

constexpr bool isRegisterMode(int mode) {
    return mode == amRegisterX || mode == amRegisterY || mode == amAccumulator;
}

constexpr int registerOfMode(int mode) {
    return mode == amRegisterX ? regX : mode == amRegisterY ? regY : regA;
}

template <int M>
VANTOR_INLINE uint16_t resolveAddress(State& s, const uint8_t* line) {
    if constexpr (M == amZeroPage) {
        return line[1];
    } else if constexpr (M == amZeroPageX) {
        return uint8_t(line[1] + s.reg.getX());
    } else if constexpr (M == amZeroPageY) {
        return uint8_t(line[1] + s.reg.getY());
    } else if constexpr (M == amRelative) {
        return uint16_t(s.reg.getPC() + int8_t(line[1]));
    } else if constexpr (M == amAbsolute) {
        return getWordInLine(line);
    } else if constexpr (M == amAbsoluteX) {
        return uint16_t(getWordInLine(line) + s.reg.getX());
    } else if constexpr (M == amAbsoluteY) {
        return uint16_t(getWordInLine(line) + s.reg.getY());
    } else if constexpr (M == amIndirect) {
        // No page wrap: a pointer at $xxFF takes its high byte from $(xx+1)00.
        return getWordTimed(s, getWordInLine(line));
    } else if constexpr (M == amZeroPageIndexedIndirect) {
        return getZeroPageWord(s.mem, uint8_t(line[1] + s.reg.getX()));
    } else if constexpr (M == amZeroPageIndirectIndexed) {
        return uint16_t(getZeroPageWord(s.mem, line[1]) + s.reg.getY());
    } else if constexpr (M == amZeroPageIndirect) {
        return getZeroPageWord(s.mem, line[1]);
    } else if constexpr (M == amAbsoluteIndexedIndirect) {
        return getWordTimed(s, uint16_t(getWordInLine(line) + s.reg.getX()));
    } else if constexpr (M == amZeroPageRelative) {
        return uint16_t(s.reg.getPC() + int8_t(line[2]));
    } else {
        missingAddressingMode();
    }
}

template <int M>
VANTOR_INLINE uint8_t resolveValue(State& s, const uint8_t* line) {
    if constexpr (isRegisterMode(M)) {
        return s.reg.getRegister(registerOfMode(M));
    } else if constexpr (M == amImmediate) {
        return line[1];
    } else {
        return s.mem->read(resolveAddress<M>(s, line));
    }
}

template <int M>
VANTOR_INLINE void resolveSetValue(State& s, const uint8_t* line, uint8_t value) {
    if constexpr (isRegisterMode(M)) {
        s.reg.setRegister(registerOfMode(M), value);
    } else {
        s.mem->write(resolveAddress<M>(s, line), value);
    }
}

// The same resolution restricted to plain pages: false when a byte it needs lies in a page
// without direct access. Nothing is written before the result is known, so the caller can
// then run the operation again through the memory's operations.
template <int M>
VANTOR_INLINE bool tryResolveAddress(State& s, const uint8_t* line, uint16_t& address) {
    if constexpr (M == amZeroPageIndexedIndirect || M == amZeroPageIndirectIndexed ||
                  M == amZeroPageIndirect) {
        const uint8_t* z = s.mem->readPage[0];
        if (!z) [[unlikely]]
            return false;
        const uint8_t q =
            M == amZeroPageIndexedIndirect ? uint8_t(line[1] + s.reg.getX()) : line[1];
        const uint16_t w = uint16_t(z[uint8_t(q + 1)] << 8 | z[q]);
        address = M == amZeroPageIndirectIndexed ? uint16_t(w + s.reg.getY()) : w;
        return true;
    } else if constexpr (M == amIndirect || M == amAbsoluteIndexedIndirect) {
        const uint16_t q =
            M == amIndirect ? getWordInLine(line) : uint16_t(getWordInLine(line) + s.reg.getX());
        const uint16_t q1 = uint16_t(q + 1);
        const uint8_t* lo = s.mem->readPage[q >> 8];
        const uint8_t* hi = s.mem->readPage[q1 >> 8];
        if (!lo || !hi) [[unlikely]]
            return false;
        address = uint16_t(hi[q1 & 0xff] << 8 | lo[q & 0xff]);
        return true;
    } else {
        address = resolveAddress<M>(s, line);
        return true;
    }
}

template <int M>
VANTOR_INLINE bool tryResolveValue(State& s, const uint8_t* line, uint8_t& value) {
    if constexpr (isRegisterMode(M) || M == amImmediate) {
        value = resolveValue<M>(s, line);
        return true;
    } else {
        uint16_t a;
        if (!tryResolveAddress<M>(s, line, a)) [[unlikely]]
            return false;
        const uint8_t* p = s.mem->readPage[a >> 8];
        if (!p) [[unlikely]]
            return false;
        value = p[a & 0xff];
        return true;
    }
}

template <int M>
VANTOR_INLINE bool tryResolveSetValue(State& s, const uint8_t* line, uint8_t value) {
    if constexpr (isRegisterMode(M)) {
        resolveSetValue<M>(s, line, value);
        return true;
    } else {
        uint16_t a;
        if (!tryResolveAddress<M>(s, line, a)) [[unlikely]]
            return false;
        uint8_t* p = s.mem->writePage[a >> 8];
        if (!p) [[unlikely]]
            return false;
        storeShared(p + (a & 0xff), value);
        return true;
    }
}

// Read-modify-write of the operand: the address is resolved once, the operand read (twice
// with ReadTwice, as the NMOS indexed modes do), and f's result written back. With the
// chip's timing each access takes its cycle: the NMOS part writes the byte it read back
// before the result, the 65C02 reads it twice (ReadTwice gives way to the read of the
// address before its page is fixed, made by exactInstruction).
template <int M, bool ReadTwice = false, class F>
VANTOR_INLINE void resolveModify(State& s, const uint8_t* line, F&& f) {
    if constexpr (isRegisterMode(M)) {
        constexpr int r = registerOfMode(M);
        s.reg.setRegister(r, f(s.reg.getRegister(r)));
    } else {
        const uint16_t a = resolveAddress<M>(s, line);
        uint8_t v = s.mem->read(a);
        if (s.exactCycles) [[unlikely]] {
            s.cycles++;
            if (s.cmos)
                s.mem->read(a);
            else
                s.mem->write(a, v);
            s.cycles++;
        } else if constexpr (ReadTwice) {
            v = s.mem->read(a);
        }
        s.mem->write(a, f(v));
    }
}

// The same three operations for the mode of an opcode record.
uint16_t resolveAddress(State& s, const uint8_t* line, const opcode& op);
uint8_t resolveValue(State& s, const uint8_t* line, const opcode& op);
void resolveSetValue(State& s, const uint8_t* line, const opcode& op, uint8_t value);

// The instruction as the trace shows it: mnemonic and operand ("LDA #$00", "BNE *-5").
std::string lineString(const uint8_t* line, const opcode& op);
