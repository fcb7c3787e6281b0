// Tiny programs on each processor: the program bytes at $1000, the registers and memory
// before, and the registers, PC, cycle count and memory after.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "common/errors.h"
#include "core6502/addressing.h"
#include "core6502/cmos65c02.h"
#include "core6502/nmos6502.h"
#include "flatMemory.h"

namespace {

enum cpuKind { nmos, cmos, console, undoc };

State newProcessor(cpuKind kind, Memory* m) {
    switch (kind) {
        case nmos:
            return NewNMOS6502(m);
        case cmos:
            return NewCMOS65c02(m);
        case console:
            return NewNMOS6502Console(m);
        case undoc:
            return NewNMOS6502Undocumented(m);
    }
    return NewNMOS6502(m);
}

struct regs {
    uint8_t a = 0, x = 0, y = 0, p = 0, sp = 0xff;
};

struct poke {
    uint16_t address;
    uint8_t value;
};

struct programCase {
    const char* name;
    const char* listing;  // the instructions as the trace shows them, separated by " ; "
    cpuKind kind;
    std::vector<uint8_t> code;  // at $1000
    regs before;
    std::vector<poke> memory;
    int steps;
    regs after;
    uint16_t pc;
    uint64_t cycles;
    std::vector<poke> expected = {};
    uint16_t org = 0x1000;  // where the program is loaded and starts
};

constexpr uint8_t C = flagC, Z = flagZ, I = flagI, D = flagD, V = flagV, N = flagN;

// clang-format off
const programCase programCases[] = {
    // JMP ($12FF): low byte from $12FF, high byte from $1300, on both processors.
    {"JmpIndirectAtPageEndNMOS", "JMP ($12ff)", nmos, {0x6C, 0xFF, 0x12}, {},
     {{0x12FF, 0x34}, {0x1300, 0x56}, {0x1200, 0x99}}, 1, {}, 0x5634, 3},
    {"JmpIndirectAtPageEnd65C02", "JMP ($12ff)", cmos, {0x6C, 0xFF, 0x12}, {},
     {{0x12FF, 0x34}, {0x1300, 0x56}, {0x1200, 0x99}}, 1, {}, 0x5634, 3},
    // LDA ($FF,X) with X = 0: the pointer comes from $FF and $00.
    {"LdaZpXIndirectWrapsInPageZero", "LDA ($ff,X)", nmos, {0xA1, 0xFF}, {},
     {{0xFF, 0x34}, {0x00, 0x12}, {0x100, 0x77}, {0x1234, 0xAB}, {0x7734, 0x11}}, 1,
     {.a = 0xAB, .p = N}, 0x1002, 6},
    // LDA ($F0,X) with X = $10: zp + X wraps to $00.
    {"LdaZpXIndirectIndexWraps", "LDA ($f0,X)", nmos, {0xA1, 0xF0}, {.x = 0x10, .p = N},
     {{0x00, 0x00}, {0x01, 0x20}, {0x100, 0x30}, {0x2000, 0x00}}, 1, {.x = 0x10, .p = Z}, 0x1002,
     6},
    // LDA ($FF),Y: the pointer from $FF and $00, then + Y across a page boundary.
    {"LdaZpIndirectYWrapsInPageZero", "LDA ($ff),Y", nmos, {0xB1, 0xFF}, {.y = 0x20},
     {{0xFF, 0xF0}, {0x00, 0x12}, {0x100, 0x55}, {0x1310, 0x42}}, 1, {.a = 0x42, .y = 0x20}, 0x1002,
     5},
    {"LdaZpIndirectYWraps16Bits", "LDA ($10),Y", nmos, {0xB1, 0x10}, {.y = 0x10},
     {{0x10, 0xF8}, {0x11, 0xFF}, {0x0008, 0x99}}, 1, {.a = 0x99, .y = 0x10, .p = N}, 0x1002, 5},
    // LDA $FF,X with X = 2 reads $0001, not $0101.
    {"LdaZpXWrapsInPageZero", "LDA $ff,X", nmos, {0xB5, 0xFF}, {.x = 2},
     {{0x0001, 0x5A}, {0x0101, 0xA5}}, 1, {.a = 0x5A, .x = 2}, 0x1002, 4},
    {"LdxZpYWrapsInPageZero", "LDX $ff,Y", nmos, {0xB6, 0xFF}, {.y = 2},
     {{0x0001, 0x5A}, {0x0101, 0xA5}}, 1, {.x = 0x5A, .y = 2}, 0x1002, 4},
    // LDA $12FF,X with X = 1 costs 4 cycles like LDA $1200,X: no page-crossing penalty.
    {"LdaAbsXCrossingAPage", "LDA $12ff,X", nmos, {0xBD, 0xFF, 0x12}, {.x = 1}, {{0x1300, 0x01}}, 1,
     {.a = 1, .x = 1}, 0x1003, 4},
    {"LdaAbsYWraps16Bits", "LDA $fff0,Y", nmos, {0xB9, 0xF0, 0xFF}, {.y = 0x20}, {{0x0010, 0x80}},
     1, {.a = 0x80, .y = 0x20, .p = N}, 0x1003, 4},
    // A branch with offset $80 goes back 128 bytes from the address after the branch.
    {"BranchTakenBackwards128", "BNE *-80", nmos, {0xD0, 0x80}, {}, {}, 1, {}, 0x0F82, 2},
    {"BranchNotTakenCostsTheSame", "BNE *-80", nmos, {0xD0, 0x80}, {.p = Z}, {}, 1, {.p = Z},
     0x1002, 2},
    {"BranchForward", "BCS *+7f", nmos, {0xB0, 0x7F}, {.p = C}, {}, 1, {.p = C}, 0x1081, 2},
    // Decimal mode: A and C decimal, Z N V binary on the NMOS part.
    {"AdcDecimalNMOS", "ADC #$01", nmos, {0x69, 0x01}, {.a = 0x99, .p = D}, {}, 1,
     {.a = 0x00, .p = D | C | N}, 0x1002, 2},
    {"AdcDecimal65C02", "ADC #$01", cmos, {0x69, 0x01}, {.a = 0x99, .p = D}, {}, 1,
     {.a = 0x00, .p = D | C | Z}, 0x1002, 2},
    {"AdcDecimalWithCarryIn", "ADC #$27", nmos, {0x69, 0x27}, {.a = 0x15, .p = D | C}, {}, 1,
     {.a = 0x43, .p = D}, 0x1002, 2},
    {"SbcDecimalNMOS", "SBC #$01", nmos, {0xE9, 0x01}, {.a = 0x00, .p = D | C}, {}, 1,
     {.a = 0x99, .p = D | N}, 0x1002, 2},
    {"SbcDecimal65C02", "SBC #$01", cmos, {0xE9, 0x01}, {.a = 0x00, .p = D | C}, {}, 1,
     {.a = 0x99, .p = D | N}, 0x1002, 2},
    {"SbcDecimalBorrowIn", "SBC #$19", nmos, {0xE9, 0x19}, {.a = 0x42, .p = D}, {}, 1,
     {.a = 0x22, .p = D | C}, 0x1002, 2},
    // Binary overflow.
    {"AdcOverflow", "ADC #$01", nmos, {0x69, 0x01}, {.a = 0x7F}, {}, 1, {.a = 0x80, .p = V | N},
     0x1002, 2},
    {"AdcCarryOut", "ADC #$01", nmos, {0x69, 0x01}, {.a = 0xFF}, {}, 1, {.a = 0x00, .p = C | Z},
     0x1002, 2},
    {"SbcOverflow", "SBC #$01", nmos, {0xE9, 0x01}, {.a = 0x80, .p = C}, {}, 1,
     {.a = 0x7F, .p = C | V}, 0x1002, 2},
    {"SbcBorrow", "SBC #$01", nmos, {0xE9, 0x01}, {.a = 0x00, .p = C}, {}, 1, {.a = 0xFF, .p = N},
     0x1002, 2},
    // PHP pushes P OR $30; PLA takes it with Z and N.
    {"PhpPla", "PHP ; PLA", nmos, {0x08, 0x68}, {.p = N | V | Z | C}, {}, 2,
     {.a = 0xF3, .p = N | V | C}, 0x1002, 7, {{0x01FF, 0xF3}}},
    // PLP takes the byte unchanged: B and bit 5 stay clear.
    {"PlpKeepsBitsFourAndFive", "PLP", nmos, {0x28}, {.sp = 0xFE}, {{0x01FF, 0xC3}}, 1,
     {.p = 0xC3, .sp = 0xFF}, 0x1001, 4},
    // The stack wraps inside page $01.
    {"PhaWrapsTheStack", "PHA", nmos, {0x48}, {.a = 0x42, .sp = 0x00}, {}, 1,
     {.a = 0x42, .sp = 0xFF}, 0x1001, 3, {{0x0100, 0x42}}},
    {"PlaWrapsTheStack", "PLA", nmos, {0x68}, {.a = 0x42, .sp = 0xFF},
     {{0x0100, 0x00}, {0x0200, 0x55}}, 1, {.a = 0x00, .p = Z, .sp = 0x00}, 0x1001, 4},
    // BRK at $1000 pushes $10, $02, P OR $30, sets I and jumps through $FFFE.
    {"BrkNMOSKeepsDecimal", "BRK", nmos, {0x00}, {.p = D}, {{0xFFFE, 0x00}, {0xFFFF, 0x20}}, 1,
     {.p = D | I, .sp = 0xFC}, 0x2000, 7, {{0x01FF, 0x10}, {0x01FE, 0x02}, {0x01FD, 0x38}}},
    {"Brk65C02ClearsDecimal", "BRK", cmos, {0x00}, {.p = D}, {{0xFFFE, 0x00}, {0xFFFF, 0x20}}, 1,
     {.p = I, .sp = 0xFC}, 0x2000, 7, {{0x01FF, 0x10}, {0x01FE, 0x02}, {0x01FD, 0x38}}},
    {"Rti", "RTI", nmos, {0x40}, {.sp = 0xFC}, {{0x01FD, 0xE3}, {0x01FE, 0x34}, {0x01FF, 0x12}}, 1,
     {.p = 0xE3, .sp = 0xFF}, 0x1234, 6},
    // JSR at $1000 pushes $10 and $02; RTS returns to $1003.
    {"Jsr", "JSR $2000", nmos, {0x20, 0x00, 0x20}, {}, {{0x2000, 0x60}}, 1, {.sp = 0xFD}, 0x2000, 6,
     {{0x01FF, 0x10}, {0x01FE, 0x02}}},
    {"JsrRts", "JSR $2000 ; RTS", nmos, {0x20, 0x00, 0x20}, {}, {{0x2000, 0x60}}, 2, {}, 0x1003,
     12},
    {"JsrWrapsTheStack", "JSR $2000", nmos, {0x20, 0x00, 0x20}, {.sp = 0x00}, {}, 1, {.sp = 0xFE},
     0x2000, 6, {{0x0100, 0x10}, {0x01FF, 0x02}}},
    {"RtsWrapsTheStack", "RTS", nmos, {0x60}, {.sp = 0xFE}, {{0x01FF, 0x02}, {0x0100, 0x10}}, 1,
     {.sp = 0x00}, 0x1003, 6},
    // Instructions that overwrite their own bytes use the bytes they were fetched with.
    {"IncOfItsOwnOperand", "INC $1001", nmos, {0xEE, 0x01, 0x10}, {}, {}, 1, {}, 0x1003, 6,
     {{0x1001, 0x02}, {0x1002, 0x10}}},
    {"JsrPushingOverItsOwnOperand", "JSR $2000", nmos, {0x20, 0x00, 0x20}, {}, {}, 1, {.sp = 0xFD},
     0x2000, 6, {{0x01FF, 0x01}, {0x01FE, 0xFF}}, 0x01FD},
    {"StaOverItsOwnOperand", "STA $1001", nmos, {0x8D, 0x01, 0x10}, {.a = 0x55}, {}, 1, {.a = 0x55},
     0x1003, 4, {{0x1001, 0x55}, {0x1055, 0x00}}},
    // Transfers: TXS changes no flag, TSX does.
    {"TxsKeepsZ", "TXS", nmos, {0x9A}, {.x = 0, .p = N}, {}, 1, {.x = 0, .p = N, .sp = 0}, 0x1001,
     2},
    {"TsxSetsN", "TSX", nmos, {0xBA}, {.sp = 0x80}, {}, 1, {.x = 0x80, .p = N, .sp = 0x80}, 0x1001,
     2},
    {"TaxTyaChain", "TAX ; TYA", nmos, {0xAA, 0x98}, {.a = 0x80, .y = 0x00}, {}, 2,
     {.a = 0x00, .x = 0x80, .p = Z}, 0x1002, 4},
    // Compare.
    {"CmpImmediateNegative", "CMP #$80", nmos, {0xC9, 0x80}, {.a = 0x00, .p = Z | C}, {}, 1,
     {.p = N}, 0x1002, 2},
    {"CpxGreater", "CPX #$10", nmos, {0xE0, 0x10}, {.x = 0x20}, {}, 1, {.x = 0x20, .p = C}, 0x1002,
     2},
    {"CpyEqual", "CPY $10", nmos, {0xC4, 0x10}, {.y = 0x20}, {{0x10, 0x20}}, 1,
     {.y = 0x20, .p = Z | C}, 0x1002, 3},
    // Flag operations, one after the other.
    {"FlagOperations", "SED ; CLC ; SEC ; SEI ; CLI ; CLV ; CLD", nmos,
     {0xF8, 0x18, 0x38, 0x78, 0x58, 0xB8, 0xD8}, {.p = V}, {}, 7, {.p = C}, 0x1007, 14},
    // Shifts and rotates.
    {"RolThroughCarry", "ROL A", nmos, {0x2A}, {.a = 0x80, .p = C}, {}, 1, {.a = 0x01, .p = C},
     0x1001, 2},
    {"RorZeroPage", "ROR $10", nmos, {0x66, 0x10}, {}, {{0x10, 0x01}}, 1, {.p = C | Z}, 0x1002, 5,
     {{0x10, 0x00}}},
    {"RorCarryIntoBit7", "ROR A", nmos, {0x6A}, {.a = 0x02, .p = C}, {}, 1, {.a = 0x81, .p = N},
     0x1001, 2},
    {"LsrAccumulator", "LSR A", nmos, {0x4A}, {.a = 0x01, .p = N}, {}, 1, {.a = 0x00, .p = C | Z},
     0x1001, 2},
    {"AslAbsXNMOS", "ASL $2000,X", nmos, {0x1E, 0x00, 0x20}, {.x = 1}, {{0x2001, 0xC0}}, 1,
     {.x = 1, .p = C | N}, 0x1003, 7, {{0x2001, 0x80}}},
    {"AslAbsX65C02", "ASL $2000,X", cmos, {0x1E, 0x00, 0x20}, {.x = 1}, {{0x2001, 0xC0}}, 1,
     {.x = 1, .p = C | N}, 0x1003, 6, {{0x2001, 0x80}}},
    // Increments and decrements.
    {"IncAbsoluteWraps", "INC $2000", nmos, {0xEE, 0x00, 0x20}, {}, {{0x2000, 0xFF}}, 1, {.p = Z},
     0x1003, 6, {{0x2000, 0x00}}},
    {"DexWraps", "DEX", nmos, {0xCA}, {.x = 0}, {}, 1, {.x = 0xFF, .p = N}, 0x1001, 2},
    {"IncAbsX", "INC $20ff,X", nmos, {0xFE, 0xFF, 0x20}, {.x = 1}, {{0x2100, 0x7F}}, 1,
     {.x = 1, .p = N}, 0x1003, 7, {{0x2100, 0x80}}},
    // BIT takes N and V from the operand.
    {"BitZeroPage", "BIT $10", nmos, {0x24, 0x10}, {.a = 0x01}, {{0x10, 0xC0}}, 1,
     {.a = 0x01, .p = N | V | Z}, 0x1002, 3},
    {"BitAbsoluteCosts3", "BIT $2000", nmos, {0x2C, 0x00, 0x20}, {.a = 0x40, .p = N},
     {{0x2000, 0x40}}, 1, {.a = 0x40, .p = V}, 0x1003, 3},
    {"StoreChangesNoFlag", "STA $2000", nmos, {0x8D, 0x00, 0x20}, {.a = 0x00, .p = N}, {}, 1,
     {.p = N}, 0x1003, 4, {{0x2000, 0x00}}},
    {"StaAbsYCosts5", "STA $2000,Y", nmos, {0x99, 0x00, 0x20}, {.a = 0x11, .y = 2}, {}, 1,
     {.a = 0x11, .y = 2}, 0x1003, 5, {{0x2002, 0x11}}},
    // The undocumented one-byte NOPs of the NMOS table.
    {"Nop02NMOS", "NOP", nmos, {0x02, 0xFF}, {}, {}, 1, {}, 0x1001, 2},
    {"Nop1ANMOS", "NOP", nmos, {0x1A, 0xFF}, {.a = 0x41}, {}, 1, {.a = 0x41}, 0x1001, 2},
    {"NopC2NMOS", "NOP", nmos, {0xC2, 0xFF}, {}, {}, 1, {}, 0x1001, 2},
    // 65C02 additions.
    {"BitImmediateOnlyZ", "BIT #$80", cmos, {0x89, 0x80}, {.a = 0x00, .p = V}, {}, 1, {.p = V | Z},
     0x1002, 2},
    {"BitImmediateClearsZ", "BIT #$81", cmos, {0x89, 0x81}, {.a = 0x01, .p = Z}, {}, 1, {.a = 0x01},
     0x1002, 2},
    {"BitZpX", "BIT $80,X", cmos, {0x34, 0x80}, {.a = 0xFF, .x = 2}, {{0x82, 0xC0}}, 1,
     {.a = 0xFF, .x = 2, .p = N | V}, 0x1002, 4},
    {"Tsb", "TSB $10", cmos, {0x04, 0x10}, {.a = 0x0F, .p = N}, {{0x10, 0xF0}}, 1,
     {.a = 0x0F, .p = N | Z}, 0x1002, 5, {{0x10, 0xFF}}},
    {"Trb", "TRB $10", cmos, {0x14, 0x10}, {.a = 0x0F}, {{0x10, 0xF0}}, 1, {.a = 0x0F, .p = Z},
     0x1002, 5, {{0x10, 0xF0}}},
    {"TrbClearsBits", "TRB $2000", cmos, {0x1C, 0x00, 0x20}, {.a = 0x81, .p = Z}, {{0x2000, 0xFF}},
     1, {.a = 0x81}, 0x1003, 6, {{0x2000, 0x7E}}},
    {"Bbs7Taken", "BBS7 $10 +5", cmos, {0xFF, 0x10, 0x05}, {}, {{0x10, 0x80}}, 1, {}, 0x1008, 2},
    {"Bbs7NotTaken", "BBS7 $10 +5", cmos, {0xFF, 0x10, 0x05}, {}, {{0x10, 0x7F}}, 1, {}, 0x1003, 2},
    {"Bbr0Backwards", "BBR0 $10 -5", cmos, {0x0F, 0x10, 0xFB}, {}, {{0x10, 0xFE}}, 1, {}, 0x0FFE,
     2},
    {"Bbs3", "BBS3 $10 +2", cmos, {0xBF, 0x10, 0x02}, {}, {{0x10, 0x08}}, 1, {}, 0x1005, 2},
    {"BraAlwaysTaken", "BRA *+10", cmos, {0x80, 0x10}, {.p = 0xFF}, {}, 1, {.p = 0xFF}, 0x1012, 4},
    {"Nop5C", "NOP $1234", cmos, {0x5C, 0x34, 0x12}, {}, {}, 1, {}, 0x1003, 8},
    {"Nop03", "NOP", cmos, {0x03}, {}, {}, 1, {}, 0x1001, 1},
    {"Nop02TwoBytes", "NOP #$ea", cmos, {0x02, 0xEA}, {}, {}, 1, {}, 0x1002, 2},
    {"Nop44", "NOP #$10", cmos, {0x44, 0x10}, {}, {}, 1, {}, 0x1002, 3},
    {"IncAccumulator", "INC A", cmos, {0x1A}, {.a = 0x41}, {}, 1, {.a = 0x42}, 0x1001, 2},
    {"IncAccumulatorWraps", "INC A", cmos, {0x1A}, {.a = 0xFF}, {}, 1, {.a = 0x00, .p = Z}, 0x1001,
     2},
    {"DecAccumulator", "DEC A", cmos, {0x3A}, {.a = 0x00}, {}, 1, {.a = 0xFF, .p = N}, 0x1001, 2},
    {"StzAbsX", "STZ $2000,X", cmos, {0x9E, 0x00, 0x20}, {.x = 5, .p = N}, {{0x2005, 0xAA}}, 1,
     {.x = 5, .p = N}, 0x1003, 5, {{0x2005, 0x00}}},
    {"JmpAbsXIndirect", "JMP ($2000,X)", cmos, {0x7C, 0x00, 0x20}, {.x = 4},
     {{0x2004, 0x78}, {0x2005, 0x56}}, 1, {.x = 4}, 0x5678, 6},
    {"LdaZpIndirectWraps", "LDA ($ff)", cmos, {0xB2, 0xFF}, {},
     {{0xFF, 0x00}, {0x00, 0x30}, {0x3000, 0x07}}, 1, {.a = 0x07}, 0x1002, 5},
    {"AdcZpIndirect", "ADC ($20)", cmos, {0x72, 0x20}, {.a = 0x01, .p = C},
     {{0x20, 0x00}, {0x21, 0x30}, {0x3000, 0x01}}, 1, {.a = 0x03}, 0x1002, 5},
    {"PhxPly", "PHX ; PLY", cmos, {0xDA, 0x7A}, {.x = 0x80}, {}, 2, {.x = 0x80, .y = 0x80, .p = N},
     0x1002, 7, {{0x01FF, 0x80}}},
    {"Rmb7", "RMB7 $10", cmos, {0x77, 0x10}, {.p = Z}, {{0x10, 0xFF}}, 1, {.p = Z}, 0x1002, 5,
     {{0x10, 0x7F}}},
    {"Smb0", "SMB0 $10", cmos, {0x87, 0x10}, {.p = Z}, {{0x10, 0x00}}, 1, {.p = Z}, 0x1002, 5,
     {{0x10, 0x01}}},
    // The console processor runs the documented instructions as the NMOS part does.
    {"ConsoleAdcDecimal", "ADC #$01", console, {0x69, 0x01}, {.a = 0x99, .p = D}, {}, 1,
     {.a = 0x00, .p = D | C | N}, 0x1002, 2},
    {"ConsoleIncAbsX", "INC $2000,X", console, {0xFE, 0x00, 0x20}, {.x = 1}, {{0x2001, 0x10}}, 1,
     {.x = 1}, 0x1003, 7, {{0x2001, 0x11}}},
    // The NMOS part's undocumented instructions.
    {"LaxZp", "LAX $10", undoc, {0xA7, 0x10}, {}, {{0x10, 0x80}}, 1, {.a = 0x80, .x = 0x80, .p = N},
     0x1002, 3},
    {"LaxIndirectY", "LAX ($20),Y", undoc, {0xB3, 0x20}, {.a = 0x11, .y = 5, .p = N},
     {{0x20, 0x00}, {0x21, 0x12}, {0x1205, 0x00}}, 1, {.y = 5, .p = Z}, 0x1002, 5},
    {"SaxZpY", "SAX $10,Y", undoc, {0x97, 0x10}, {.a = 0xF0, .x = 0x3C, .y = 2, .p = Z}, {}, 1,
     {.a = 0xF0, .x = 0x3C, .y = 2, .p = Z}, 0x1002, 4, {{0x12, 0x30}}},
    {"SaxIndirectX", "SAX ($10,X)", undoc, {0x83, 0x10}, {.a = 0xFF, .x = 4},
     {{0x14, 0x00}, {0x15, 0x30}}, 1, {.a = 0xFF, .x = 4}, 0x1002, 6, {{0x3000, 0x04}}},
    {"SloAbs", "SLO $3000", undoc, {0x0F, 0x00, 0x30}, {.a = 0x02}, {{0x3000, 0x81}}, 1,
     {.a = 0x02, .p = C}, 0x1003, 6, {{0x3000, 0x02}}},
    {"RlaZp", "RLA $10", undoc, {0x27, 0x10}, {.a = 0xFF, .p = C}, {{0x10, 0x80}}, 1,
     {.a = 0x01, .p = C}, 0x1002, 5, {{0x10, 0x01}}},
    {"SreZpX", "SRE $10,X", undoc, {0x57, 0x10}, {.a = 0xFF, .x = 1}, {{0x11, 0x03}}, 1,
     {.a = 0xFE, .x = 1, .p = N | C}, 0x1002, 6, {{0x11, 0x01}}},
    {"RraAbsYAddsTheRotatedCarry", "RRA $3000,Y", undoc, {0x7B, 0x00, 0x30},
     {.a = 0x10, .y = 1, .p = C}, {{0x3001, 0x02}}, 1, {.a = 0x91, .y = 1, .p = N}, 0x1003, 7,
     {{0x3001, 0x81}}},
    {"RraIndirectYDecimal", "RRA ($20),Y", undoc, {0x73, 0x20}, {.a = 0x15, .p = D},
     {{0x20, 0x00}, {0x21, 0x30}, {0x3000, 0x0B}}, 1, {.a = 0x21, .p = D}, 0x1002, 8,
     {{0x3000, 0x05}}},
    {"DcpZp", "DCP $10", undoc, {0xC7, 0x10}, {.a = 0x40}, {{0x10, 0x41}}, 1,
     {.a = 0x40, .p = Z | C}, 0x1002, 5, {{0x10, 0x40}}},
    {"IscAbsX", "ISC $3000,X", undoc, {0xFF, 0x00, 0x30}, {.a = 0x20, .x = 2, .p = C},
     {{0x3002, 0x0F}}, 1, {.a = 0x10, .x = 2, .p = C}, 0x1003, 7, {{0x3002, 0x10}}},
    {"IscIndirectXBorrows", "ISC ($10,X)", undoc, {0xE3, 0x10}, {.a = 0x00, .x = 2, .p = C},
     {{0x12, 0x00}, {0x13, 0x30}, {0x3000, 0x00}}, 1, {.a = 0xFF, .x = 2, .p = N}, 0x1002, 8,
     {{0x3000, 0x01}}},
    {"AncCopiesNIntoC", "ANC #$80", undoc, {0x0B, 0x80}, {.a = 0xFF}, {}, 1, {.a = 0x80, .p = N | C},
     0x1002, 2},
    {"Anc2B", "ANC #$80", undoc, {0x2B, 0x80}, {.a = 0x7F, .p = C}, {}, 1, {.p = Z}, 0x1002, 2},
    {"Alr", "ALR #$03", undoc, {0x4B, 0x03}, {.a = 0xFF}, {}, 1, {.a = 0x01, .p = C}, 0x1002, 2},
    {"ArrCFromBit6", "ARR #$ff", undoc, {0x6B, 0xFF}, {.a = 0xC0, .p = C}, {}, 1,
     {.a = 0xE0, .p = N | C}, 0x1002, 2},
    {"ArrVFromBits6And5", "ARR #$ff", undoc, {0x6B, 0xFF}, {.a = 0x40}, {}, 1, {.a = 0x20, .p = V},
     0x1002, 2},
    {"ArrDecimal", "ARR #$ff", undoc, {0x6B, 0xFF}, {.a = 0x99, .p = D}, {}, 1,
     {.a = 0xA2, .p = D | V | C}, 0x1002, 2},
    {"SbxIgnoresDAndC", "SBX #$10", undoc, {0xCB, 0x10}, {.a = 0xF3, .x = 0x3F, .p = D}, {}, 1,
     {.a = 0xF3, .x = 0x23, .p = D | C}, 0x1002, 2},
    {"SbxBorrows", "SBX #$40", undoc, {0xCB, 0x40}, {.a = 0xFF, .x = 0x30, .p = C}, {}, 1,
     {.a = 0xFF, .x = 0xF0, .p = N}, 0x1002, 2},
    {"AneWithTheConstantEE", "ANE #$ff", undoc, {0x8B, 0xFF}, {.a = 0x00, .x = 0xFF}, {}, 1,
     {.a = 0xEE, .x = 0xFF, .p = N}, 0x1002, 2},
    {"LxaWithTheConstantEE", "LXA #$0f", undoc, {0xAB, 0x0F}, {.a = 0x01, .x = 0x80}, {}, 1,
     {.a = 0x0F, .x = 0x0F}, 0x1002, 2},
    {"ShaAbsY", "SHA $3000,Y", undoc, {0x9F, 0x00, 0x30}, {.a = 0xFF, .x = 0xF7, .y = 0x10}, {}, 1,
     {.a = 0xFF, .x = 0xF7, .y = 0x10}, 0x1003, 5, {{0x3010, 0x31}}},
    {"ShaAcrossAPageStoresAtItsValue", "SHA $30f0,Y", undoc, {0x9F, 0xF0, 0x30},
     {.a = 0xFF, .x = 0x0F, .y = 0x20}, {}, 1, {.a = 0xFF, .x = 0x0F, .y = 0x20}, 0x1003, 5,
     {{0x0110, 0x01}, {0x3110, 0x00}}},
    {"ShaIndirectY", "SHA ($20),Y", undoc, {0x93, 0x20}, {.a = 0xFF, .x = 0xFF, .y = 5},
     {{0x20, 0xF0}, {0x21, 0x12}}, 1, {.a = 0xFF, .x = 0xFF, .y = 5}, 0x1002, 6,
     {{0x12F5, 0x13}}},
    {"Shx", "SHX $3000,Y", undoc, {0x9E, 0x00, 0x30}, {.x = 0xFF, .y = 1}, {}, 1,
     {.x = 0xFF, .y = 1}, 0x1003, 5, {{0x3001, 0x31}}},
    {"ShyAcrossAPage", "SHY $3080,X", undoc, {0x9C, 0x80, 0x30}, {.x = 0x90, .y = 0x12}, {}, 1,
     {.x = 0x90, .y = 0x12}, 0x1003, 5, {{0x1010, 0x10}, {0x3110, 0x00}}},
    {"TasSetsSP", "TAS $3000,Y", undoc, {0x9B, 0x00, 0x30}, {.a = 0xF0, .x = 0x3F}, {}, 1,
     {.a = 0xF0, .x = 0x3F, .sp = 0x30}, 0x1003, 5, {{0x3000, 0x30}}},
    {"Las", "LAS $3000,Y", undoc, {0xBB, 0x00, 0x30}, {.y = 1, .sp = 0xF0}, {{0x3001, 0x5F}}, 1,
     {.a = 0x50, .x = 0x50, .y = 1, .sp = 0x50}, 0x1003, 4},
    {"SbcEB", "SBC #$01", undoc, {0xEB, 0x01}, {.a = 0x10, .p = C}, {}, 1, {.a = 0x0F, .p = C},
     0x1002, 2},
    {"NopImpliedFA", "NOP", undoc, {0xFA}, {.x = 3}, {}, 1, {.x = 3}, 0x1001, 2},
    {"NopC2TwoBytes", "NOP #$ea", undoc, {0xC2, 0xEA}, {}, {}, 1, {}, 0x1002, 2},
    {"NopZpX", "NOP $10,X", undoc, {0xF4, 0x10}, {}, {}, 1, {}, 0x1002, 4},
    {"NopAbsX", "NOP $2000,X", undoc, {0xDC, 0x00, 0x20}, {}, {}, 1, {}, 0x1003, 4},
    {"Nop0CAbs", "NOP $2000", undoc, {0x0C, 0x00, 0x20}, {}, {}, 1, {}, 0x1003, 4},
    // The documented instructions are those of the NMOS table.
    {"UndocumentedLdaAbsX", "LDA $2000,X", undoc, {0xBD, 0x00, 0x20}, {.x = 1}, {{0x2001, 0x42}},
     1, {.a = 0x42, .x = 1}, 0x1003, 4},
};
// clang-format on

class Program : public testing::TestWithParam<programCase> {};

void runCase(const programCase& c, bool batch);

TEST_P(Program, Runs) {
    const programCase& c = GetParam();
    for (bool batch : {false, true}) {
        SCOPED_TRACE(batch ? "in one batch" : "one by one");
        runCase(c, batch);
    }
}

void runCase(const programCase& c, bool batch) {
    flatMemory m;
    m.load(c.org, c.code);
    for (const poke& p : c.memory) m.ram[p.address] = p.value;
    State s = newProcessor(c.kind, &m);
    s.reg.setA(c.before.a);
    s.reg.setX(c.before.x);
    s.reg.setY(c.before.y);
    s.reg.setP(c.before.p);
    s.reg.setSP(c.before.sp);
    s.reg.setPC(c.org);
    if (batch) {
        s.ExecuteInstructions(c.steps);
    } else {
        std::string listing;
        for (int i = 0; i < c.steps; i++) {
            const uint16_t pc = s.reg.getPC();
            const uint8_t line[3] = {m.ram[pc], m.ram[uint16_t(pc + 1)], m.ram[uint16_t(pc + 2)]};
            listing += (i ? " ; " : "") + lineString(line, (*s.opcodes)[line[0]]);
            s.ExecuteInstruction();
        }
        EXPECT_EQ(listing, c.listing);
    }
    EXPECT_EQ(s.reg.getA(), c.after.a);
    EXPECT_EQ(s.reg.getX(), c.after.x);
    EXPECT_EQ(s.reg.getY(), c.after.y);
    EXPECT_EQ(s.reg.getP(), c.after.p) << "P as NV-BDIZC";
    EXPECT_EQ(s.reg.getSP(), c.after.sp);
    EXPECT_EQ(s.reg.getPC(), c.pc);
    EXPECT_EQ(s.GetCycles(), c.cycles);
    for (const poke& p : c.expected)
        EXPECT_EQ(m.ram[p.address], p.value) << "at $" << std::hex << p.address;
}

INSTANTIATE_TEST_SUITE_P(Cases, Program, testing::ValuesIn(programCases),
                         [](const testing::TestParamInfo<programCase>& i) {
                             return std::string(i.param.name);
                         });

// The JAM opcodes hang the NMOS part: the program stops, one by one and in a batch.
TEST(Undocumented, JamOpcodesStopWithTheUnknownOpcodeMessage) {
    for (uint8_t jam : {0x02, 0x12, 0x22, 0x32, 0x42, 0x52, 0x62, 0x72, 0x92, 0xB2, 0xD2, 0xF2}) {
        for (bool batch : {false, true}) {
            flatMemory m;
            m.load(0x1000, {0xEA, jam});
            State s = NewNMOS6502Undocumented(&m);
            s.reg.setPC(0x1000);
            try {
                if (batch) {
                    s.ExecuteInstructions(5);
                } else {
                    for (int i = 0; i < 5; i++) s.ExecuteInstruction();
                }
                ADD_FAILURE() << "no stop at " << int(jam);
            } catch (const programStop& e) {
                char message[32];
                std::snprintf(message, sizeof message, "Unknown opcode 0x%02x\n", jam);
                EXPECT_STREQ(e.what(), message);
            }
            EXPECT_EQ(s.reg.getPC(), 0x1001);
        }
    }
}

// The NOPs with a memory operand read it, as a soft switch there would see.
TEST(Undocumented, NopsReadTheirOperand) {
    for (bool batch : {false, true}) {
        flatMemory m;
        m.unmap(0xC0);
        m.logging = true;
        // NOP $C080 ; NOP $C000,X ; NOP #$C0 ; NOP $C0,X
        m.load(0x1000, {0x0C, 0x80, 0xC0, 0x1C, 0x00, 0xC0, 0x80, 0xC0, 0x14, 0xC0});
        State s = NewNMOS6502Undocumented(&m);
        s.reg.setPC(0x1000);
        s.reg.setX(0x30);
        if (batch) {
            s.ExecuteInstructions(4);
        } else {
            for (int i = 0; i < 4; i++) s.ExecuteInstruction();
        }
        EXPECT_EQ(s.reg.getPC(), 0x100A);
        EXPECT_EQ(s.GetCycles(), 4u + 4 + 2 + 4);
        EXPECT_EQ(m.log, (std::vector<memoryAccess>{{'r', 0xC080, 0}, {'r', 0xC030, 0}}));
    }
}

// The same one-instruction programs with the instruction straddling two pages, once with
// plain pages and once through the virtual operations only.
TEST(ProgramAcrossAPage, GivesTheSameResults) {
    for (bool direct : {true, false}) {
        for (const programCase& c : programCases) {
            if (c.steps != 1 || c.org != 0x1000) continue;
            SCOPED_TRACE(testing::Message() << c.name << (direct ? " direct" : " virtual"));
            flatMemory m(direct);
            m.load(0x10FE, c.code);
            for (const poke& p : c.memory) m.ram[p.address] = p.value;
            State s = newProcessor(c.kind, &m);
            s.reg.setA(c.before.a);
            s.reg.setX(c.before.x);
            s.reg.setY(c.before.y);
            s.reg.setP(c.before.p);
            s.reg.setSP(c.before.sp);
            s.reg.setPC(0x10FE);
            s.ExecuteInstruction();
            EXPECT_EQ(s.reg.getA(), c.after.a);
            EXPECT_EQ(s.reg.getX(), c.after.x);
            EXPECT_EQ(s.reg.getP(), c.after.p);
            EXPECT_EQ(s.reg.getSP(), c.after.sp);
            EXPECT_EQ(s.GetCycles(), c.cycles);
            // PC moves with the instruction, except after a jump to an absolute target.
            const bool absoluteTarget = c.code[0] == 0x6C || c.code[0] == 0x7C ||
                                        c.code[0] == 0x20 || c.code[0] == 0x00 ||
                                        c.code[0] == 0x40 || c.code[0] == 0x60;
            if (!absoluteTarget) {
                EXPECT_EQ(s.reg.getPC(), uint16_t(c.pc + 0xFE));
            }
        }
    }
}

// Stops and the reset entry.

TEST(UnknownOpcode, StopsTheProgramWithItsNumber) {
    struct row {
        cpuKind kind;
        uint8_t code;
        const char* message;
    };
    const row rows[] = {
        {nmos, 0x03, "Unknown opcode 0x03\n"},    {nmos, 0xFF, "Unknown opcode 0xff\n"},
        {nmos, 0x80, "Unknown opcode 0x80\n"},    {console, 0x1A, "Unknown opcode 0x1a\n"},
        {console, 0x02, "Unknown opcode 0x02\n"}, {console, 0xC2, "Unknown opcode 0xc2\n"},
        {console, 0xAB, "Unknown opcode 0xab\n"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.message);
        flatMemory m;
        m.ram[0x1000] = r.code;
        State s = newProcessor(r.kind, &m);
        s.reg.setPC(0x1000);
        try {
            s.ExecuteInstruction();
            ADD_FAILURE() << "no stop";
        } catch (const programStop& e) {
            EXPECT_STREQ(e.what(), r.message);
        }
        EXPECT_EQ(s.GetCycles(), 0u);
    }
}

TEST(UnknownOpcode, NoneOnThe65C02) {
    flatMemory m;
    State s = NewCMOS65c02(&m);
    for (int c = 0; c < 256; c++) {
        m.load(0x1000, {uint8_t(c), 0x00, 0x00});
        s.reg.setPC(0x1000);
        s.reg.setSP(0xFF);
        EXPECT_NO_THROW(s.ExecuteInstruction()) << c;
    }
}

TEST(Reset, LoadsTheVectorAndKeepsTheRegisters) {
    for (cpuKind kind : {nmos, cmos}) {
        flatMemory m;
        m.ram[0xFFFC] = 0x62;
        m.ram[0xFFFD] = 0xFA;
        State s = newProcessor(kind, &m);
        EXPECT_EQ(s.reg.getSP(), 0);
        EXPECT_EQ(s.reg.getP(), 0);
        s.Reset();
        EXPECT_EQ(s.reg.getPC(), 0xFA62);
        EXPECT_EQ(s.reg.getSP(), 0);
        EXPECT_EQ(s.reg.getP(), 0);
        EXPECT_EQ(s.GetCycles(), 6u);
        s.reg.setSP(0xF0);
        s.reg.setP(0x24);
        s.reg.setA(1);
        s.cycles = 100;
        s.Reset();
        EXPECT_EQ(s.reg.getSP(), 0xF0);
        EXPECT_EQ(s.reg.getP(), 0x24);
        EXPECT_EQ(s.reg.getA(), 1);
        EXPECT_EQ(s.GetCycles(), 106u);
    }
}

TEST(Reset, ConsoleClearsTheCycleCount) {
    flatMemory m;
    m.ram[0xFFFC] = 0x00;
    m.ram[0xFFFD] = 0x10;
    m.ram[0x1000] = 0xEA;
    State s = NewNMOS6502Console(&m);
    s.Reset();
    EXPECT_EQ(s.GetCycles(), 0u);
    s.ExecuteInstruction();
    EXPECT_EQ(s.GetCycles(), 2u);
    s.Reset();
    EXPECT_EQ(s.GetCycles(), 0u);
    EXPECT_EQ(s.reg.getPC(), 0x1000);
}

TEST(Views, PCAndSPAndCarryAndAccumulator) {
    flatMemory m;
    State s = NewNMOS6502(&m);
    s.reg.setPC(0xBF00);
    s.reg.setSP(0xF8);
    s.reg.setA(0x2A);
    s.reg.setP(flagC | flagN);
    uint16_t pc;
    uint8_t sp, acc;
    bool carry;
    s.GetPCAndSP(pc, sp);
    s.GetCarryAndAcc(carry, acc);
    EXPECT_EQ(pc, 0xBF00);
    EXPECT_EQ(sp, 0xF8);
    EXPECT_TRUE(carry);
    EXPECT_EQ(acc, 0x2A);
    s.reg.clearFlag(flagC);
    s.GetCarryAndAcc(carry, acc);
    EXPECT_FALSE(carry);
    // PC is kept high byte first.
    EXPECT_EQ(s.reg.getRegister(regPCh), 0xBF);
    EXPECT_EQ(s.reg.getRegister(regPCl), 0x00);
}

// Bus accesses, seen through the virtual operations.

TEST(BusAccess, IncDecAbsXReadsTheOperandTwiceOnTheNMOSAnd65C02) {
    struct row {
        const char* name;
        cpuKind kind;
        std::vector<uint8_t> code;
        int reads;
    };
    const row rows[] = {
        {"INC abs,X NMOS", nmos, {0xFE, 0x80, 0xC0}, 2},
        {"DEC abs,X NMOS", nmos, {0xDE, 0x80, 0xC0}, 2},
        {"INC abs,X 65C02", cmos, {0xFE, 0x80, 0xC0}, 2},
        {"DEC abs,X 65C02", cmos, {0xDE, 0x80, 0xC0}, 2},
        {"INC abs NMOS", nmos, {0xEE, 0x81, 0xC0}, 1},
        {"ASL abs,X NMOS", nmos, {0x1E, 0x80, 0xC0}, 1},
        {"INC abs,X console", console, {0xFE, 0x80, 0xC0}, 1},
        {"DEC abs,X console", console, {0xDE, 0x80, 0xC0}, 1},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        flatMemory m;
        m.unmap(0xC0);
        m.load(0x1000, r.code);
        m.ram[0xC081] = 0x41;
        State s = newProcessor(r.kind, &m);
        s.reg.setPC(0x1000);
        s.reg.setX(1);
        m.logging = true;
        s.ExecuteInstruction();
        EXPECT_EQ(m.count('r', 0xC081), r.reads);
        EXPECT_EQ(m.count('w', 0xC081), 1);
        EXPECT_EQ(m.log.size(), size_t(r.reads + 1));
    }
}

TEST(BusAccess, InstructionFetchUsesPeekCodeAndFetchesTheOpcodeTwice) {
    flatMemory m(false);
    m.load(0x1000, {0xAD, 0x34, 0x12});  // LDA $1234
    State s = NewNMOS6502(&m);
    s.reg.setPC(0x1000);
    m.logging = true;
    s.ExecuteInstruction();
    const std::vector<memoryAccess> want = {{'c', 0x1000, 0xAD},
                                            {'c', 0x1000, 0xAD},
                                            {'c', 0x1001, 0x34},
                                            {'c', 0x1002, 0x12},
                                            {'r', 0x1234, 0x00}};
    EXPECT_EQ(m.log, want);
}

TEST(BusAccess, NopsReadNothingBeyondTheirBytes) {
    for (uint8_t code : {0x5C, 0xDC, 0xFC, 0x44, 0x02, 0x03}) {
        SCOPED_TRACE(int(code));
        flatMemory m(false);
        m.load(0x1000, {code, 0x34, 0x12});
        State s = NewCMOS65c02(&m);
        s.reg.setPC(0x1000);
        m.logging = true;
        s.ExecuteInstruction();
        for (const memoryAccess& a : m.log) EXPECT_EQ(a.kind, 'c');
    }
}

TEST(BusAccess, InstructionAtTheTopOfMemoryWrapsToZero) {
    flatMemory m;
    m.ram[0xFFFF] = 0xA9;  // LDA #$5A with its operand at $0000
    m.ram[0x0000] = 0x5A;
    State s = NewNMOS6502(&m);
    s.reg.setPC(0xFFFF);
    s.ExecuteInstruction();
    EXPECT_EQ(s.reg.getA(), 0x5A);
    EXPECT_EQ(s.reg.getPC(), 0x0001);
}

TEST(Operands, SharedResolutionByTheRecordsMode) {
    flatMemory m;
    State s = NewNMOS6502(&m);
    s.reg.setX(3);
    s.reg.setY(4);
    s.reg.setA(5);
    m.ram[0x0010] = 0x00;
    m.ram[0x0011] = 0x20;
    m.ram[0x2004] = 0x99;
    const uint8_t line[3] = {0x00, 0x10, 0x00};
    opcode op;
    op.addressMode = amZeroPageIndirectIndexed;
    EXPECT_EQ(resolveAddress(s, line, op), 0x2004);
    EXPECT_EQ(resolveValue(s, line, op), 0x99);
    resolveSetValue(s, line, op, 0x11);
    EXPECT_EQ(m.ram[0x2004], 0x11);
    op.addressMode = amRegisterY;
    EXPECT_EQ(resolveValue(s, line, op), 4);
    resolveSetValue(s, line, op, 7);
    EXPECT_EQ(s.reg.getY(), 7);
    op.addressMode = amImmediate;
    EXPECT_EQ(resolveValue(s, line, op), 0x10);
    for (int mode : {amImplied, amRegisterX, amRegisterY, amAccumulator, amImmediate}) {
        op.addressMode = mode;
        try {
            resolveAddress(s, line, op);
            ADD_FAILURE() << "mode " << mode;
        } catch (const programStop& e) {
            EXPECT_STREQ(e.what(), "Assert failed. Missing addressing mode");
        }
    }
    EXPECT_EQ(getWord(&m, 0x0010), 0x2000);
    m.ram[0x00FF] = 0x34;
    m.ram[0x0100] = 0x12;
    EXPECT_EQ(getWord(&m, 0x00FF), 0x1234);
    EXPECT_EQ(getZeroPageWord(&m, 0xFF), 0x0034);
}

}  // namespace
