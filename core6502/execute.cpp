#include "core6502/execute.h"

#include <cstdio>

#include "common/errors.h"
#include "core6502/addressing.h"
#include "core6502/operations.h"

void unknownOpcode(uint8_t code) {
    stopProgram(strprintf("Unknown opcode 0x%02x\n", code));
}

uint16_t undefinedOpcodeAction(State&, const uint8_t* line, uint16_t) {
    unknownOpcode(line[0]);
}

void State::ExecuteInstructions(int n) {
    interpreter::noStop none;
    if (interpreted())
        interpreter::runBatch(*this, n, none);
    else
        ExecuteInstructionsUntil(n, none);
}

template int interpreter::runBatch<stopAtCycle>(State& s, int n, stopAtCycle& stop);

std::array<uint64_t, 256> batchSteps(const opcodeTable& t) {
    std::array<uint64_t, 256> steps{};
    for (size_t i = 0; i < 256; i++) steps[i] = uint64_t(uint32_t(t[i].cycles)) | 1ull << 32;
    return steps;
}

namespace {

void traceBefore(uint16_t pc, const uint8_t* line, const opcode& op) {
    std::printf("0x%04x %-13s: ", pc, lineString(line, op).c_str());
}

void traceAfter(const registers& reg, const uint8_t* line, const opcode& op) {
    char bytes[8] = {};
    for (int i = 0; i < op.bytes && i < 3; i++)
        std::snprintf(bytes + 2 * i, sizeof bytes - 2 * size_t(i), "%02x", line[i]);
    std::printf("%s, [%s]\n", reg.String().c_str(), bytes);
}

}  // namespace

// Instructions that straddle a page or lie in a page without direct access, and every
// instruction while the trace is on.
void State::executeInstructionSlow() {
    if (attention && interruptStep()) return;
    const uint16_t pc = reg.getPC();
    Memory& m = *mem;
    const uint8_t code = m.fetch(pc);
    const opcode& op = (*opcodes)[code];
    if (op.cycles == 0) unknownOpcode(code);
    // The opcode byte is fetched again with the rest of the instruction.
    for (uint16_t i = 0; i < op.bytes && i < 3; i++) lineCache[i] = m.fetch(uint16_t(pc + i));
    const bool print = trace && !traceDisabled;
    if (print) traceBefore(pc, lineCache, op);
    if (op.extra) {
        reg.setPC(exactInstruction(*this, lineCache, op, pc));
    } else {
        reg.setPC(op.action(*this, lineCache, pc));
        cycles += uint64_t(op.cycles);
    }
    if (print) traceAfter(reg, lineCache, op);
}

void State::setIrq(uint32_t sources, bool held) {
    const uint32_t before = irqLines;
    irqLines = held ? irqLines | sources : irqLines & ~sources;
    if (irqLines & ~before) interruptRaised = true;
    updateAttention();
}

void State::setNmi(uint32_t sources, bool held) {
    const uint32_t before = nmiLines;
    nmiLines = held ? nmiLines | sources : nmiLines & ~sources;
    if (before == 0 && nmiLines != 0) {
        nmiLatched = true;
        interruptRaised = true;
    }
    updateAttention();
}

void State::pulseNmi() {
    if (nmiLines == 0) {
        nmiLatched = true;
        interruptRaised = true;
    }
    updateAttention();
}

void State::enterInterrupt(uint16_t vector) {
    pushWord(*this, reg.getPC());
    pushByte(*this, uint8_t((reg.getP() & ~flagB) | flag5));
    reg.setFlag(flagI);
    if (interruptClearsDecimal) reg.clearFlag(flagD);
    reg.setPC(getWord(mem, vector));
    cycles += 7;
    halted = haltNone;
    updateAttention();
}

bool State::interruptStep() {
    if (halted == haltStopped) {
        cycles += 1;
        return true;
    }
    if (nmiLatched) {
        nmiLatched = false;
        enterInterrupt(0xfffa);
        return true;
    }
    if (irqLines != 0) {
        const bool masked = cycles == irqPollCycle ? irqPollMasked : reg.getFlag(flagI);
        if (!masked) {
            enterInterrupt(0xfffe);
            return true;
        }
        // WAI with I set: the held line ends the wait, and the program goes on after it.
        if (halted == haltWaiting) {
            halted = haltNone;
            updateAttention();
        }
    }
    if (halted == haltWaiting) {
        cycles += 1;
        return true;
    }
    return false;
}

void State::Reset() {
    halted = haltNone;
    nmiLatched = false;
    irqPollCycle = ~uint64_t(0);
    updateAttention();
    reg.setPC(getWord(mem, 0xfffc));
    if (resetClearsCycles)
        cycles = 0;
    else
        cycles += 6;
}
