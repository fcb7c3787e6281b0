// The 65C02 of the enhanced Apple //e: the NMOS table with the 65C02 entries laid over it
// and every remaining opcode a NOP of the right length but WAI and STP.
#pragma once

#include "core6502/execute.h"

// The entries that differ from the NMOS table; an entry with 0 cycles leaves the NMOS
// entry in place. Built on first use.
const opcodeTable& opcodes65c02Delta();
// Fills the opcodes the 65C02 leaves undefined with NOPs of their length and timing.
void add65c02NOPs(opcodeTable& t);
// A complete 65C02 table: NMOS table, delta, NOPs, and WAI and STP at $CB and $DB.
opcodeTable build65c02Table();
