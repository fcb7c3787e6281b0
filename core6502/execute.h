// The processor: state, memory interface, opcode records and the instruction cycle.
//
// The processor reaches memory only through Memory. For speed, a Memory may publish a
// direct page map: a page whose accesses have no side effect can be read or written
// through a plain pointer; every other page goes through the virtual operations.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <type_traits>

#include "common/relaxed.h"
#include "core6502/registers.h"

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

    // Quiet reads, for one page outside the map (the I/O page): an address of that page
    // with a value in quietValues has no side effect on a read while a count reads 0, and
    // returns *value, as Peek would; the batch interpreter takes it without a call.
    // quietBusy, when set, names the place of the count's address, which its owner may set at
    // any time: while that address is null or the count above 0, and for a null value, the
    // read goes to Peek. Both are kept flat, for the keyboard poll: the value and the count
    // are each two loads away from here.
    const relaxedByte* const* quietValues = nullptr;  // 256 entries, or none
    const std::atomic<size_t>* const* quietBusy = nullptr;
    // A count's address kept here, beside the values, for a quietBusy that names it.
    const std::atomic<size_t>* quietCount = nullptr;
    uint8_t quietPage = 0;

    // The value of a quiet read at a, or -1 when the read must go through Peek. Always
    // inlined: in the 65C02's batch interpreter, the larger, the compiler made it a call, and
    // its call sites took host registers from the processor's.
    [[gnu::always_inline]] int quietValue(uint16_t a) const {
        if ((a >> 8) != quietPage || quietValues == nullptr) return -1;
        const relaxedByte* value = quietValues[a & 0xff];
        if (value == nullptr) return -1;
        if (quietBusy) {
            const std::atomic<size_t>* count = *quietBusy;
            if (count == nullptr || count->load(std::memory_order_relaxed) != 0) return -1;
        }
        return value->load();
    }

    // Quiet writes, for the same page: an address whose entry has a function is written by
    // calling it, as Poke would write it, without the processor's registers or cycle count,
    // which such a write neither reads nor changes, and it raises no interrupt line (the IIe's
    // INTCXROM switch, which its firmware writes twice on every pass of its keyboard loop).
    struct quietWrite {
        void (*fn)(void* ctx, int arg, uint8_t value) = nullptr;
        void* ctx = nullptr;
        int arg = 0;
    };
    const quietWrite* quietWrites = nullptr;  // 256 entries, or none

    // The quiet write at a, or nullptr when the write must go through Poke.
    [[gnu::always_inline]] const quietWrite* quietWriteAt(uint16_t a) const {
        if ((a >> 8) != quietPage || quietWrites == nullptr) return nullptr;
        const quietWrite* q = &quietWrites[a & 0xff];
        return q->fn ? q : nullptr;
    }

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

// The models the batch interpreter knows; cpuModelNone runs every instruction through the
// table.
enum cpuModel : int { cpuModelNone, cpuModelNMOS, cpuModelNMOSConsole, cpuModelCMOS };

// An operation compiled for one addressing mode. pc is the address of the instruction, line
// its bytes; it returns the address of the next instruction. PC travels in registers from
// one instruction to the next; State::reg holds it only between instructions.
using opAction = uint16_t (*)(State& s, const uint8_t* line, uint16_t pc);

// The action of the entries a table leaves undefined: stops the program.
uint16_t undefinedOpcodeAction(State& s, const uint8_t* line, uint16_t pc);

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

// The cycles an instruction adds to its entry's count on the chip (the tables of the exact
// timing set them; see exactCycleTable): one for an indexed read whose index carries into the
// high byte of the address, one for a taken branch and one more when it lands in another
// page, one for the 65C02's ADC and SBC in decimal mode.
enum : uint8_t {
    extraIndexX = 1,      // abs,X reads
    extraIndexY = 2,      // abs,Y reads
    extraIndirectY = 4,   // (zp),Y reads
    extraBranch = 8,      // relative branches; BRA is always taken
    extraBitBranch = 16,  // BBR and BBS
    extraDecimal = 32,
    extraExact = 64,  // every entry of those tables: the instruction runs through exactInstruction
};

// What an entry does with memory beyond its own bytes, for the chip's bus accesses.
enum : uint8_t { accessOther, accessRead, accessStore, accessModify };

struct opcode {
    const char* name = "";
    uint16_t bytes = 0;
    uint8_t extra = 0;   // extraIndexX ... extraExact
    uint8_t access = 0;  // accessOther ... accessModify, in the tables of the chip's timing
    int cycles = 0;      // 0: undefined opcode
    int addressMode = 0;
    opAction action = undefinedOpcodeAction;
};

using opcodeTable = std::array<opcode, 256>;

// Whether the processor runs, waits for an interrupt (the 65C02's WAI) or is stopped until
// a reset (the 65C02's STP).
enum : uint8_t { haltNone = 0, haltWaiting = 1, haltStopped = 2 };

class State {
  public:
    registers reg;
    Memory* mem = nullptr;
    uint64_t cycles = 0;
    const opcodeTable* opcodes = nullptr;
    std::shared_ptr<const opcodeTable> ownedTable;  // the 65C02's private copy
    bool trace = false;
    // Set while an interrupt line is held, an NMI is latched or the processor waits or is
    // stopped: every instruction then goes through executeInstructionSlow, which polls the
    // lines, and the batch interpreter leaves the instructions that change I to it.
    bool attention = false;
    uint8_t lineCache[3] = {};

    // The interrupt lines, driven on the emulation thread by the cards. IRQ is level
    // triggered: it is held while any source holds it (one bit a source, so that several
    // cards share the line) and taken before an instruction while I is clear. NMI is edge
    // triggered: the first source to pull it latches one interrupt, taken before the next
    // instruction. Taking either costs 7 cycles, pushes PC and P with B clear, sets I (the
    // 65C02 also clears D) and jumps through $FFFE or $FFFA.
    void setIrq(uint32_t sources, bool held);
    void setNmi(uint32_t sources, bool held);
    // NMI pulled and released at once by a source of its own.
    void pulseNmi();
    uint32_t irqLines = 0;
    uint32_t nmiLines = 0;
    bool nmiLatched = false;
    // A line raised or an NMI latched since the batch interpreter last looked, or a device
    // whose next timed event moved (endBatch): an access through Peek or Poke that sets it
    // ends the batch after the instruction.
    bool interruptRaised = false;
    // The batch ends after the instruction and returns to its caller, which asks the devices
    // for their next event again.
    void endBatch() {
        interruptRaised = true;
        batchEndRequested = true;
    }
    bool batchEndRequested = false;
    uint8_t halted = haltNone;
    // The chip polls IRQ in the last cycle of an instruction, before CLI, SEI or PLP has
    // changed I: after one of them the next poll sees I as it was before it. irqPollCycle
    // is the cycle count at the end of that instruction, irqPollMasked that I.
    uint64_t irqPollCycle = ~uint64_t(0);
    bool irqPollMasked = false;
    bool interruptClearsDecimal = false;  // the 65C02
    bool cmos = false;                    // the 65C02: its bus with the chip's timing
    // The NMOS table with the undocumented opcodes (see enableUndocumentedOpcodes).
    bool undocumented = false;
    // Every instruction costs what the chip takes (see enableExactCycles).
    bool exactCycles = false;
    // Instructions a batch cut short by a raised line left out of its count (0 or less).
    int batchCut = 0;
    void updateAttention() { attention = irqLines != 0 || nmiLatched || halted != haltNone; }
    // Whether the next step takes an interrupt, waits, or must be polled one instruction at
    // a time; false while no line is held or IRQ is masked, when batches may run.
    bool interruptDue() const {
        return halted != haltNone || nmiLatched ||
               (irqLines != 0 && (!reg.getFlag(flagI) || cycles == irqPollCycle));
    }
    // Takes an interrupt or spends a cycle waiting, when that is what this step does.
    bool interruptStep();
    void enterInterrupt(uint16_t vector);

    // Console machine variants: Reset clears the cycle count instead of adding 6, and the
    // trace is never printed.
    bool resetClearsCycles = false;
    bool traceDisabled = false;

    // The batch interpreter of this model serves the State while opcodes is fastTable.
    int fastModel = cpuModelNone;
    const opcodeTable* fastTable = nullptr;
    // Whether the batch interpreter may run the next batch: the trace is checked once a
    // batch, not once an instruction.
    bool interpreted() const { return fastModel != cpuModelNone && opcodes == fastTable && !trace; }

    // Runs one instruction. The common case, an instruction in a plain page with the trace
    // off, is inline; everything else goes through executeInstructionSlow.
    void ExecuteInstruction();
    // The same as n calls of ExecuteInstruction, with PC kept in a register between them.
    void ExecuteInstructions(int n);
    // Runs up to n instructions, stopping after one once stop holds; returns how many ran.
    // stop() may look at PC and the cycle count in State; a stop taking (pc, cycles) gets
    // them as arguments, which spares the batch interpreter storing them after every
    // instruction.
    template <class Stop>
    int ExecuteInstructionsUntil(int n, Stop stop);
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

// What an instruction of each opcode adds to the batch interpreter's counter: its cycle
// count in the low 32 bits, and 1 at bit 32.
std::array<uint64_t, 256> batchSteps(const opcodeTable& t);
// The steps of each model's table, which its interpreter reads at fixed places.
extern const std::array<uint64_t, 256> batchStepsNMOS, batchStepsNMOSConsole, batchStepsCMOS;

// The NMOS 6502 with its undocumented opcodes, as the chip runs them. enableUndocumentedOpcodes
// gives them to a State with the shared NMOS table and leaves any other (the console's, the
// 65C02) as it is.
State NewNMOS6502Undocumented(Memory* m);
void enableUndocumentedOpcodes(State& s);

// The chip's timing: the table with the chip's count for every entry and the extra cycles
// each takes (opcode::extra). enableExactCycles gives it to an NMOS or 65C02 State (with
// its undocumented opcodes if it has them); the console's processor keeps its table.
opcodeTable exactCycleTable(const opcodeTable& t, bool cmos);
const opcodeTable& opcodesNMOS6502Exact();
const opcodeTable& opcodesNMOS6502UndocumentedExact();
extern const std::array<uint64_t, 256> batchStepsNMOSExact, batchStepsCMOSExact;
void enableExactCycles(State& s);
// Runs the instruction of line at pc with the chip's timing and bus accesses: its action sees
// the cycle count of its first access beyond the instruction's bytes (a read-modify-write's
// later accesses count on from it), the chip's dummy accesses reach memory at their cycles
// (on the NMOS part the read of an indexed address before its page is fixed and the write
// of the unmodified byte; on the 65C02 the read of the instruction's last byte and the
// second read of a read-modify-write), and the count ends with the instruction's cycles.
// Returns the next PC.
uint16_t exactInstruction(State& s, const uint8_t* line, const opcode& op, uint16_t pc);

// Stops the program on an opcode whose table entry has 0 cycles.
[[noreturn, gnu::cold]] void unknownOpcode(uint8_t code);

// Whether stop holds after an instruction; see ExecuteInstructionsUntil.
template <class Stop>
inline bool stopHolds(Stop& stop, const State& s) {
    if constexpr (std::is_invocable_r_v<bool, Stop&, uint16_t, uint64_t>)
        return stop(s.reg.getPC(), s.cycles);
    else
        return stop();
}

// The instruction at pc when it lies whole in one plain page and the trace is off; returns
// the next PC, or -1 (nothing done) for the other cases.
[[gnu::always_inline]] inline int executeFast(State& s, Memory* m, const opcode* table,
                                              uint16_t pc) {
    const uint8_t* page = m->readPage[pc >> 8];
    const unsigned offset = pc & 0xff;
    if (!page || offset > 0xfd || s.trace || s.attention) [[unlikely]]
        return -1;
    // The bytes there are what PeekCode would return and reading them has no side effect,
    // so the action reads them in place. Every action reads all the bytes it needs before
    // its first write.
    const uint8_t* line = page + offset;
    const opcode& op = table[line[0]];
    if (op.extra) [[unlikely]]
        return exactInstruction(s, line, op, pc);
    const uint16_t next = op.action(s, line, pc);
    // The cycle count is read by the I/O during an instruction: it is kept in State.
    s.cycles += uint64_t(op.cycles);
    return next;
}

inline void State::ExecuteInstruction() {
    const int next = executeFast(*this, mem, opcodes->data(), reg.getPC());
    if (next < 0) [[unlikely]] {
        executeInstructionSlow();
        return;
    }
    reg.setPC(uint16_t(next));
}

#include "core6502/interpreter.h"

// The stop most callers want: once the cycle count reaches a limit. Its batch interpreter
// is compiled once, in execute.cpp, instead of in every file that runs a machine to a cycle.
struct stopAtCycle {
    uint64_t limit;
    bool operator()(uint16_t, uint64_t cycles) const { return cycles >= limit; }
};
namespace interpreter {
extern template int runBatch<stopAtCycle>(State& s, int n, stopAtCycle& stop);
// The copies of the chip's timing are compiled beside it, in exactCycles.cpp.
extern template int run<cpuModelNMOS, true, stopAtCycle>(State&, int, stopAtCycle&);
extern template int run<cpuModelCMOS, true, stopAtCycle>(State&, int, stopAtCycle&);
extern template int run<cpuModelNMOS, true, noStop>(State&, int, noStop&);
extern template int run<cpuModelCMOS, true, noStop>(State&, int, noStop&);
}

template <class Stop>
inline int State::ExecuteInstructionsUntil(int n, Stop stop) {
    if (interpreted()) return interpreter::runBatch(*this, n, stop);
    // mem and opcodes do not change while instructions run.
    Memory* const m = mem;
    const opcode* const table = opcodes->data();
    uint16_t pc = reg.getPC();
    int i = 0;
    while (i < n) {
        const int next = executeFast(*this, m, table, pc);
        if (next < 0) [[unlikely]] {
            executeInstructionSlow();
            pc = reg.getPC();
        } else {
            pc = uint16_t(next);
            // Only stored: the next instruction takes PC from the register, not from here.
            reg.setPC(pc);
        }
        i++;
        if (stopHolds(stop, *this)) break;
    }
    return i;
}
