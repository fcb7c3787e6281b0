#include "core6502/cmos65c02.h"

#include <memory>

#include "core6502/nmos6502.h"
#include "core6502/operations.h"

namespace {

constexpr int impl = amImplied;
constexpr int acc = amAccumulator;
constexpr int imm = amImmediate;
constexpr int zp = amZeroPage;
constexpr int zpx = amZeroPageX;
constexpr int rel = amRelative;
constexpr int abso = amAbsolute;
constexpr int absx = amAbsoluteX;
constexpr int absy = amAbsoluteY;
constexpr int izx = amZeroPageIndexedIndirect;
constexpr int izy = amZeroPageIndirectIndexed;
constexpr int zpi = amZeroPageIndirect;
constexpr int aix = amAbsoluteIndexedIndirect;
constexpr int zpr = amZeroPageRelative;

opcodeTable buildDelta() {
    opcodeTable t{};
    addOpcodes(t, "BRK", opBRKAlt, {{impl, 0x00, 1, 7}});
    addOpcodes(t, "ADC", opADCAlt,
               {{izx, 0x61, 2, 6},
                {zp, 0x65, 2, 3},
                {imm, 0x69, 2, 2},
                {abso, 0x6D, 3, 4},
                {izy, 0x71, 2, 5},
                {zpi, 0x72, 2, 5},
                {zpx, 0x75, 2, 4},
                {absy, 0x79, 3, 4},
                {absx, 0x7D, 3, 4}});
    addOpcodes(t, "SBC", opSBCAlt,
               {{izx, 0xE1, 2, 6},
                {zp, 0xE5, 2, 3},
                {imm, 0xE9, 2, 2},
                {abso, 0xED, 3, 4},
                {izy, 0xF1, 2, 5},
                {zpi, 0xF2, 2, 5},
                {zpx, 0xF5, 2, 4},
                {absy, 0xF9, 3, 4},
                {absx, 0xFD, 3, 4}});
    addOpcodes(t, "ORA", buildOpLogic(operationOr), {{zpi, 0x12, 2, 5}});
    addOpcodes(t, "AND", buildOpLogic(operationAnd), {{zpi, 0x32, 2, 5}});
    addOpcodes(t, "EOR", buildOpLogic(operationXor), {{zpi, 0x52, 2, 5}});
    addOpcodes(t, "STA", buildOpStore(regA), {{zpi, 0x92, 2, 5}});
    addOpcodes(t, "LDA", buildOpLoad(regA), {{zpi, 0xB2, 2, 5}});
    addOpcodes(t, "CMP", buildOpCompare(regA), {{zpi, 0xD2, 2, 5}});
    addOpcodes(t, "BIT", opBIT, {{zpx, 0x34, 2, 4}, {absx, 0x3C, 3, 4}, {imm, 0x89, 2, 2}});
    addOpcodes(t, "INC", buildOpIncDec(true), {{acc, 0x1A, 1, 2}});
    addOpcodes(t, "DEC", buildOpIncDec(false), {{acc, 0x3A, 1, 2}});
    addOpcodes(t, "ASL", buildOpShift(true, false), {{absx, 0x1E, 3, 6}});
    addOpcodes(t, "ROL", buildOpShift(true, true), {{absx, 0x3E, 3, 6}});
    addOpcodes(t, "LSR", buildOpShift(false, false), {{absx, 0x5E, 3, 6}});
    addOpcodes(t, "ROR", buildOpShift(false, true), {{absx, 0x7E, 3, 6}});
    addOpcodes(t, "TSB", opTSB, {{zp, 0x04, 2, 5}, {abso, 0x0C, 3, 6}});
    addOpcodes(t, "TRB", opTRB, {{zp, 0x14, 2, 5}, {abso, 0x1C, 3, 6}});
    addOpcodes(t, "STZ", opSTZ,
               {{zp, 0x64, 2, 3}, {zpx, 0x74, 2, 4}, {abso, 0x9C, 3, 4}, {absx, 0x9E, 3, 5}});
    addOpcodes(t, "PHY", buildOpPush(regY), {{impl, 0x5A, 1, 3}});
    addOpcodes(t, "PLY", buildOpPull(regY), {{impl, 0x7A, 1, 4}});
    addOpcodes(t, "PHX", buildOpPush(regX), {{impl, 0xDA, 1, 3}});
    addOpcodes(t, "PLX", buildOpPull(regX), {{impl, 0xFA, 1, 4}});
    addOpcodes(t, "JMP", opJMP, {{aix, 0x7C, 3, 6}});
    addOpcodes(t, "BRA", opJMP, {{rel, 0x80, 2, 4}});

    static const char* const rmb[8] = {"RMB0", "RMB1", "RMB2", "RMB3",
                                       "RMB4", "RMB5", "RMB6", "RMB7"};
    static const char* const smb[8] = {"SMB0", "SMB1", "SMB2", "SMB3",
                                       "SMB4", "SMB5", "SMB6", "SMB7"};
    static const char* const bbr[8] = {"BBR0", "BBR1", "BBR2", "BBR3",
                                       "BBR4", "BBR5", "BBR6", "BBR7"};
    static const char* const bbs[8] = {"BBS0", "BBS1", "BBS2", "BBS3",
                                       "BBS4", "BBS5", "BBS6", "BBS7"};
    for (int n = 0; n < 8; n++) {
        const uint8_t hi = uint8_t(n << 4);
        addOpcodes(t, rmb[n], buildOpSetBit(n, false), {{zp, uint8_t(hi | 0x07), 2, 5}});
        addOpcodes(t, smb[n], buildOpSetBit(n, true), {{zp, uint8_t(0x80 | hi | 0x07), 2, 5}});
        addOpcodes(t, bbr[n], buildOpBranchOnBit(n, false), {{zpr, uint8_t(hi | 0x0F), 3, 2}});
        addOpcodes(t, bbs[n], buildOpBranchOnBit(n, true),
                   {{zpr, uint8_t(0x80 | hi | 0x0F), 3, 2}});
    }
    return t;
}

}  // namespace

const opcodeTable& opcodes65c02Delta() {
    static const opcodeTable table = buildDelta();
    return table;
}

void add65c02NOPs(opcodeTable& t) {
    addOpcodes(t, "NOP", opNOP,
               {{imm, 0x02, 2, 2},
                {imm, 0x22, 2, 2},
                {imm, 0x42, 2, 2},
                {imm, 0x62, 2, 2},
                {imm, 0x82, 2, 2},
                {imm, 0xC2, 2, 2},
                {imm, 0xE2, 2, 2},
                {imm, 0x44, 2, 3},
                {imm, 0x54, 2, 4},
                {imm, 0xD4, 2, 4},
                {imm, 0xF4, 2, 4},
                {abso, 0x5C, 3, 8},
                {abso, 0xDC, 3, 4},
                {abso, 0xFC, 3, 4}});
    for (int hi = 0; hi < 256; hi += 0x10) {
        addOpcodes(t, "NOP", opNOP,
                   {{impl, uint8_t(hi | 0x03), 1, 1}, {impl, uint8_t(hi | 0x0B), 1, 1}});
    }
}

opcodeTable build65c02Table() {
    const opcodeTable& nmos = opcodesNMOS6502();
    const opcodeTable& delta = opcodes65c02Delta();
    opcodeTable t;
    for (int i = 0; i < 256; i++) t[i] = delta[i].cycles != 0 ? delta[i] : nmos[i];
    add65c02NOPs(t);
    addOpcodes(t, "WAI", opWAI, {{impl, 0xCB, 1, 3}});
    addOpcodes(t, "STP", opSTP, {{impl, 0xDB, 1, 3}});
    // $BF keeps the trace name "BBS3" rather than "XCE": it executes as BBS3, and XCE is a
    // 65816 instruction (at $FB) that a 65C02 does not have.
    return t;
}

// Every 65C02 table is built alike.
const std::array<uint64_t, 256> batchStepsCMOS = batchSteps(build65c02Table());

State NewCMOS65c02(Memory* m) {
    State s;
    s.mem = m;
    s.ownedTable = std::make_shared<const opcodeTable>(build65c02Table());
    s.opcodes = s.ownedTable.get();
    s.fastModel = cpuModelCMOS;
    s.fastTable = s.opcodes;
    s.interruptClearsDecimal = true;
    s.cmos = true;
    return s;
}
