// The chip's timing. The tables of the fixed timing charge one count an opcode; the chip
// takes a cycle more for an indexed read whose index carries into the high byte (it reads
// the address before fixing the page), for a taken branch and again for one that lands in
// another page, and on the 65C02 for ADC and SBC in decimal mode. Writes and
// read-modify-writes always take the longer count (the 65C02's shifts of abs,X excepted),
// and a few entries of the fixed tables differ from the chip's counts.
#include <cstring>
#include <memory>

#include "core6502/addressing.h"
#include "core6502/cmos65c02.h"
#include "core6502/nmos6502.h"

namespace {

bool named(const opcode& o, const char* const* names) {
    for (; *names; names++)
        if (std::strcmp(o.name, *names) == 0) return true;
    return false;
}

// The operations that only read their operand.
constexpr const char* readers[] = {"LDA", "LDX", "LDY", "ORA", "AND", "EOR", "ADC",
                                   "SBC", "CMP", "BIT", "LAX", "LAS", "NOP", nullptr};
constexpr const char* shifts[] = {"ASL", "ROL", "LSR", "ROR", nullptr};
constexpr const char* stores[] = {"STA", "STX", "STY", "STZ", "SAX",
                                  "SHA", "SHX", "SHY", "TAS", nullptr};
constexpr const char* modifiers[] = {"ASL", "ROL", "LSR", "ROR", "INC", "DEC", "TSB",  "TRB",
                                     "SLO", "RLA", "SRE", "RRA", "DCP", "ISC", nullptr};
constexpr const char* arithmetic[] = {"ADC", "SBC", nullptr};

// Whether the branch at line is taken with P; BRA (the 65C02's $80) always is.
bool branchTaken(uint8_t code, uint8_t p) {
    if (code == 0x80) return true;
    // Bits 7-6 of the opcode choose N, V, C or Z; bit 5 is the value that branches.
    static constexpr uint8_t flags[4] = {flagN, flagV, flagC, flagZ};
    return ((p & flags[code >> 6]) != 0) == ((code & 0x20) != 0);
}

uint8_t zeroPageByte(Memory* m, uint8_t address) {
    const uint8_t* z = m->readPage[0];
    return z ? z[address] : m->read(address);
}

int taken(uint16_t next, uint16_t target) {
    return 1 + int(((next ^ target) & 0xff00) != 0);
}

}  // namespace

opcodeTable exactCycleTable(const opcodeTable& t, bool cmos) {
    opcodeTable e = t;
    for (int code = 0; code < 256; code++) {
        opcode& o = e[size_t(code)];
        if (o.cycles == 0) continue;
        uint8_t extra = 0;
        const bool reads = named(o, readers) || (cmos && named(o, shifts));
        if (reads && o.addressMode == amAbsoluteX) extra |= extraIndexX;
        if (reads && o.addressMode == amAbsoluteY) extra |= extraIndexY;
        if (reads && o.addressMode == amZeroPageIndirectIndexed) extra |= extraIndirectY;
        if (o.addressMode == amRelative) extra |= extraBranch;
        if (o.addressMode == amZeroPageRelative) extra |= extraBitBranch;
        if (cmos && named(o, arithmetic)) extra |= extraDecimal;
        o.extra = uint8_t(extra | extraExact);
        const bool memory = o.addressMode != amImplied && o.addressMode != amImmediate &&
                            !isRegisterMode(o.addressMode);
        if (memory && named(o, readers))
            o.access = accessRead;
        else if (memory && named(o, stores))
            o.access = accessStore;
        else if (memory && (named(o, modifiers) || std::strncmp(o.name, "RMB", 3) == 0 ||
                            std::strncmp(o.name, "SMB", 3) == 0))
            o.access = accessModify;
    }
    // BIT abs takes 4 cycles, JMP (abs) 5 on the NMOS part and 6 on the 65C02, BRA 2 and
    // the branch's cycles, BBR and BBS 5 and theirs.
    e[0x2C].cycles = 4;
    e[0x6C].cycles = cmos ? 6 : 5;
    if (cmos) {
        e[0x80].cycles = 2;
        for (int code = 0x0F; code < 0x100; code += 0x10) e[size_t(code)].cycles = 5;
    }
    return e;
}

namespace {

// The cycles the instruction adds to op.cycles after its first access beyond its bytes.
int extraCyclesAfter(const State& s, const uint8_t* line, const opcode& op, uint16_t pc) {
    const unsigned extra = op.extra;
    int n = 0;
    if ((extra & extraDecimal) && s.reg.getFlag(flagD)) n++;
    if ((extra & extraBranch) && branchTaken(line[0], s.reg.getP())) {
        const uint16_t next = uint16_t(pc + 2);
        n += taken(next, uint16_t(next + int8_t(line[1])));
    }
    if (extra & extraBitBranch) {
        const int bit = (line[0] >> 4) & 7;
        const bool set = ((zeroPageByte(s.mem, line[1]) >> bit) & 1) != 0;
        if (set == ((line[0] & 0x80) != 0)) {
            const uint16_t next = uint16_t(pc + 3);
            n += taken(next, uint16_t(next + int8_t(line[2])));
        }
    }
    return n;
}

}  // namespace

uint16_t exactInstruction(State& s, const uint8_t* line, const opcode& op, uint16_t pc) {
    const uint64_t start = s.cycles;
    const bool cmos = s.cmos;
    const int mode = op.addressMode;
    // The indexed address, and the one the chip reads before it has carried into the high
    // byte.
    const bool indexed =
        mode == amAbsoluteX || mode == amAbsoluteY || mode == amZeroPageIndirectIndexed;
    uint16_t base = 0, address = 0;
    if (mode == amAbsoluteX || mode == amAbsoluteY) {
        base = getWordInLine(line);
        address = uint16_t(base + (mode == amAbsoluteX ? s.reg.getX() : s.reg.getY()));
    } else if (mode == amZeroPageIndirectIndexed) {
        base =
            uint16_t(zeroPageByte(s.mem, uint8_t(line[1] + 1)) << 8 | zeroPageByte(s.mem, line[1]));
        address = uint16_t(base + s.reg.getY());
    }
    const bool crosses = indexed && ((base ^ address) & 0xff00) != 0;
    const uint16_t unfixed = uint16_t((base & 0xff00) | (address & 0xff));
    const int cross = crosses && (op.extra & (extraIndexX | extraIndexY | extraIndirectY)) ? 1 : 0;
    const int after = extraCyclesAfter(s, line, op, pc);
    // The cycle of the first access beyond the instruction's bytes, and whether the chip reads
    // an address before it.
    // Others (the stack's, CLI, SEI and PLP, which keep I for the poll at the end of the
    // instruction) see the count at its start.
    int at = op.access == accessOther ? 0 : op.cycles - 1;
    bool dummy = false;
    uint16_t dummyAddress = cmos ? uint16_t(pc + op.bytes - 1) : unfixed;
    switch (op.access) {
        case accessRead:
            at += cross;
            dummy = crosses;
            break;
        case accessStore:
            dummy = indexed;
            break;
        case accessModify:
            at = op.cycles + cross - 3;
            // The 65C02's INC and DEC of abs,X always take 7 cycles, its shifts only across a
            // page.
            dummy = indexed && (!cmos || op.cycles == 7 || crosses);
            break;
        default:
            if (line[0] == 0x00) at = 5;    // BRK: the vector
            if (line[0] == 0x6C) at = 3;    // JMP (abs): the pointer
            if (cmos && line[0] == 0x7C) {  // JMP (abs,X)
                at = 4;
                dummy = true;
                dummyAddress = uint16_t(pc + 1);
            }
            break;
    }
    if (dummy) {
        s.cycles = start + uint64_t(at - 1);
        s.mem->read(dummyAddress);
    }
    s.cycles = start + uint64_t(at);
    const uint16_t next = op.action(s, line, pc);
    // The 65C02's decimal cycle reads the operand again.
    if ((op.extra & extraDecimal) && op.access == accessRead && s.reg.getFlag(flagD)) {
        s.cycles = start + uint64_t(at + 1);
        s.mem->read(resolveAddress(s, line, op));
    }
    // The 65C02 reads the pointer's high byte of JMP (abs) again.
    if (cmos && line[0] == 0x6C) {
        s.cycles = start + 5;
        s.mem->read(uint16_t(getWordInLine(line) + 1));
    }
    s.cycles = start + uint64_t(op.cycles + cross + after);
    return next;
}

template int interpreter::run<cpuModelNMOS, true, stopAtCycle>(State&, int, stopAtCycle&);
template int interpreter::run<cpuModelCMOS, true, stopAtCycle>(State&, int, stopAtCycle&);
template int interpreter::run<cpuModelNMOS, true, interpreter::noStop>(State&, int,
                                                                       interpreter::noStop&);
template int interpreter::run<cpuModelCMOS, true, interpreter::noStop>(State&, int,
                                                                       interpreter::noStop&);

const opcodeTable& opcodesNMOS6502Exact() {
    static const opcodeTable table = exactCycleTable(opcodesNMOS6502(), false);
    return table;
}

const opcodeTable& opcodesNMOS6502UndocumentedExact() {
    static const opcodeTable table = exactCycleTable(opcodesNMOS6502Undocumented(), false);
    return table;
}

const std::array<uint64_t, 256> batchStepsNMOSExact = batchSteps(opcodesNMOS6502Exact());
const std::array<uint64_t, 256> batchStepsCMOSExact =
    batchSteps(exactCycleTable(build65c02Table(), true));

void enableExactCycles(State& s) {
    if (s.exactCycles) return;
    if (s.opcodes == &opcodesNMOS6502() || s.opcodes == &opcodesNMOS6502Undocumented()) {
        s.opcodes = s.undocumented ? &opcodesNMOS6502UndocumentedExact() : &opcodesNMOS6502Exact();
    } else if (s.cmos && s.opcodes == s.ownedTable.get()) {
        s.ownedTable = std::make_shared<const opcodeTable>(exactCycleTable(*s.ownedTable, true));
        s.opcodes = s.ownedTable.get();
    } else {
        return;
    }
    s.fastTable = s.opcodes;
    s.exactCycles = true;
}
