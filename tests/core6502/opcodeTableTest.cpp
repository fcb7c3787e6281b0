// Every row of the NMOS 6502, the console's NMOS and the 65C02 opcode tables against the
// published instruction set: mnemonic, length, cycles and addressing mode.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core6502/cmos65c02.h"
#include "core6502/nmos6502.h"
#include "flatMemory.h"

namespace {

struct expectedRow {
    uint8_t code;
    const char* name;
    uint16_t bytes;
    int cycles;
    int mode;
};

const expectedRow nmosRows[] = {
    {0x00, "BRK", 1, 7, amImplied},
    {0x01, "ORA", 2, 6, amZeroPageIndexedIndirect},
    {0x02, "NOP", 1, 2, amImplied},
    {0x05, "ORA", 2, 3, amZeroPage},
    {0x06, "ASL", 2, 5, amZeroPage},
    {0x08, "PHP", 1, 3, amImplied},
    {0x09, "ORA", 2, 2, amImmediate},
    {0x0A, "ASL", 1, 2, amAccumulator},
    {0x0D, "ORA", 3, 4, amAbsolute},
    {0x0E, "ASL", 3, 6, amAbsolute},
    {0x10, "BPL", 2, 2, amRelative},
    {0x11, "ORA", 2, 5, amZeroPageIndirectIndexed},
    {0x15, "ORA", 2, 4, amZeroPageX},
    {0x16, "ASL", 2, 6, amZeroPageX},
    {0x18, "CLC", 1, 2, amImplied},
    {0x19, "ORA", 3, 4, amAbsoluteY},
    {0x1A, "NOP", 1, 2, amImplied},
    {0x1D, "ORA", 3, 4, amAbsoluteX},
    {0x1E, "ASL", 3, 7, amAbsoluteX},
    {0x20, "JSR", 3, 6, amAbsolute},
    {0x21, "AND", 2, 6, amZeroPageIndexedIndirect},
    {0x24, "BIT", 2, 3, amZeroPage},
    {0x25, "AND", 2, 3, amZeroPage},
    {0x26, "ROL", 2, 5, amZeroPage},
    {0x28, "PLP", 1, 4, amImplied},
    {0x29, "AND", 2, 2, amImmediate},
    {0x2A, "ROL", 1, 2, amAccumulator},
    {0x2C, "BIT", 3, 3, amAbsolute},
    {0x2D, "AND", 3, 4, amAbsolute},
    {0x2E, "ROL", 3, 6, amAbsolute},
    {0x30, "BMI", 2, 2, amRelative},
    {0x31, "AND", 2, 5, amZeroPageIndirectIndexed},
    {0x35, "AND", 2, 4, amZeroPageX},
    {0x36, "ROL", 2, 6, amZeroPageX},
    {0x38, "SEC", 1, 2, amImplied},
    {0x39, "AND", 3, 4, amAbsoluteY},
    {0x3D, "AND", 3, 4, amAbsoluteX},
    {0x3E, "ROL", 3, 7, amAbsoluteX},
    {0x40, "RTI", 1, 6, amImplied},
    {0x41, "EOR", 2, 6, amZeroPageIndexedIndirect},
    {0x45, "EOR", 2, 3, amZeroPage},
    {0x46, "LSR", 2, 5, amZeroPage},
    {0x48, "PHA", 1, 3, amImplied},
    {0x49, "EOR", 2, 2, amImmediate},
    {0x4A, "LSR", 1, 2, amAccumulator},
    {0x4C, "JMP", 3, 3, amAbsolute},
    {0x4D, "EOR", 3, 4, amAbsolute},
    {0x4E, "LSR", 3, 6, amAbsolute},
    {0x50, "BVC", 2, 2, amRelative},
    {0x51, "EOR", 2, 5, amZeroPageIndirectIndexed},
    {0x55, "EOR", 2, 4, amZeroPageX},
    {0x56, "LSR", 2, 6, amZeroPageX},
    {0x58, "CLI", 1, 2, amImplied},
    {0x59, "EOR", 3, 4, amAbsoluteY},
    {0x5D, "EOR", 3, 4, amAbsoluteX},
    {0x5E, "LSR", 3, 7, amAbsoluteX},
    {0x60, "RTS", 1, 6, amImplied},
    {0x61, "ADC", 2, 6, amZeroPageIndexedIndirect},
    {0x65, "ADC", 2, 3, amZeroPage},
    {0x66, "ROR", 2, 5, amZeroPage},
    {0x68, "PLA", 1, 4, amImplied},
    {0x69, "ADC", 2, 2, amImmediate},
    {0x6A, "ROR", 1, 2, amAccumulator},
    {0x6C, "JMP", 3, 3, amIndirect},
    {0x6D, "ADC", 3, 4, amAbsolute},
    {0x6E, "ROR", 3, 6, amAbsolute},
    {0x70, "BVS", 2, 2, amRelative},
    {0x71, "ADC", 2, 5, amZeroPageIndirectIndexed},
    {0x75, "ADC", 2, 4, amZeroPageX},
    {0x76, "ROR", 2, 6, amZeroPageX},
    {0x78, "SEI", 1, 2, amImplied},
    {0x79, "ADC", 3, 4, amAbsoluteY},
    {0x7D, "ADC", 3, 4, amAbsoluteX},
    {0x7E, "ROR", 3, 7, amAbsoluteX},
    {0x81, "STA", 2, 6, amZeroPageIndexedIndirect},
    {0x84, "STY", 2, 3, amZeroPage},
    {0x85, "STA", 2, 3, amZeroPage},
    {0x86, "STX", 2, 3, amZeroPage},
    {0x88, "DEY", 1, 2, amRegisterY},
    {0x8A, "TXA", 1, 2, amImplied},
    {0x8C, "STY", 3, 4, amAbsolute},
    {0x8D, "STA", 3, 4, amAbsolute},
    {0x8E, "STX", 3, 4, amAbsolute},
    {0x90, "BCC", 2, 2, amRelative},
    {0x91, "STA", 2, 6, amZeroPageIndirectIndexed},
    {0x94, "STY", 2, 4, amZeroPageX},
    {0x95, "STA", 2, 4, amZeroPageX},
    {0x96, "STX", 2, 4, amZeroPageY},
    {0x98, "TYA", 1, 2, amImplied},
    {0x99, "STA", 3, 5, amAbsoluteY},
    {0x9A, "TXS", 1, 2, amImplied},
    {0x9D, "STA", 3, 5, amAbsoluteX},
    {0xA0, "LDY", 2, 2, amImmediate},
    {0xA1, "LDA", 2, 6, amZeroPageIndexedIndirect},
    {0xA2, "LDX", 2, 2, amImmediate},
    {0xA4, "LDY", 2, 3, amZeroPage},
    {0xA5, "LDA", 2, 3, amZeroPage},
    {0xA6, "LDX", 2, 3, amZeroPage},
    {0xA8, "TAY", 1, 2, amImplied},
    {0xA9, "LDA", 2, 2, amImmediate},
    {0xAA, "TAX", 1, 2, amImplied},
    {0xAC, "LDY", 3, 4, amAbsolute},
    {0xAD, "LDA", 3, 4, amAbsolute},
    {0xAE, "LDX", 3, 4, amAbsolute},
    {0xB0, "BCS", 2, 2, amRelative},
    {0xB1, "LDA", 2, 5, amZeroPageIndirectIndexed},
    {0xB4, "LDY", 2, 4, amZeroPageX},
    {0xB5, "LDA", 2, 4, amZeroPageX},
    {0xB6, "LDX", 2, 4, amZeroPageY},
    {0xB8, "CLV", 1, 2, amImplied},
    {0xB9, "LDA", 3, 4, amAbsoluteY},
    {0xBA, "TSX", 1, 2, amImplied},
    {0xBC, "LDY", 3, 4, amAbsoluteX},
    {0xBD, "LDA", 3, 4, amAbsoluteX},
    {0xBE, "LDX", 3, 4, amAbsoluteY},
    {0xC0, "CPY", 2, 2, amImmediate},
    {0xC1, "CMP", 2, 6, amZeroPageIndexedIndirect},
    {0xC2, "NOP", 1, 2, amImplied},
    {0xC4, "CPY", 2, 3, amZeroPage},
    {0xC5, "CMP", 2, 3, amZeroPage},
    {0xC6, "DEC", 2, 5, amZeroPage},
    {0xC8, "INY", 1, 2, amRegisterY},
    {0xC9, "CMP", 2, 2, amImmediate},
    {0xCA, "DEX", 1, 2, amRegisterX},
    {0xCC, "CPY", 3, 4, amAbsolute},
    {0xCD, "CMP", 3, 4, amAbsolute},
    {0xCE, "DEC", 3, 6, amAbsolute},
    {0xD0, "BNE", 2, 2, amRelative},
    {0xD1, "CMP", 2, 5, amZeroPageIndirectIndexed},
    {0xD5, "CMP", 2, 4, amZeroPageX},
    {0xD6, "DEC", 2, 6, amZeroPageX},
    {0xD8, "CLD", 1, 2, amImplied},
    {0xD9, "CMP", 3, 4, amAbsoluteY},
    {0xDD, "CMP", 3, 4, amAbsoluteX},
    {0xDE, "DEC", 3, 7, amAbsoluteX},
    {0xE0, "CPX", 2, 2, amImmediate},
    {0xE1, "SBC", 2, 6, amZeroPageIndexedIndirect},
    {0xE4, "CPX", 2, 3, amZeroPage},
    {0xE5, "SBC", 2, 3, amZeroPage},
    {0xE6, "INC", 2, 5, amZeroPage},
    {0xE8, "INX", 1, 2, amRegisterX},
    {0xE9, "SBC", 2, 2, amImmediate},
    {0xEA, "NOP", 1, 2, amImplied},
    {0xEC, "CPX", 3, 4, amAbsolute},
    {0xED, "SBC", 3, 4, amAbsolute},
    {0xEE, "INC", 3, 6, amAbsolute},
    {0xF0, "BEQ", 2, 2, amRelative},
    {0xF1, "SBC", 2, 5, amZeroPageIndirectIndexed},
    {0xF5, "SBC", 2, 4, amZeroPageX},
    {0xF6, "INC", 2, 6, amZeroPageX},
    {0xF8, "SED", 1, 2, amImplied},
    {0xF9, "SBC", 3, 4, amAbsoluteY},
    {0xFD, "SBC", 3, 4, amAbsoluteX},
    {0xFE, "INC", 3, 7, amAbsoluteX},
};

const expectedRow cmosRows[] = {
    {0x00, "BRK", 1, 7, amImplied},
    {0x01, "ORA", 2, 6, amZeroPageIndexedIndirect},
    {0x02, "NOP", 2, 2, amImmediate},
    {0x03, "NOP", 1, 1, amImplied},
    {0x04, "TSB", 2, 5, amZeroPage},
    {0x05, "ORA", 2, 3, amZeroPage},
    {0x06, "ASL", 2, 5, amZeroPage},
    {0x07, "RMB0", 2, 5, amZeroPage},
    {0x08, "PHP", 1, 3, amImplied},
    {0x09, "ORA", 2, 2, amImmediate},
    {0x0A, "ASL", 1, 2, amAccumulator},
    {0x0B, "NOP", 1, 1, amImplied},
    {0x0C, "TSB", 3, 6, amAbsolute},
    {0x0D, "ORA", 3, 4, amAbsolute},
    {0x0E, "ASL", 3, 6, amAbsolute},
    {0x0F, "BBR0", 3, 2, amZeroPageRelative},
    {0x10, "BPL", 2, 2, amRelative},
    {0x11, "ORA", 2, 5, amZeroPageIndirectIndexed},
    {0x12, "ORA", 2, 5, amZeroPageIndirect},
    {0x13, "NOP", 1, 1, amImplied},
    {0x14, "TRB", 2, 5, amZeroPage},
    {0x15, "ORA", 2, 4, amZeroPageX},
    {0x16, "ASL", 2, 6, amZeroPageX},
    {0x17, "RMB1", 2, 5, amZeroPage},
    {0x18, "CLC", 1, 2, amImplied},
    {0x19, "ORA", 3, 4, amAbsoluteY},
    {0x1A, "INC", 1, 2, amAccumulator},
    {0x1B, "NOP", 1, 1, amImplied},
    {0x1C, "TRB", 3, 6, amAbsolute},
    {0x1D, "ORA", 3, 4, amAbsoluteX},
    {0x1E, "ASL", 3, 6, amAbsoluteX},
    {0x1F, "BBR1", 3, 2, amZeroPageRelative},
    {0x20, "JSR", 3, 6, amAbsolute},
    {0x21, "AND", 2, 6, amZeroPageIndexedIndirect},
    {0x22, "NOP", 2, 2, amImmediate},
    {0x23, "NOP", 1, 1, amImplied},
    {0x24, "BIT", 2, 3, amZeroPage},
    {0x25, "AND", 2, 3, amZeroPage},
    {0x26, "ROL", 2, 5, amZeroPage},
    {0x27, "RMB2", 2, 5, amZeroPage},
    {0x28, "PLP", 1, 4, amImplied},
    {0x29, "AND", 2, 2, amImmediate},
    {0x2A, "ROL", 1, 2, amAccumulator},
    {0x2B, "NOP", 1, 1, amImplied},
    {0x2C, "BIT", 3, 3, amAbsolute},
    {0x2D, "AND", 3, 4, amAbsolute},
    {0x2E, "ROL", 3, 6, amAbsolute},
    {0x2F, "BBR2", 3, 2, amZeroPageRelative},
    {0x30, "BMI", 2, 2, amRelative},
    {0x31, "AND", 2, 5, amZeroPageIndirectIndexed},
    {0x32, "AND", 2, 5, amZeroPageIndirect},
    {0x33, "NOP", 1, 1, amImplied},
    {0x34, "BIT", 2, 4, amZeroPageX},
    {0x35, "AND", 2, 4, amZeroPageX},
    {0x36, "ROL", 2, 6, amZeroPageX},
    {0x37, "RMB3", 2, 5, amZeroPage},
    {0x38, "SEC", 1, 2, amImplied},
    {0x39, "AND", 3, 4, amAbsoluteY},
    {0x3A, "DEC", 1, 2, amAccumulator},
    {0x3B, "NOP", 1, 1, amImplied},
    {0x3C, "BIT", 3, 4, amAbsoluteX},
    {0x3D, "AND", 3, 4, amAbsoluteX},
    {0x3E, "ROL", 3, 6, amAbsoluteX},
    {0x3F, "BBR3", 3, 2, amZeroPageRelative},
    {0x40, "RTI", 1, 6, amImplied},
    {0x41, "EOR", 2, 6, amZeroPageIndexedIndirect},
    {0x42, "NOP", 2, 2, amImmediate},
    {0x43, "NOP", 1, 1, amImplied},
    {0x44, "NOP", 2, 3, amImmediate},
    {0x45, "EOR", 2, 3, amZeroPage},
    {0x46, "LSR", 2, 5, amZeroPage},
    {0x47, "RMB4", 2, 5, amZeroPage},
    {0x48, "PHA", 1, 3, amImplied},
    {0x49, "EOR", 2, 2, amImmediate},
    {0x4A, "LSR", 1, 2, amAccumulator},
    {0x4B, "NOP", 1, 1, amImplied},
    {0x4C, "JMP", 3, 3, amAbsolute},
    {0x4D, "EOR", 3, 4, amAbsolute},
    {0x4E, "LSR", 3, 6, amAbsolute},
    {0x4F, "BBR4", 3, 2, amZeroPageRelative},
    {0x50, "BVC", 2, 2, amRelative},
    {0x51, "EOR", 2, 5, amZeroPageIndirectIndexed},
    {0x52, "EOR", 2, 5, amZeroPageIndirect},
    {0x53, "NOP", 1, 1, amImplied},
    {0x54, "NOP", 2, 4, amImmediate},
    {0x55, "EOR", 2, 4, amZeroPageX},
    {0x56, "LSR", 2, 6, amZeroPageX},
    {0x57, "RMB5", 2, 5, amZeroPage},
    {0x58, "CLI", 1, 2, amImplied},
    {0x59, "EOR", 3, 4, amAbsoluteY},
    {0x5A, "PHY", 1, 3, amImplied},
    {0x5B, "NOP", 1, 1, amImplied},
    {0x5C, "NOP", 3, 8, amAbsolute},
    {0x5D, "EOR", 3, 4, amAbsoluteX},
    {0x5E, "LSR", 3, 6, amAbsoluteX},
    {0x5F, "BBR5", 3, 2, amZeroPageRelative},
    {0x60, "RTS", 1, 6, amImplied},
    {0x61, "ADC", 2, 6, amZeroPageIndexedIndirect},
    {0x62, "NOP", 2, 2, amImmediate},
    {0x63, "NOP", 1, 1, amImplied},
    {0x64, "STZ", 2, 3, amZeroPage},
    {0x65, "ADC", 2, 3, amZeroPage},
    {0x66, "ROR", 2, 5, amZeroPage},
    {0x67, "RMB6", 2, 5, amZeroPage},
    {0x68, "PLA", 1, 4, amImplied},
    {0x69, "ADC", 2, 2, amImmediate},
    {0x6A, "ROR", 1, 2, amAccumulator},
    {0x6B, "NOP", 1, 1, amImplied},
    {0x6C, "JMP", 3, 3, amIndirect},
    {0x6D, "ADC", 3, 4, amAbsolute},
    {0x6E, "ROR", 3, 6, amAbsolute},
    {0x6F, "BBR6", 3, 2, amZeroPageRelative},
    {0x70, "BVS", 2, 2, amRelative},
    {0x71, "ADC", 2, 5, amZeroPageIndirectIndexed},
    {0x72, "ADC", 2, 5, amZeroPageIndirect},
    {0x73, "NOP", 1, 1, amImplied},
    {0x74, "STZ", 2, 4, amZeroPageX},
    {0x75, "ADC", 2, 4, amZeroPageX},
    {0x76, "ROR", 2, 6, amZeroPageX},
    {0x77, "RMB7", 2, 5, amZeroPage},
    {0x78, "SEI", 1, 2, amImplied},
    {0x79, "ADC", 3, 4, amAbsoluteY},
    {0x7A, "PLY", 1, 4, amImplied},
    {0x7B, "NOP", 1, 1, amImplied},
    {0x7C, "JMP", 3, 6, amAbsoluteIndexedIndirect},
    {0x7D, "ADC", 3, 4, amAbsoluteX},
    {0x7E, "ROR", 3, 6, amAbsoluteX},
    {0x7F, "BBR7", 3, 2, amZeroPageRelative},
    {0x80, "BRA", 2, 4, amRelative},
    {0x81, "STA", 2, 6, amZeroPageIndexedIndirect},
    {0x82, "NOP", 2, 2, amImmediate},
    {0x83, "NOP", 1, 1, amImplied},
    {0x84, "STY", 2, 3, amZeroPage},
    {0x85, "STA", 2, 3, amZeroPage},
    {0x86, "STX", 2, 3, amZeroPage},
    {0x87, "SMB0", 2, 5, amZeroPage},
    {0x88, "DEY", 1, 2, amRegisterY},
    {0x89, "BIT", 2, 2, amImmediate},
    {0x8A, "TXA", 1, 2, amImplied},
    {0x8B, "NOP", 1, 1, amImplied},
    {0x8C, "STY", 3, 4, amAbsolute},
    {0x8D, "STA", 3, 4, amAbsolute},
    {0x8E, "STX", 3, 4, amAbsolute},
    {0x8F, "BBS0", 3, 2, amZeroPageRelative},
    {0x90, "BCC", 2, 2, amRelative},
    {0x91, "STA", 2, 6, amZeroPageIndirectIndexed},
    {0x92, "STA", 2, 5, amZeroPageIndirect},
    {0x93, "NOP", 1, 1, amImplied},
    {0x94, "STY", 2, 4, amZeroPageX},
    {0x95, "STA", 2, 4, amZeroPageX},
    {0x96, "STX", 2, 4, amZeroPageY},
    {0x97, "SMB1", 2, 5, amZeroPage},
    {0x98, "TYA", 1, 2, amImplied},
    {0x99, "STA", 3, 5, amAbsoluteY},
    {0x9A, "TXS", 1, 2, amImplied},
    {0x9B, "NOP", 1, 1, amImplied},
    {0x9C, "STZ", 3, 4, amAbsolute},
    {0x9D, "STA", 3, 5, amAbsoluteX},
    {0x9E, "STZ", 3, 5, amAbsoluteX},
    {0x9F, "BBS1", 3, 2, amZeroPageRelative},
    {0xA0, "LDY", 2, 2, amImmediate},
    {0xA1, "LDA", 2, 6, amZeroPageIndexedIndirect},
    {0xA2, "LDX", 2, 2, amImmediate},
    {0xA3, "NOP", 1, 1, amImplied},
    {0xA4, "LDY", 2, 3, amZeroPage},
    {0xA5, "LDA", 2, 3, amZeroPage},
    {0xA6, "LDX", 2, 3, amZeroPage},
    {0xA7, "SMB2", 2, 5, amZeroPage},
    {0xA8, "TAY", 1, 2, amImplied},
    {0xA9, "LDA", 2, 2, amImmediate},
    {0xAA, "TAX", 1, 2, amImplied},
    {0xAB, "NOP", 1, 1, amImplied},
    {0xAC, "LDY", 3, 4, amAbsolute},
    {0xAD, "LDA", 3, 4, amAbsolute},
    {0xAE, "LDX", 3, 4, amAbsolute},
    {0xAF, "BBS2", 3, 2, amZeroPageRelative},
    {0xB0, "BCS", 2, 2, amRelative},
    {0xB1, "LDA", 2, 5, amZeroPageIndirectIndexed},
    {0xB2, "LDA", 2, 5, amZeroPageIndirect},
    {0xB3, "NOP", 1, 1, amImplied},
    {0xB4, "LDY", 2, 4, amZeroPageX},
    {0xB5, "LDA", 2, 4, amZeroPageX},
    {0xB6, "LDX", 2, 4, amZeroPageY},
    {0xB7, "SMB3", 2, 5, amZeroPage},
    {0xB8, "CLV", 1, 2, amImplied},
    {0xB9, "LDA", 3, 4, amAbsoluteY},
    {0xBA, "TSX", 1, 2, amImplied},
    {0xBB, "NOP", 1, 1, amImplied},
    {0xBC, "LDY", 3, 4, amAbsoluteX},
    {0xBD, "LDA", 3, 4, amAbsoluteX},
    {0xBE, "LDX", 3, 4, amAbsoluteY},
    {0xBF, "BBS3", 3, 2, amZeroPageRelative},
    {0xC0, "CPY", 2, 2, amImmediate},
    {0xC1, "CMP", 2, 6, amZeroPageIndexedIndirect},
    {0xC2, "NOP", 2, 2, amImmediate},
    {0xC3, "NOP", 1, 1, amImplied},
    {0xC4, "CPY", 2, 3, amZeroPage},
    {0xC5, "CMP", 2, 3, amZeroPage},
    {0xC6, "DEC", 2, 5, amZeroPage},
    {0xC7, "SMB4", 2, 5, amZeroPage},
    {0xC8, "INY", 1, 2, amRegisterY},
    {0xC9, "CMP", 2, 2, amImmediate},
    {0xCA, "DEX", 1, 2, amRegisterX},
    {0xCB, "WAI", 1, 3, amImplied},
    {0xCC, "CPY", 3, 4, amAbsolute},
    {0xCD, "CMP", 3, 4, amAbsolute},
    {0xCE, "DEC", 3, 6, amAbsolute},
    {0xCF, "BBS4", 3, 2, amZeroPageRelative},
    {0xD0, "BNE", 2, 2, amRelative},
    {0xD1, "CMP", 2, 5, amZeroPageIndirectIndexed},
    {0xD2, "CMP", 2, 5, amZeroPageIndirect},
    {0xD3, "NOP", 1, 1, amImplied},
    {0xD4, "NOP", 2, 4, amImmediate},
    {0xD5, "CMP", 2, 4, amZeroPageX},
    {0xD6, "DEC", 2, 6, amZeroPageX},
    {0xD7, "SMB5", 2, 5, amZeroPage},
    {0xD8, "CLD", 1, 2, amImplied},
    {0xD9, "CMP", 3, 4, amAbsoluteY},
    {0xDA, "PHX", 1, 3, amImplied},
    {0xDB, "STP", 1, 3, amImplied},
    {0xDC, "NOP", 3, 4, amAbsolute},
    {0xDD, "CMP", 3, 4, amAbsoluteX},
    {0xDE, "DEC", 3, 7, amAbsoluteX},
    {0xDF, "BBS5", 3, 2, amZeroPageRelative},
    {0xE0, "CPX", 2, 2, amImmediate},
    {0xE1, "SBC", 2, 6, amZeroPageIndexedIndirect},
    {0xE2, "NOP", 2, 2, amImmediate},
    {0xE3, "NOP", 1, 1, amImplied},
    {0xE4, "CPX", 2, 3, amZeroPage},
    {0xE5, "SBC", 2, 3, amZeroPage},
    {0xE6, "INC", 2, 5, amZeroPage},
    {0xE7, "SMB6", 2, 5, amZeroPage},
    {0xE8, "INX", 1, 2, amRegisterX},
    {0xE9, "SBC", 2, 2, amImmediate},
    {0xEA, "NOP", 1, 2, amImplied},
    {0xEB, "NOP", 1, 1, amImplied},
    {0xEC, "CPX", 3, 4, amAbsolute},
    {0xED, "SBC", 3, 4, amAbsolute},
    {0xEE, "INC", 3, 6, amAbsolute},
    {0xEF, "BBS6", 3, 2, amZeroPageRelative},
    {0xF0, "BEQ", 2, 2, amRelative},
    {0xF1, "SBC", 2, 5, amZeroPageIndirectIndexed},
    {0xF2, "SBC", 2, 5, amZeroPageIndirect},
    {0xF3, "NOP", 1, 1, amImplied},
    {0xF4, "NOP", 2, 4, amImmediate},
    {0xF5, "SBC", 2, 4, amZeroPageX},
    {0xF6, "INC", 2, 6, amZeroPageX},
    {0xF7, "SMB7", 2, 5, amZeroPage},
    {0xF8, "SED", 1, 2, amImplied},
    {0xF9, "SBC", 3, 4, amAbsoluteY},
    {0xFA, "PLX", 1, 4, amImplied},
    {0xFB, "NOP", 1, 1, amImplied},
    {0xFC, "NOP", 3, 4, amAbsolute},
    {0xFD, "SBC", 3, 4, amAbsoluteX},
    {0xFE, "INC", 3, 7, amAbsoluteX},
    {0xFF, "BBS7", 3, 2, amZeroPageRelative},
};

// The undocumented opcodes of the NMOS part, with the timing of the modes they share with
// the documented ones; $02 and the other JAM opcodes have no entry.
const expectedRow undocumentedRows[] = {
    {0x03, "SLO", 2, 8, amZeroPageIndexedIndirect},
    {0x07, "SLO", 2, 5, amZeroPage},
    {0x0F, "SLO", 3, 6, amAbsolute},
    {0x13, "SLO", 2, 8, amZeroPageIndirectIndexed},
    {0x17, "SLO", 2, 6, amZeroPageX},
    {0x1B, "SLO", 3, 7, amAbsoluteY},
    {0x1F, "SLO", 3, 7, amAbsoluteX},
    {0x23, "RLA", 2, 8, amZeroPageIndexedIndirect},
    {0x27, "RLA", 2, 5, amZeroPage},
    {0x2F, "RLA", 3, 6, amAbsolute},
    {0x33, "RLA", 2, 8, amZeroPageIndirectIndexed},
    {0x37, "RLA", 2, 6, amZeroPageX},
    {0x3B, "RLA", 3, 7, amAbsoluteY},
    {0x3F, "RLA", 3, 7, amAbsoluteX},
    {0x43, "SRE", 2, 8, amZeroPageIndexedIndirect},
    {0x47, "SRE", 2, 5, amZeroPage},
    {0x4F, "SRE", 3, 6, amAbsolute},
    {0x53, "SRE", 2, 8, amZeroPageIndirectIndexed},
    {0x57, "SRE", 2, 6, amZeroPageX},
    {0x5B, "SRE", 3, 7, amAbsoluteY},
    {0x5F, "SRE", 3, 7, amAbsoluteX},
    {0x63, "RRA", 2, 8, amZeroPageIndexedIndirect},
    {0x67, "RRA", 2, 5, amZeroPage},
    {0x6F, "RRA", 3, 6, amAbsolute},
    {0x73, "RRA", 2, 8, amZeroPageIndirectIndexed},
    {0x77, "RRA", 2, 6, amZeroPageX},
    {0x7B, "RRA", 3, 7, amAbsoluteY},
    {0x7F, "RRA", 3, 7, amAbsoluteX},
    {0x83, "SAX", 2, 6, amZeroPageIndexedIndirect},
    {0x87, "SAX", 2, 3, amZeroPage},
    {0x8F, "SAX", 3, 4, amAbsolute},
    {0x97, "SAX", 2, 4, amZeroPageY},
    {0xA3, "LAX", 2, 6, amZeroPageIndexedIndirect},
    {0xA7, "LAX", 2, 3, amZeroPage},
    {0xAF, "LAX", 3, 4, amAbsolute},
    {0xB3, "LAX", 2, 5, amZeroPageIndirectIndexed},
    {0xB7, "LAX", 2, 4, amZeroPageY},
    {0xBF, "LAX", 3, 4, amAbsoluteY},
    {0xC3, "DCP", 2, 8, amZeroPageIndexedIndirect},
    {0xC7, "DCP", 2, 5, amZeroPage},
    {0xCF, "DCP", 3, 6, amAbsolute},
    {0xD3, "DCP", 2, 8, amZeroPageIndirectIndexed},
    {0xD7, "DCP", 2, 6, amZeroPageX},
    {0xDB, "DCP", 3, 7, amAbsoluteY},
    {0xDF, "DCP", 3, 7, amAbsoluteX},
    {0xE3, "ISC", 2, 8, amZeroPageIndexedIndirect},
    {0xE7, "ISC", 2, 5, amZeroPage},
    {0xEF, "ISC", 3, 6, amAbsolute},
    {0xF3, "ISC", 2, 8, amZeroPageIndirectIndexed},
    {0xF7, "ISC", 2, 6, amZeroPageX},
    {0xFB, "ISC", 3, 7, amAbsoluteY},
    {0xFF, "ISC", 3, 7, amAbsoluteX},
    {0x0B, "ANC", 2, 2, amImmediate},
    {0x2B, "ANC", 2, 2, amImmediate},
    {0x4B, "ALR", 2, 2, amImmediate},
    {0x6B, "ARR", 2, 2, amImmediate},
    {0x8B, "ANE", 2, 2, amImmediate},
    {0xAB, "LXA", 2, 2, amImmediate},
    {0xCB, "SBX", 2, 2, amImmediate},
    {0xEB, "SBC", 2, 2, amImmediate},
    {0x93, "SHA", 2, 6, amZeroPageIndirectIndexed},
    {0x9F, "SHA", 3, 5, amAbsoluteY},
    {0x9B, "TAS", 3, 5, amAbsoluteY},
    {0x9C, "SHY", 3, 5, amAbsoluteX},
    {0x9E, "SHX", 3, 5, amAbsoluteY},
    {0xBB, "LAS", 3, 4, amAbsoluteY},
    {0x1A, "NOP", 1, 2, amImplied},
    {0x3A, "NOP", 1, 2, amImplied},
    {0x5A, "NOP", 1, 2, amImplied},
    {0x7A, "NOP", 1, 2, amImplied},
    {0xDA, "NOP", 1, 2, amImplied},
    {0xFA, "NOP", 1, 2, amImplied},
    {0x80, "NOP", 2, 2, amImmediate},
    {0x82, "NOP", 2, 2, amImmediate},
    {0x89, "NOP", 2, 2, amImmediate},
    {0xC2, "NOP", 2, 2, amImmediate},
    {0xE2, "NOP", 2, 2, amImmediate},
    {0x04, "NOP", 2, 3, amZeroPage},
    {0x44, "NOP", 2, 3, amZeroPage},
    {0x64, "NOP", 2, 3, amZeroPage},
    {0x14, "NOP", 2, 4, amZeroPageX},
    {0x34, "NOP", 2, 4, amZeroPageX},
    {0x54, "NOP", 2, 4, amZeroPageX},
    {0x74, "NOP", 2, 4, amZeroPageX},
    {0xD4, "NOP", 2, 4, amZeroPageX},
    {0xF4, "NOP", 2, 4, amZeroPageX},
    {0x0C, "NOP", 3, 4, amAbsolute},
    {0x1C, "NOP", 3, 4, amAbsoluteX},
    {0x3C, "NOP", 3, 4, amAbsoluteX},
    {0x5C, "NOP", 3, 4, amAbsoluteX},
    {0x7C, "NOP", 3, 4, amAbsoluteX},
    {0xDC, "NOP", 3, 4, amAbsoluteX},
    {0xFC, "NOP", 3, 4, amAbsoluteX},
};

// Rows of a table, by opcode; opcodes that are not listed must be empty.
void checkTable(const opcodeTable& t, const expectedRow* rows, size_t n,
                const std::vector<uint8_t>& undefinedAnyway = {}) {
    std::array<const expectedRow*, 256> byCode{};
    for (size_t i = 0; i < n; i++) byCode[rows[i].code] = &rows[i];
    for (uint8_t u : undefinedAnyway) byCode[u] = nullptr;
    for (int c = 0; c < 256; c++) {
        SCOPED_TRACE(testing::Message() << "opcode $" << std::hex << c);
        const opcode& o = t[size_t(c)];
        if (const expectedRow* r = byCode[size_t(c)]) {
            EXPECT_STREQ(o.name, r->name);
            EXPECT_EQ(o.bytes, r->bytes);
            EXPECT_EQ(o.cycles, r->cycles);
            EXPECT_EQ(o.addressMode, r->mode);
            EXPECT_NE(o.action, nullptr);
        } else {
            EXPECT_STREQ(o.name, "");
            EXPECT_EQ(o.bytes, 0);
            EXPECT_EQ(o.cycles, 0);
        }
    }
}

TEST(OpcodeTable, NMOS6502MatchesTheInstructionSet) {
    flatMemory m;
    State s = NewNMOS6502(&m);
    checkTable(*s.opcodes, nmosRows, std::size(nmosRows));
    int defined = 0;
    for (const opcode& o : *s.opcodes) defined += o.cycles != 0;
    EXPECT_EQ(defined, 154);
}

TEST(OpcodeTable, NMOS6502IsSharedByAllProcessors) {
    flatMemory m;
    State a = NewNMOS6502(&m);
    State b = NewNMOS6502(&m);
    EXPECT_EQ(a.opcodes, b.opcodes);
    EXPECT_EQ(a.opcodes, &opcodesNMOS6502());
}

TEST(OpcodeTable, UndocumentedNMOS6502HasEveryOpcodeButTheJams) {
    flatMemory m;
    State s = NewNMOS6502Undocumented(&m);
    std::vector<expectedRow> rows;
    for (const expectedRow& r : nmosRows)
        if (r.code != 0x02 && r.code != 0x1A && r.code != 0xC2) rows.push_back(r);
    rows.insert(rows.end(), std::begin(undocumentedRows), std::end(undocumentedRows));
    checkTable(*s.opcodes, rows.data(), rows.size());
    EXPECT_EQ(rows.size(), 244u);
    for (uint8_t jam : {0x02, 0x12, 0x22, 0x32, 0x42, 0x52, 0x62, 0x72, 0x92, 0xB2, 0xD2, 0xF2})
        EXPECT_EQ((*s.opcodes)[jam].cycles, 0);
    EXPECT_TRUE(s.interpreted());
    // The shared table, the console's and the 65C02's are left alone.
    State n = NewNMOS6502(&m), c = NewCMOS65c02(&m), k = NewNMOS6502Console(&m);
    const opcodeTable* before[] = {n.opcodes, c.opcodes, k.opcodes};
    for (State* p : {&n, &c, &k}) enableUndocumentedOpcodes(*p);
    EXPECT_EQ(n.opcodes, s.opcodes);
    EXPECT_EQ(c.opcodes, before[1]);
    EXPECT_EQ(k.opcodes, before[2]);
    EXPECT_FALSE(c.undocumented || k.undocumented);
    EXPECT_EQ((*before[0])[0xA7].cycles, 0);
}

TEST(OpcodeTable, ConsoleNMOS6502HasTheDocumentedOpcodesOnly) {
    flatMemory m;
    State s = NewNMOS6502Console(&m);
    checkTable(*s.opcodes, nmosRows, std::size(nmosRows), {0x02, 0x1A, 0xC2});
    int defined = 0;
    for (const opcode& o : *s.opcodes) defined += o.cycles != 0;
    EXPECT_EQ(defined, 151);
    EXPECT_TRUE(s.resetClearsCycles);
    EXPECT_TRUE(s.traceDisabled);
}

TEST(OpcodeTable, CMOS65c02MatchesTheInstructionSet) {
    flatMemory m;
    State s = NewCMOS65c02(&m);
    ASSERT_EQ(std::size(cmosRows), 256u);
    checkTable(*s.opcodes, cmosRows, std::size(cmosRows));
}

TEST(OpcodeTable, CMOS65c02HasAPrivateTable) {
    flatMemory m;
    State a = NewCMOS65c02(&m);
    State b = NewCMOS65c02(&m);
    EXPECT_NE(a.opcodes, b.opcodes);
    EXPECT_NE(a.opcodes, &opcodesNMOS6502());
    EXPECT_FALSE(a.resetClearsCycles);
    EXPECT_FALSE(a.traceDisabled);
    // A copy of the processor keeps the table alive.
    State c = a;
    a = NewNMOS6502(&m);
    EXPECT_STREQ((*c.opcodes)[0x80].name, "BRA");
}

TEST(OpcodeTable, DeltaLeavesUnchangedEntriesEmpty) {
    const opcodeTable& d = opcodes65c02Delta();
    int replaced = 0;
    for (const opcode& o : d) replaced += o.cycles != 0;
    EXPECT_EQ(replaced, 80);
    EXPECT_EQ(d[0xA9].cycles, 0);  // LDA # is the NMOS entry
}

}  // namespace
