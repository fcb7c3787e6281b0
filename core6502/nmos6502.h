// The NMOS 6502 of the Apple ][+, the unenhanced IIe and the Base 64A.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "core6502/execute.h"
#include "core6502/operations.h"

// One entry of a mnemonic's row: mode, opcode, bytes, cycles.
struct opcodeCell {
    int mode;
    uint8_t code;
    uint16_t bytes;
    int cycles;
};

// Writes the entries of one mnemonic into the table, each with the family's instance for
// the entry's mode.
void addOpcodes(opcodeTable& t, const char* name, const actionFamily& family,
                std::initializer_list<opcodeCell> cells);

// The shared NMOS table: the 151 documented opcodes and the NOPs at $02, $1A and $C2.
// Built on first use and never changed afterwards.
const opcodeTable& opcodesNMOS6502();
// The shared table with the NMOS 6502's undocumented opcodes; the JAM opcodes ($02, $12, ...
// $F2) stay undefined.
const opcodeTable& opcodesNMOS6502Undocumented();
// The console machine's table: the 151 documented opcodes only, and INC/DEC abs,X read
// their operand once.
const opcodeTable& opcodesNMOS6502Console();
