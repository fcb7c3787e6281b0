#include "core6502/nmos6502.h"

#include "common/errors.h"

void addOpcodes(opcodeTable& t, const char* name, const actionFamily& family,
                std::initializer_list<opcodeCell> cells) {
    for (const opcodeCell& c : cells) {
        // The instruction cycle relies on defined entries having a cost and the length of
        // their mode: the actions advance PC by the latter.
        if (c.bytes != bytesOfMode(c.mode) || c.cycles <= 0)
            stopProgram(strprintf("Assert failed. Bad opcode entry 0x%02x", c.code));
        opcode& o = t[c.code];
        o.name = name;
        o.bytes = c.bytes;
        o.cycles = c.cycles;
        o.addressMode = c.mode;
        o.action = family.forMode(c.mode);
    }
}

namespace {

constexpr int impl = amImplied;
constexpr int regXm = amRegisterX;
constexpr int regYm = amRegisterY;
constexpr int acc = amAccumulator;
constexpr int imm = amImmediate;
constexpr int zp = amZeroPage;
constexpr int zpx = amZeroPageX;
constexpr int zpy = amZeroPageY;
constexpr int rel = amRelative;
constexpr int abso = amAbsolute;
constexpr int absx = amAbsoluteX;
constexpr int absy = amAbsoluteY;
constexpr int ind = amIndirect;
constexpr int izx = amZeroPageIndexedIndirect;
constexpr int izy = amZeroPageIndirectIndexed;

opcodeTable buildNMOS6502(bool console) {
    opcodeTable t{};
    addOpcodes(t, "ADC", opADC,
               {{izx, 0x61, 2, 6},
                {zp, 0x65, 2, 3},
                {imm, 0x69, 2, 2},
                {abso, 0x6D, 3, 4},
                {izy, 0x71, 2, 5},
                {zpx, 0x75, 2, 4},
                {absy, 0x79, 3, 4},
                {absx, 0x7D, 3, 4}});
    addOpcodes(t, "AND", buildOpLogic(operationAnd),
               {{izx, 0x21, 2, 6},
                {zp, 0x25, 2, 3},
                {imm, 0x29, 2, 2},
                {abso, 0x2D, 3, 4},
                {izy, 0x31, 2, 5},
                {zpx, 0x35, 2, 4},
                {absy, 0x39, 3, 4},
                {absx, 0x3D, 3, 4}});
    addOpcodes(t, "ASL", buildOpShift(true, false),
               {{zp, 0x06, 2, 5},
                {acc, 0x0A, 1, 2},
                {abso, 0x0E, 3, 6},
                {zpx, 0x16, 2, 6},
                {absx, 0x1E, 3, 7}});
    addOpcodes(t, "BCC", buildOpBranch(flagC, false), {{rel, 0x90, 2, 2}});
    addOpcodes(t, "BCS", buildOpBranch(flagC, true), {{rel, 0xB0, 2, 2}});
    addOpcodes(t, "BEQ", buildOpBranch(flagZ, true), {{rel, 0xF0, 2, 2}});
    addOpcodes(t, "BIT", opBIT, {{zp, 0x24, 2, 3}, {abso, 0x2C, 3, 3}});
    addOpcodes(t, "BMI", buildOpBranch(flagN, true), {{rel, 0x30, 2, 2}});
    addOpcodes(t, "BNE", buildOpBranch(flagZ, false), {{rel, 0xD0, 2, 2}});
    addOpcodes(t, "BPL", buildOpBranch(flagN, false), {{rel, 0x10, 2, 2}});
    addOpcodes(t, "BRK", opBRK, {{impl, 0x00, 1, 7}});
    addOpcodes(t, "BVC", buildOpBranch(flagV, false), {{rel, 0x50, 2, 2}});
    addOpcodes(t, "BVS", buildOpBranch(flagV, true), {{rel, 0x70, 2, 2}});
    addOpcodes(t, "CLC", buildOpUpdateFlag(flagC, false), {{impl, 0x18, 1, 2}});
    addOpcodes(t, "CLD", buildOpUpdateFlag(flagD, false), {{impl, 0xD8, 1, 2}});
    addOpcodes(t, "CLI", buildOpUpdateFlag(flagI, false), {{impl, 0x58, 1, 2}});
    addOpcodes(t, "CLV", buildOpUpdateFlag(flagV, false), {{impl, 0xB8, 1, 2}});
    addOpcodes(t, "CMP", buildOpCompare(regA),
               {{izx, 0xC1, 2, 6},
                {zp, 0xC5, 2, 3},
                {imm, 0xC9, 2, 2},
                {abso, 0xCD, 3, 4},
                {izy, 0xD1, 2, 5},
                {zpx, 0xD5, 2, 4},
                {absy, 0xD9, 3, 4},
                {absx, 0xDD, 3, 4}});
    addOpcodes(t, "CPX", buildOpCompare(regX),
               {{imm, 0xE0, 2, 2}, {zp, 0xE4, 2, 3}, {abso, 0xEC, 3, 4}});
    addOpcodes(t, "CPY", buildOpCompare(regY),
               {{imm, 0xC0, 2, 2}, {zp, 0xC4, 2, 3}, {abso, 0xCC, 3, 4}});
    const actionFamily& dec = console ? buildOpIncDecReadOnce(false) : buildOpIncDec(false);
    const actionFamily& inc = console ? buildOpIncDecReadOnce(true) : buildOpIncDec(true);
    addOpcodes(t, "DEC", dec,
               {{zp, 0xC6, 2, 5}, {abso, 0xCE, 3, 6}, {zpx, 0xD6, 2, 6}, {absx, 0xDE, 3, 7}});
    addOpcodes(t, "DEX", dec, {{regXm, 0xCA, 1, 2}});
    addOpcodes(t, "DEY", dec, {{regYm, 0x88, 1, 2}});
    addOpcodes(t, "EOR", buildOpLogic(operationXor),
               {{izx, 0x41, 2, 6},
                {zp, 0x45, 2, 3},
                {imm, 0x49, 2, 2},
                {abso, 0x4D, 3, 4},
                {izy, 0x51, 2, 5},
                {zpx, 0x55, 2, 4},
                {absy, 0x59, 3, 4},
                {absx, 0x5D, 3, 4}});
    addOpcodes(t, "INC", inc,
               {{zp, 0xE6, 2, 5}, {abso, 0xEE, 3, 6}, {zpx, 0xF6, 2, 6}, {absx, 0xFE, 3, 7}});
    addOpcodes(t, "INX", inc, {{regXm, 0xE8, 1, 2}});
    addOpcodes(t, "INY", inc, {{regYm, 0xC8, 1, 2}});
    addOpcodes(t, "JMP", opJMP, {{abso, 0x4C, 3, 3}, {ind, 0x6C, 3, 3}});
    addOpcodes(t, "JSR", opJSR, {{abso, 0x20, 3, 6}});
    addOpcodes(t, "LDA", buildOpLoad(regA),
               {{izx, 0xA1, 2, 6},
                {zp, 0xA5, 2, 3},
                {imm, 0xA9, 2, 2},
                {abso, 0xAD, 3, 4},
                {izy, 0xB1, 2, 5},
                {zpx, 0xB5, 2, 4},
                {absy, 0xB9, 3, 4},
                {absx, 0xBD, 3, 4}});
    addOpcodes(t, "LDX", buildOpLoad(regX),
               {{imm, 0xA2, 2, 2},
                {zp, 0xA6, 2, 3},
                {abso, 0xAE, 3, 4},
                {zpy, 0xB6, 2, 4},
                {absy, 0xBE, 3, 4}});
    addOpcodes(t, "LDY", buildOpLoad(regY),
               {{imm, 0xA0, 2, 2},
                {zp, 0xA4, 2, 3},
                {abso, 0xAC, 3, 4},
                {zpx, 0xB4, 2, 4},
                {absx, 0xBC, 3, 4}});
    addOpcodes(t, "LSR", buildOpShift(false, false),
               {{zp, 0x46, 2, 5},
                {acc, 0x4A, 1, 2},
                {abso, 0x4E, 3, 6},
                {zpx, 0x56, 2, 6},
                {absx, 0x5E, 3, 7}});
    addOpcodes(t, "NOP", opNOP, {{impl, 0xEA, 1, 2}});
    // Undocumented one-byte NOPs the Apple II software relies on; the console's processor
    // leaves them undefined.
    if (!console)
        addOpcodes(t, "NOP", opNOP, {{impl, 0x02, 1, 2}, {impl, 0x1A, 1, 2}, {impl, 0xC2, 1, 2}});
    addOpcodes(t, "ORA", buildOpLogic(operationOr),
               {{izx, 0x01, 2, 6},
                {zp, 0x05, 2, 3},
                {imm, 0x09, 2, 2},
                {abso, 0x0D, 3, 4},
                {izy, 0x11, 2, 5},
                {zpx, 0x15, 2, 4},
                {absy, 0x19, 3, 4},
                {absx, 0x1D, 3, 4}});
    addOpcodes(t, "PHA", buildOpPush(regA), {{impl, 0x48, 1, 3}});
    addOpcodes(t, "PHP", buildOpPush(regP), {{impl, 0x08, 1, 3}});
    addOpcodes(t, "PLA", buildOpPull(regA), {{impl, 0x68, 1, 4}});
    addOpcodes(t, "PLP", buildOpPull(regP), {{impl, 0x28, 1, 4}});
    addOpcodes(t, "ROL", buildOpShift(true, true),
               {{zp, 0x26, 2, 5},
                {acc, 0x2A, 1, 2},
                {abso, 0x2E, 3, 6},
                {zpx, 0x36, 2, 6},
                {absx, 0x3E, 3, 7}});
    addOpcodes(t, "ROR", buildOpShift(false, true),
               {{zp, 0x66, 2, 5},
                {acc, 0x6A, 1, 2},
                {abso, 0x6E, 3, 6},
                {zpx, 0x76, 2, 6},
                {absx, 0x7E, 3, 7}});
    addOpcodes(t, "RTI", opRTI, {{impl, 0x40, 1, 6}});
    addOpcodes(t, "RTS", opRTS, {{impl, 0x60, 1, 6}});
    addOpcodes(t, "SBC", opSBC,
               {{izx, 0xE1, 2, 6},
                {zp, 0xE5, 2, 3},
                {imm, 0xE9, 2, 2},
                {abso, 0xED, 3, 4},
                {izy, 0xF1, 2, 5},
                {zpx, 0xF5, 2, 4},
                {absy, 0xF9, 3, 4},
                {absx, 0xFD, 3, 4}});
    addOpcodes(t, "SEC", buildOpUpdateFlag(flagC, true), {{impl, 0x38, 1, 2}});
    addOpcodes(t, "SED", buildOpUpdateFlag(flagD, true), {{impl, 0xF8, 1, 2}});
    addOpcodes(t, "SEI", buildOpUpdateFlag(flagI, true), {{impl, 0x78, 1, 2}});
    addOpcodes(t, "STA", buildOpStore(regA),
               {{izx, 0x81, 2, 6},
                {zp, 0x85, 2, 3},
                {abso, 0x8D, 3, 4},
                {izy, 0x91, 2, 6},
                {zpx, 0x95, 2, 4},
                {absy, 0x99, 3, 5},
                {absx, 0x9D, 3, 5}});
    addOpcodes(t, "STX", buildOpStore(regX),
               {{zp, 0x86, 2, 3}, {abso, 0x8E, 3, 4}, {zpy, 0x96, 2, 4}});
    addOpcodes(t, "STY", buildOpStore(regY),
               {{zp, 0x84, 2, 3}, {abso, 0x8C, 3, 4}, {zpx, 0x94, 2, 4}});
    addOpcodes(t, "TAX", buildOpTransfer(regA, regX), {{impl, 0xAA, 1, 2}});
    addOpcodes(t, "TAY", buildOpTransfer(regA, regY), {{impl, 0xA8, 1, 2}});
    addOpcodes(t, "TSX", buildOpTransfer(regSP, regX), {{impl, 0xBA, 1, 2}});
    addOpcodes(t, "TXA", buildOpTransfer(regX, regA), {{impl, 0x8A, 1, 2}});
    addOpcodes(t, "TXS", buildOpTransfer(regX, regSP), {{impl, 0x9A, 1, 2}});
    addOpcodes(t, "TYA", buildOpTransfer(regY, regA), {{impl, 0x98, 1, 2}});
    return t;
}

// The read-modify-write combinations share the seven modes and timings of theirs.
void addCombined(opcodeTable& t, const char* name, const actionFamily& family, uint8_t base) {
    addOpcodes(t, name, family,
               {{izx, uint8_t(base | 0x03), 2, 8},
                {zp, uint8_t(base | 0x07), 2, 5},
                {abso, uint8_t(base | 0x0F), 3, 6},
                {izy, uint8_t(base | 0x13), 2, 8},
                {zpx, uint8_t(base | 0x17), 2, 6},
                {absy, uint8_t(base | 0x1B), 3, 7},
                {absx, uint8_t(base | 0x1F), 3, 7}});
}

// The shared table with the undocumented opcodes. $02 and the eleven other JAM opcodes
// hang the chip: they stay undefined and stop the program. $C2 is a two-byte NOP.
opcodeTable buildNMOS6502Undocumented() {
    opcodeTable t = opcodesNMOS6502();
    t[0x02] = opcode{};
    addCombined(t, "SLO", opSLO, 0x00);
    addCombined(t, "RLA", opRLA, 0x20);
    addCombined(t, "SRE", opSRE, 0x40);
    addCombined(t, "RRA", opRRA, 0x60);
    addCombined(t, "DCP", opDCP, 0xC0);
    addCombined(t, "ISC", opISC, 0xE0);
    addOpcodes(t, "SAX", opSAX,
               {{izx, 0x83, 2, 6}, {zp, 0x87, 2, 3}, {abso, 0x8F, 3, 4}, {zpy, 0x97, 2, 4}});
    addOpcodes(t, "LAX", opLAX,
               {{izx, 0xA3, 2, 6},
                {zp, 0xA7, 2, 3},
                {abso, 0xAF, 3, 4},
                {izy, 0xB3, 2, 5},
                {zpy, 0xB7, 2, 4},
                {absy, 0xBF, 3, 4}});
    addOpcodes(t, "ANC", opANC, {{imm, 0x0B, 2, 2}, {imm, 0x2B, 2, 2}});
    addOpcodes(t, "ALR", opALR, {{imm, 0x4B, 2, 2}});
    addOpcodes(t, "ARR", opARR, {{imm, 0x6B, 2, 2}});
    addOpcodes(t, "ANE", opANE, {{imm, 0x8B, 2, 2}});
    addOpcodes(t, "LXA", opLXA, {{imm, 0xAB, 2, 2}});
    addOpcodes(t, "SBX", opSBX, {{imm, 0xCB, 2, 2}});
    addOpcodes(t, "SBC", opSBC, {{imm, 0xEB, 2, 2}});
    addOpcodes(t, "SHA", opSHA, {{izy, 0x93, 2, 6}, {absy, 0x9F, 3, 5}});
    addOpcodes(t, "TAS", opTAS, {{absy, 0x9B, 3, 5}});
    addOpcodes(t, "SHY", opSHY, {{absx, 0x9C, 3, 5}});
    addOpcodes(t, "SHX", opSHX, {{absy, 0x9E, 3, 5}});
    addOpcodes(t, "LAS", opLAS, {{absy, 0xBB, 3, 4}});
    addOpcodes(t, "NOP", opNOPRead,
               {{impl, 0x1A, 1, 2}, {impl, 0x3A, 1, 2}, {impl, 0x5A, 1, 2}, {impl, 0x7A, 1, 2},
                {impl, 0xDA, 1, 2}, {impl, 0xFA, 1, 2}, {imm, 0x80, 2, 2},  {imm, 0x82, 2, 2},
                {imm, 0x89, 2, 2},  {imm, 0xC2, 2, 2},  {imm, 0xE2, 2, 2},  {zp, 0x04, 2, 3},
                {zp, 0x44, 2, 3},   {zp, 0x64, 2, 3},   {zpx, 0x14, 2, 4},  {zpx, 0x34, 2, 4},
                {zpx, 0x54, 2, 4},  {zpx, 0x74, 2, 4},  {zpx, 0xD4, 2, 4},  {zpx, 0xF4, 2, 4},
                {abso, 0x0C, 3, 4}, {absx, 0x1C, 3, 4}, {absx, 0x3C, 3, 4}, {absx, 0x5C, 3, 4},
                {absx, 0x7C, 3, 4}, {absx, 0xDC, 3, 4}, {absx, 0xFC, 3, 4}});
    return t;
}

}  // namespace

const opcodeTable& opcodesNMOS6502Undocumented() {
    static const opcodeTable table = buildNMOS6502Undocumented();
    return table;
}

const opcodeTable& opcodesNMOS6502() {
    static const opcodeTable table = buildNMOS6502(false);
    return table;
}

const opcodeTable& opcodesNMOS6502Console() {
    static const opcodeTable table = buildNMOS6502(true);
    return table;
}

const std::array<uint64_t, 256> batchStepsNMOS = batchSteps(opcodesNMOS6502());
const std::array<uint64_t, 256> batchStepsNMOSConsole = batchSteps(opcodesNMOS6502Console());

State NewNMOS6502(Memory* m) {
    State s;
    s.mem = m;
    s.opcodes = &opcodesNMOS6502();
    s.fastModel = cpuModelNMOS;
    s.fastTable = s.opcodes;
    return s;
}

State NewNMOS6502Undocumented(Memory* m) {
    State s = NewNMOS6502(m);
    enableUndocumentedOpcodes(s);
    return s;
}

// The batch interpreter of the NMOS model runs the documented opcodes, whose entries and
// cycle counts are the same in both tables, and leaves the others to the table's actions.
void enableUndocumentedOpcodes(State& s) {
    if (s.opcodes == &opcodesNMOS6502())
        s.opcodes = &opcodesNMOS6502Undocumented();
    else if (s.opcodes == &opcodesNMOS6502Exact())
        s.opcodes = &opcodesNMOS6502UndocumentedExact();
    else
        return;
    s.fastTable = s.opcodes;
    s.undocumented = true;
}

State NewNMOS6502Console(Memory* m) {
    State s;
    s.mem = m;
    s.opcodes = &opcodesNMOS6502Console();
    s.fastModel = cpuModelNMOSConsole;
    s.fastTable = s.opcodes;
    s.resetClearsCycles = true;
    s.traceDisabled = true;
    return s;
}
