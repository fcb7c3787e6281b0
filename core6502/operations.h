// The operations behind the opcode tables.
//
// Every operation is compiled once per addressing mode it supports; an actionFamily holds
// those instances indexed by mode, and the table builders pick the one of each entry's
// mode. So an action knows its mode at compile time and resolves its operand directly.
#pragma once

#include <array>
#include <cstdint>

#include "core6502/addressing.h"
#include "core6502/execute.h"

constexpr int addressModeCount = amZeroPageRelative + 1;

struct actionFamily {
    std::array<opAction, addressModeCount> byMode{};
    // The instance for the mode; stops the program if the operation has no such mode.
    opAction forMode(int mode) const;
};

// Stack primitives: the stack is page $01, SP points to the next free byte.
VANTOR_INLINE void pushByte(State& s, uint8_t v) {
    uint8_t sp = s.reg.getSP();
    s.mem->write(uint16_t(0x100 | sp), v);
    s.reg.setSP(uint8_t(sp - 1));
}
VANTOR_INLINE uint8_t pullByte(State& s) {
    uint8_t sp = uint8_t(s.reg.getSP() + 1);
    s.reg.setSP(sp);
    return s.mem->read(uint16_t(0x100 | sp));
}
// The two bytes of a word are in page $01 together; a plain stack page serves both with
// one look-up in the page map.
VANTOR_INLINE void pushWord(State& s, uint16_t w) {
    if (uint8_t* p = s.mem->writePage[1]) [[likely]] {
        const uint8_t sp = s.reg.getSP();
        storeShared(p + sp, uint8_t(w >> 8));
        storeShared(p + uint8_t(sp - 1), uint8_t(w));
        s.reg.setSP(uint8_t(sp - 2));
        return;
    }
    pushByte(s, uint8_t(w >> 8));
    pushByte(s, uint8_t(w));
}
VANTOR_INLINE uint16_t pullWord(State& s) {
    if (const uint8_t* p = s.mem->readPage[1]) [[likely]] {
        const uint8_t sp = s.reg.getSP();
        s.reg.setSP(uint8_t(sp + 2));
        return uint16_t(p[uint8_t(sp + 2)] << 8 | p[uint8_t(sp + 1)]);
    }
    uint8_t lo = pullByte(s);
    uint8_t hi = pullByte(s);
    return uint16_t(hi << 8 | lo);
}

using logicOperation = uint8_t (*)(uint8_t, uint8_t);
uint8_t operationAnd(uint8_t a, uint8_t b);
uint8_t operationOr(uint8_t a, uint8_t b);
uint8_t operationXor(uint8_t a, uint8_t b);

// Plain operations.
extern const actionFamily opADC, opSBC, opBIT, opJMP, opJSR, opRTI, opRTS, opBRK, opNOP;
// Plain operations of the 65C02.
extern const actionFamily opBRKAlt, opADCAlt, opSBCAlt, opSTZ, opTSB, opTRB, opWAI, opSTP;
// The undocumented operations of the NMOS 6502; opNOPRead is a NOP that reads its operand.
extern const actionFamily opSLO, opRLA, opSRE, opRRA, opDCP, opISC, opSAX, opLAX, opANC, opALR,
    opARR, opSBX, opANE, opLXA, opSHA, opSHX, opSHY, opTAS, opLAS, opNOPRead;

// Parameterised operations; register indexes are regA ... regSP.
const actionFamily& buildOpLoad(int regDst);
const actionFamily& buildOpStore(int regSrc);
const actionFamily& buildOpTransfer(int regSrc, int regDst);
// INC and DEC in the abs,X and abs,Y modes read their operand twice before writing it.
const actionFamily& buildOpIncDec(bool inc);
// The same operation reading the operand once in every mode.
const actionFamily& buildOpIncDecReadOnce(bool inc);
const actionFamily& buildOpShift(bool isLeft, bool isRotate);
const actionFamily& buildOpLogic(logicOperation operation);
const actionFamily& buildOpCompare(int reg);
const actionFamily& buildOpUpdateFlag(uint8_t flag, bool value);
const actionFamily& buildOpBranch(uint8_t flag, bool test);
const actionFamily& buildOpPush(int regSrc);
const actionFamily& buildOpPull(int regDst);
// 65C02: RMBn/SMBn and BBRn/BBSn.
const actionFamily& buildOpSetBit(int bit, bool set);
const actionFamily& buildOpBranchOnBit(int bit, bool test);
