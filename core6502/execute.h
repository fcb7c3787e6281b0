// The processor: state, memory interface, opcode records and the instruction cycle.
//
// The processor reaches memory only through Memory. For speed, a Memory may publish a
// direct page map: a page whose accesses have no side effect can be read or written
// through a plain pointer; every other page goes through the virtual operations.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "core6502/registers.h"
#include "machine/relaxed.h"

class Memory {
  public:
    virtual ~Memory() = default;
    virtual uint8_t Peek(uint16_t address) = 0;
    // Instruction fetch; returns what Peek would.
    virtual uint8_t PeekCode(uint16_t address) = 0;
    virtual void Poke(uint16_t address, uint8_t value) = 0;

    // Direct page map, owned by the implementation. A non-null entry means the 256 bytes of
    // that page are plain memory for reads (readPage) or writes (writePage), exactly as the
    // virtual operations would see them at this moment.
    std::array<const uint8_t*, 256> readPage{};
    std::array<uint8_t*, 256> writePage{};

    uint8_t read(uint16_t a) {
        const uint8_t* p = readPage[a >> 8];
        return p ? p[a & 0xff] : Peek(a);
    }
    uint8_t fetch(uint16_t a) {
        const uint8_t* p = readPage[a >> 8];
        return p ? p[a & 0xff] : PeekCode(a);
    }
    void write(uint16_t a, uint8_t v) {
        uint8_t* p = writePage[a >> 8];
        if (p)
            storeShared(p + (a & 0xff), v);
        else
            Poke(a, v);
    }
};

class State;

struct opcode;
using opAction = void (*)(State& s, const uint8_t* line, const opcode& op);

enum addressMode : int {
    amImplied = 1,
    amRegisterX,
    amRegisterY,
    amAccumulator,
    amImmediate,
    amZeroPage,
    amZeroPageX,
    amZeroPageY,
    amRelative,
    amAbsolute,
    amAbsoluteX,
    amAbsoluteY,
    amIndirect,
    amZeroPageIndexedIndirect,
    amZeroPageIndirectIndexed,
    amZeroPageIndirect,
    amAbsoluteIndexedIndirect,
    amZeroPageRelative,
};

struct opcode {
    const char* name = "";
    uint16_t bytes = 0;
    int cycles = 0;  // 0: undefined opcode
    int addressMode = 0;
    opAction action = nullptr;
};

using opcodeTable = std::array<opcode, 256>;

class State {
  public:
    registers reg;
    Memory* mem = nullptr;
    uint64_t cycles = 0;
    const opcodeTable* opcodes = nullptr;
    std::shared_ptr<const opcodeTable> ownedTable;  // the 65C02's private copy
    bool trace = false;
    uint8_t lineCache[3] = {};

    // Console machine variants: Reset clears the cycle count instead of adding 6, and the
    // trace is never printed.
    bool resetClearsCycles = false;
    bool traceDisabled = false;

    // Runs one instruction. The common case, an instruction in a plain page with the trace
    // off, is inline; everything else goes through executeInstructionSlow.
    void ExecuteInstruction();
    void executeInstructionSlow();
    void Reset();
    uint64_t GetCycles() const { return cycles; }
    bool GetTrace() const { return trace; }
    void SetTrace(bool t) { trace = t; }
    void GetPCAndSP(uint16_t& pc, uint8_t& sp) const {
        pc = reg.getPC();
        sp = reg.getSP();
    }
    void GetCarryAndAcc(bool& carry, uint8_t& acc) const {
        carry = reg.getFlag(flagC);
        acc = reg.getA();
    }
};

State NewNMOS6502(Memory* m);
State NewCMOS65c02(Memory* m);
// The console program's NMOS processor: only the 151 documented opcodes, INC/DEC abs,X
// read their operand once, Reset sets the cycle count to 0, no trace.
State NewNMOS6502Console(Memory* m);

// Stops the program on an opcode whose table entry has 0 cycles.
[[noreturn, gnu::cold]] void unknownOpcode(uint8_t code);

inline void State::ExecuteInstruction() {
    const uint16_t pc = reg.getPC();
    const uint8_t* page = mem->readPage[pc >> 8];
    const unsigned offset = pc & 0xff;
    if (!page || offset > 0xfd || trace) [[unlikely]] {
        executeInstructionSlow();
        return;
    }
    // The whole instruction lies in one plain page: the bytes there are what PeekCode
    // would return, and reading them has no side effect, so the opcode is read once.
    const uint8_t code = page[offset];
    const opcode& op = (*opcodes)[code];
    // PC advances by a constant on each path: the next instruction's address then depends
    // on the predicted branch, not on loading the length from the table. Undefined opcodes
    // have 0 bytes (and 0 cycles).
    lineCache[0] = code;
    if (op.bytes == 1) [[likely]] {
        reg.setPC(uint16_t(pc + 1));
    } else {
        lineCache[1] = page[offset + 1];
        if (op.bytes == 2) {
            reg.setPC(uint16_t(pc + 2));
        } else if (op.bytes == 3) {
            lineCache[2] = page[offset + 2];
            reg.setPC(uint16_t(pc + 3));
        } else {
            unknownOpcode(code);
        }
    }
    // The action reads the instruction bytes in place; lineCache holds the same bytes.
    // Every action reads all the bytes it needs before its first write.
    op.action(*this, page + offset, op);
    cycles += uint64_t(op.cycles);
}
