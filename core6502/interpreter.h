// The batch interpreter: one function runs a whole batch of instructions with the
// registers in local variables and every operation of the model inlined into one switch,
// so an instruction costs one table jump and, unless it reads the I/O page or a slot ROM,
// no call.
//
// The opcode tables stay the reference: the interpreter serves only a State whose table is
// the one its model was built with and whose trace is off, and takes its cycle counts from
// that table. Reads of a page without direct access go through Peek in place, but for the
// Memory's quiet reads (the keyboard poll), which are taken without a call, and for page zero
// and the stack, which are RAM and only ever read directly; an instruction
// that straddles a page, lies in a page without direct access or writes to one goes through
// State::ExecuteInstruction, and so do all the instructions of any other
// State. N and Z share one value, mostly the byte they were last taken from, C and V apart;
// P is put together only when it is pushed or the batch ends.
//
// Every value live from one operation to the next wants a host register, and x86-64 has
// fifteen: the helpers are macros (a lambda's closure kept the registers it captured in
// memory), each operation adds its own step from a table at a fixed address, the opcode is
// not kept once it has been dispatched, and the cycle count's base stays in State.
#pragma once

#include <bit>
#include <concepts>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "core6502/alu.h"
#include "core6502/execute.h"

namespace interpreter {

// The stop condition of ExecuteInstructions: none.
struct noStop {
    bool operator()() const { return false; }
};

// A stop that looks at PCs by page: instead of being asked after every instruction, it
// sees the fetches that look at the page map (enterCode: after a jump, a taken branch, a
// return, a step into another page), with the count of the instructions this run of the
// interpreter has run before the one at pc, and answers stopRun, stopHere (the batch stops
// before that instruction) or stopStep (its page is run instruction by instruction, through
// the table, with the stop asked after each as stopHolds does). Within a page it answered
// stopRun for, the instructions run unchecked. stepsThrough answers, for the first
// instruction of a run, whether its page is one of those run instruction by instruction,
// and ran is told how many instructions each run of the interpreter ran.
enum : int { stopRun, stopHere, stopStep };
template <class Stop>
concept stopsByPage = requires(Stop& stop, uint16_t pc, uint32_t count) {
    { stop.enterCode(pc, count) } -> std::same_as<int>;
    { stop.stepsThrough(pc) } -> std::same_as<bool>;
    stop.ran(int(count));
};

// Why a run of the interpreter ended.
enum class runEnd { limit, stopped, slow };

// State as it is before the instruction, for an access made through Peek or Poke in the
// middle of a batch, as the soft switches see it from the slow path (a switch may move the
// cycle count, which the batch takes back).
[[gnu::always_inline]] inline void setStateBefore(State& s, uint16_t pc, uint8_t a, uint8_t x,
                                                  uint8_t y, uint8_t sp, uint8_t p,
                                                  uint64_t cycles) {
    s.reg.setPC(pc);
    s.reg.setA(a);
    s.reg.setX(x);
    s.reg.setY(y);
    s.reg.setSP(sp);
    s.reg.setP(p);
    s.cycles = cycles;
}

// The little-endian word at p, in one load where the host is little-endian.
[[gnu::always_inline]] inline uint16_t loadWord(const uint8_t* p) {
    if constexpr (std::endian::native == std::endian::little) {
        uint16_t w;
        std::memcpy(&w, p, 2);
        return w;
    } else {
        return uint16_t(p[1] << 8 | p[0]);
    }
}

// A read outside the direct page map. The registers come by value so that the batch keeps
// its own in machine registers.
[[gnu::noinline, gnu::cold]] inline uint8_t ioRead(State& s, uint16_t address, uint16_t pc,
                                                   uint8_t a, uint8_t x, uint8_t y, uint8_t sp,
                                                   uint8_t p, uint64_t cycles) {
    setStateBefore(s, pc, a, x, y, sp, p, cycles);
    return s.mem->Peek(address);
}

// A write outside the direct page map (a soft switch of the I/O page, a card's page, ROM),
// made in place as ioRead makes a read: its instruction has no access after it.
[[gnu::noinline, gnu::cold]] inline void ioWrite(State& s, uint16_t address, uint8_t value,
                                                 uint16_t pc, uint8_t a, uint8_t x, uint8_t y,
                                                 uint8_t sp, uint8_t p, uint64_t cycles) {
    setStateBefore(s, pc, a, x, y, sp, p, cycles);
    s.mem->Poke(address, value);
}

// A read through Peek or a write through Poke raised an interrupt line: the batch ends after
// this instruction, so that the run loop polls the lines before the next. The instructions
// left are counted as run, so that the count's carry ends the batch; batchCut takes them back.
[[gnu::cold]] inline uint64_t cutBatch(State& s, uint64_t counter) {
    const uint32_t left = uint32_t(counter >> 32);
    if (left == 0xffffffff) return counter;  // the last instruction already, or cut before
    s.batchCut = int32_t(left) + 1;
    return counter | uint64_t(0xffffffff) << 32;
}

// Runs instructions until n have run, stop() holds or an instruction needs the slow path;
// that instruction is left undone, with State as it was before it. Nothing here calls a
// function but the cold read through Peek, which takes the registers by value: none of them
// is kept in memory for it.
//
// Global common subexpression elimination merges the fetches that end every operation back
// into one jump, which the host predicts worse: it is off here (about 10% on bench_cpu).
// Scheduling before register allocation, minding register pressure, keeps the copies of the
// models alike: without it the 65C02's ran the //e's keyboard poll loop (INC, BNE,
// LDA $C000, BPL) at 0.80 of the NMOS copy's speed; with it, at the same speed (bench_cpu
// gains 0-9%). The simple block ordering keeps the operations in the order they are written
// in, the most run first: the forty that the Applesoft interpreter runs most then lie in 7 KB
// of the NMOS copy and 9 KB of the 65C02's, where the default ordering spread them over 18
// and 24 KB. The sanitizer builds, which exist to run the tests, skip the scheduling: it
// lengthens their slowest compile.
#ifdef VANTOR_SANITIZED
#define VANTOR_INTERPRETER_PASSES gnu::optimize("no-gcse")
#else
#define VANTOR_INTERPRETER_PASSES \
    gnu::optimize("no-gcse", "schedule-insns", "sched-pressure", "reorder-blocks-algorithm=simple")
#endif
// A local variable that the compiler is to keep in the given host register, where it allows
// the hint (GCC on x86-64); it still treats it as any variable.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define VANTOR_REGISTER(type, name, reg) register type name asm(reg)
#else
#define VANTOR_REGISTER(type, name, reg) type name
#endif
template <int Model, bool Exact, class Stop>
[[gnu::noinline, VANTOR_INTERPRETER_PASSES]] int runDirect(State& s, int n, Stop& stop,
                                                           runEnd& end) {
    constexpr bool cmos = Model == cpuModelCMOS;
    constexpr bool hasStop = !std::is_same_v<Stop, noStop>;
    constexpr bool stopTakesState = std::is_invocable_r_v<bool, Stop&, uint16_t, uint64_t>;
    constexpr bool byPage = stopsByPage<Stop>;

    Memory* const m = s.mem;
    // At fixed addresses: an operation adds its step without a register for the table.
    // With the chip's timing, the operations add the extra cycles to the counter's low half.
    const std::array<uint64_t, 256>& stepOf =
        Model == cpuModelNMOS          ? (Exact ? batchStepsNMOSExact : batchStepsNMOS)
        : Model == cpuModelNMOSConsole ? batchStepsNMOSConsole
                                       : (Exact ? batchStepsCMOSExact : batchStepsCMOS);
    uint16_t pc = s.reg.getPC();
    // Left to itself, the compiler kept A, Y and the flags N and Z (nz, below) in memory,
    // for values it uses less: bench_cpu ran at 4.9 times sim65's speed and the ][+'s
    // keyboard poll at 0.85 of the speed it has with them in registers.
    uint8_t x = s.reg.getX(), sp = s.reg.getSP();
    VANTOR_REGISTER(uint8_t, a, "r13") = s.reg.getA();
    VANTOR_REGISTER(uint8_t, y, "r15") = s.reg.getY();
    // C (0/1); V, I, D, B and bit 5 in pr. N and Z share nz, mostly the last result: Z
    // while its low byte is 0, N while its bit 7 or bit 8 is set. Bit 8 holds an N that does
    // not come from that byte (after BIT, TSB, TRB or a pull of P), whose low byte is then
    // one that says Z only.
    uint8_t c, pr;
    VANTOR_REGISTER(uint16_t, nz, "r12");
#define N_SET() (nz & 0x180)
#define Z_CLEAR() uint8_t(nz)
#define KEEP_N() uint16_t(N_SET() ? 0x100 : 0)
    // The cycle count and the instructions left share one register, `counter`: its low 32
    // bits are the cycles since s.cycles, which holds the count at the start of the batch or
    // of the last read through Peek; its high 32 bits count up from -n, and the add of the
    // n-th instruction carries out of them. run() keeps a batch short enough for the low
    // half.
    uint64_t counter = uint64_t(uint32_t(-n)) << 32;
    // The flag helpers are macros, not lambdas: a closure holds the addresses of the
    // registers it captures, which kept them in memory for the whole batch.
#define CYCLES_NOW() (s.cycles + uint32_t(counter))
#define SET_P(value)                                               \
    {                                                              \
        const uint8_t p_ = (value);                                \
        c = p_ & flagC;                                            \
        nz = uint16_t(((p_ & flagZ) ? 0 : 1) | (p_ & flagN) << 1); \
        pr = p_ & (flagV | flagI | flagD | flagB | flag5);         \
    }
#define GET_P() uint8_t((N_SET() ? flagN : 0) | pr | (Z_CLEAR() ? 0 : flagZ) | c)
#define SET_V(on) pr = uint8_t((pr & ~flagV) | ((on) ? flagV : 0))
    SET_P(s.reg.getP());

    // Z and N describe the binary result on the NMOS part, A on the 65C02.
#define TAKE_SUM(sum)                      \
    {                                      \
        const aluResult r_ = (sum);        \
        a = r_.result;                     \
        nz = cmos ? r_.result : r_.binary; \
        c = uint8_t(r_.carry);             \
        SET_V(r_.overflow);                \
    }
    // Binary mode in place, with a 9-bit sum: V when both inputs have the sign that the sum
    // has not. Decimal mode through the shared adder.
#define ADD_BINARY(operand)                                                     \
    {                                                                           \
        const unsigned v_ = (operand);                                          \
        const unsigned sum_ = a + v_ + c;                                       \
        pr = uint8_t((pr & ~flagV) | (((a ^ sum_) & (v_ ^ sum_) & 0x80) >> 1)); \
        c = uint8_t(sum_ >> 8);                                                 \
        a = uint8_t(sum_);                                                      \
        nz = a;                                                                 \
    }
    // SBC is a - v - (1 - c), that is a + (v ^ $FF) + c: the carry is the 6502's "no borrow".
    // The 65C02 takes a cycle more in decimal mode.
#define ADD(operand, decimalAdder, flip)            \
    {                                               \
        const uint8_t o_ = (operand);               \
        if (pr & flagD) [[unlikely]] {              \
            if constexpr (Exact && cmos) counter++; \
            TAKE_SUM(decimalAdder(a, o_, c, true))  \
        } else {                                    \
            ADD_BINARY(uint8_t(o_ ^ (flip)))        \
        }                                           \
    }
#define ADC(operand) ADD(operand, addWithCarry, 0)
#define SBC(operand) ADD(operand, subtractWithBorrow, 0xff)
#define COMPARE(reg, operand)         \
    {                                 \
        const uint8_t r_ = (reg);     \
        const uint8_t o_ = (operand); \
        nz = uint8_t(r_ - o_);        \
        c = r_ >= o_;                 \
    }
#define TEST_BITS(operand)                           \
    {                                                \
        const uint8_t o_ = (operand);                \
        nz = uint16_t((o_ & a) | (o_ & flagN) << 1); \
        SET_V(o_& flagV);                            \
    }
    // The shifts and the increments return the new value.
#define ASL(value)                            \
    ({                                        \
        const uint8_t u_ = (value);           \
        c = u_ >> 7;                          \
        const uint8_t ru_ = uint8_t(u_ << 1); \
        nz = ru_;                             \
        ru_;                                  \
    })
#define ROL(value)                                \
    ({                                            \
        const uint8_t u_ = (value);               \
        const uint8_t ru_ = uint8_t(u_ << 1 | c); \
        c = u_ >> 7;                              \
        nz = ru_;                                 \
        ru_;                                      \
    })
#define LSR(value)                            \
    ({                                        \
        const uint8_t u_ = (value);           \
        c = u_ & 1;                           \
        const uint8_t ru_ = uint8_t(u_ >> 1); \
        nz = ru_;                             \
        ru_;                                  \
    })
#define ROR(value)                                     \
    ({                                                 \
        const uint8_t u_ = (value);                    \
        const uint8_t ru_ = uint8_t(u_ >> 1 | c << 7); \
        c = u_ & 1;                                    \
        nz = ru_;                                      \
        ru_;                                           \
    })
#define INC(value)                               \
    ({                                           \
        const uint8_t i_ = uint8_t((value) + 1); \
        nz = i_;                                 \
        i_;                                      \
    })
#define DEC(value)                             \
    ({                                         \
        const uint8_t i_ = uint8_t((value)-1); \
        nz = i_;                               \
        i_;                                    \
    })
#define TSB(value)                                  \
    ({                                              \
        const uint8_t u_ = (value);                 \
        nz = uint16_t((u_ & a ? 1 : 0) | KEEP_N()); \
        uint8_t(u_ | a);                            \
    })
#define TRB(value)                                  \
    ({                                              \
        const uint8_t u_ = (value);                 \
        nz = uint16_t((u_ & a ? 1 : 0) | KEEP_N()); \
        uint8_t(u_ & ~a);                           \
    })

    // With the chip's timing a soft switch sees the cycle of its access: an instruction's read
    // or write through Peek or Poke is its last cycle (counted from the count with the page
    // crossing, before the 65C02's decimal cycle). The instructions whose pointers or vectors
    // are read elsewhere are left to the table's action.
#define ACCESS_CYCLE (Exact ? uint32_t(stepOf[line[0]]) - 1 : 0u)
    // Reads of a page without direct access (the I/O page, slot ROMs) are quiet reads or go
    // through Peek in place; any other access outside the direct page map leaves the instruction to
    // the slow path, and so do reads of page zero and of the stack when those are not direct:
    // every call site is one more place where the registers must survive a call, and those
    // pages are RAM. An instruction changes no register before its last access that may leave or
    // read through Peek, and makes no write before its last read.
#define RD(address)                                                                     \
    ({                                                                                  \
        const uint16_t ad_ = (address);                                                 \
        const uint8_t* p_ = m->readPage[ad_ >> 8];                                      \
        uint8_t v_;                                                                     \
        if (p_) [[likely]] {                                                            \
            v_ = p_[ad_ & 0xff];                                                        \
        } else if (const int q_ = m->quietValue(ad_); q_ >= 0) {                        \
            v_ = uint8_t(q_);                                                           \
        } else {                                                                        \
            v_ = ioRead(s, ad_, pc, a, x, y, sp, GET_P(), CYCLES_NOW() + ACCESS_CYCLE); \
            if constexpr (Exact) s.cycles -= ACCESS_CYCLE;                              \
            counter &= ~uint64_t(0xffffffff);                                           \
            RECHECK_CODE_PAGE                                                           \
        }                                                                               \
        v_;                                                                             \
    })
    // A write is an instruction's last access: outside the direct pages it is made through
    // Poke in place, as a read through Peek is, or as the Memory's quiet write (the IIe's
    // firmware switches INTCXROM with a store on every pass of its keyboard loop). The call
    // is made at one place, which comes back to the write's own label, so that no operation
    // keeps registers for it.
#define WR_LABEL_(n) writtenElsewhere##n
#define WR_LABEL(n) WR_LABEL_(n)
#define WR_AT(address, value, n)              \
    {                                         \
        const uint16_t ad_ = (address);       \
        const uint8_t v_ = (value);           \
        uint8_t* p_ = m->writePage[ad_ >> 8]; \
        if (!p_) [[unlikely]] {               \
            writeAddress = ad_;               \
            writeValue = v_;                  \
            writeBack = &&WR_LABEL(n);        \
            goto writeElsewhere;              \
        }                                     \
        storeShared(p_ + (ad_ & 0xff), v_);   \
        WR_LABEL(n) :;                        \
    }
#define WR(address, value) WR_AT(address, value, __COUNTER__)
    // The stack is RAM on every machine: a push outside the map leaves the instruction.
#define WR_STACK(address, value)                 \
    {                                            \
        const uint16_t ad_ = (address);          \
        uint8_t* p_ = m->writePage[ad_ >> 8];    \
        if (!p_) [[unlikely]]                    \
            goto slow;                           \
        storeShared(p_ + (ad_ & 0xff), (value)); \
    }
    // A read of page zero or of the stack: the page is direct, or the instruction is left.
#define RD_RAM(page, offset)                   \
    ({                                         \
        const uint8_t* r_ = m->readPage[page]; \
        if (!r_) [[unlikely]]                  \
            goto slow;                         \
        r_[uint8_t(offset)];                   \
    })
#define RDZ(q) RD_RAM(0, q)
    // $00FF wraps to $0000 inside page zero.
#define ZPWORD(q)                                                         \
    ({                                                                    \
        const uint8_t q_ = (q);                                           \
        const uint8_t* z_ = m->readPage[0];                               \
        if (!z_) [[unlikely]]                                             \
            goto slow;                                                    \
        q_ != 0xff ? loadWord(z_ + q_) : uint16_t(z_[0] << 8 | z_[0xff]); \
    })
    // No page wrap: a pointer at $xxFF takes its high byte from $(xx+1)00.
#define WORD(q)                                                                          \
    ({                                                                                   \
        const uint16_t w_ = (q);                                                         \
        if constexpr (Exact) {                                                           \
            if (!m->readPage[w_ >> 8] || !m->readPage[uint16_t(w_ + 1) >> 8]) goto slow; \
        }                                                                                \
        const uint8_t lo_ = RD(w_);                                                      \
        uint16_t(RD(uint16_t(w_ + 1)) << 8 | lo_);                                       \
    })
#define STACK_READ(k) RD_RAM(1, sp + (k))
    // JSR's and BRK's two bytes, high byte first.
#define PUSH_WORD(value)                                 \
    {                                                    \
        const uint16_t w_ = (value);                     \
        uint8_t* st_ = m->writePage[1];                  \
        if (!st_) [[unlikely]]                           \
            goto slow;                                   \
        storeShared(st_ + sp, uint8_t(w_ >> 8));         \
        storeShared(st_ + uint8_t(sp - 1), uint8_t(w_)); \
        sp = uint8_t(sp - 2);                            \
    }
#define PUSH(value)                              \
    {                                            \
        WR_STACK(uint16_t(0x100 | sp), (value)); \
        sp--;                                    \
    }
    // While a line is held, the instructions that change I (CLI, SEI, PLP, RTI) are the
    // table's, which keeps I for the next poll, and the run loop polls after them.
#define LEAVE_IF_LINES_HELD       \
    if (s.attention) [[unlikely]] \
        goto slow;
    // With the undocumented opcodes, $02 is a JAM and $C2 a two-byte NOP: the table's.
#define LEAVE_IF_UNDOCUMENTED              \
    if constexpr (Model == cpuModelNMOS) { \
        if (s.undocumented) [[unlikely]]   \
            goto slow;                     \
    }
#define B1 line[1]
#define ZP line[1]
#define ABS uint16_t(line[2] << 8 | line[1])
#define ZPX uint8_t(line[1] + x)
#define ZPY uint8_t(line[1] + y)
#define ABSX uint16_t(ABS + x)
#define ABSY uint16_t(ABS + y)
#define IZX ZPWORD(uint8_t(line[1] + x))
#define IZY uint16_t(ZPWORD(line[1]) + y)
#define ZPI ZPWORD(line[1])
    // The addresses of the indexed reads, which take a cycle more with the chip's timing when
    // the index carries into the high byte.
#define CROSSING(low, index) \
    if constexpr (Exact) counter += uint32_t(((low)&0xff) + (index)) >> 8;
    // The NMOS part reads the address before the carry has reached its high byte, which
    // must then be in a direct page: a soft switch there sees the read through the table.
#define DUMMY_READ(page, crosses)                         \
    if constexpr (Exact && !cmos) {                       \
        if ((crosses) && !m->readPage[page]) [[unlikely]] \
            goto slow;                                    \
    }
#define ABSX_READ                                         \
    ({                                                    \
        DUMMY_READ(line[2], uint32_t(line[1]) + x > 0xff) \
        CROSSING(line[1], x);                             \
        ABSX;                                             \
    })
#define ABSY_READ                                         \
    ({                                                    \
        DUMMY_READ(line[2], uint32_t(line[1]) + y > 0xff) \
        CROSSING(line[1], y);                             \
        ABSY;                                             \
    })
#define IZY_READ                                                  \
    ({                                                            \
        const uint16_t base_ = ZPWORD(line[1]);                   \
        DUMMY_READ(base_ >> 8, uint32_t(base_ & 0xff) + y > 0xff) \
        CROSSING(base_, y);                                       \
        uint16_t(base_ + y);                                      \
    })
    // An indexed store reads the address first, crossing or not.
#define ABSX_STORE                \
    ({                            \
        DUMMY_READ(line[2], true) \
        ABSX;                     \
    })
#define ABSY_STORE                \
    ({                            \
        DUMMY_READ(line[2], true) \
        ABSY;                     \
    })
#define IZY_STORE                               \
    ({                                          \
        const uint16_t base_ = ZPWORD(line[1]); \
        DUMMY_READ(base_ >> 8, true)            \
        uint16_t(base_ + y);                    \
    })
    // The 65C02's shifts of abs,X take the cycle too, counted once the page map has let them
    // run here.
#define SHIFT_CROSSING        \
    if constexpr (cmos) {     \
        CROSSING(line[1], x); \
    }
    // A branch of `length` bytes; taken, it costs a cycle more with the chip's timing, and
    // another when it lands in another page: the high bytes of two addresses less than a page
    // apart differ, if at all, in bit 0. Not taken, it is a step; taken, a jump.
#define BRANCH(taken, length, offset, op)                                         \
    {                                                                             \
        if (taken) {                                                              \
            const uint16_t from_ = uint16_t(pc + (length));                       \
            const uint16_t to_ = uint16_t(from_ + int8_t(offset));                \
            if constexpr (Exact) counter += 1 + (uint32_t(to_ ^ from_) >> 8 & 1); \
            pc = to_;                                                             \
            NEXT(op)                                                              \
        }                                                                         \
        STEP(length, op)                                                          \
    }
    // Read-modify-write: both pages direct, or nothing done here.
#define MODIFY(address, f)                         \
    {                                              \
        const uint16_t ea_ = (address);            \
        const uint8_t* r_ = m->readPage[ea_ >> 8]; \
        uint8_t* w_ = m->writePage[ea_ >> 8];      \
        if (!r_ || !w_) [[unlikely]]               \
            goto slow;                             \
        const uint8_t t_ = r_[ea_ & 0xff];         \
        storeShared(w_ + (ea_ & 0xff), f(t_));     \
    }
#define LOAD(r, value)              \
    {                               \
        const uint8_t v_ = (value); \
        r = v_;                     \
        nz = v_;                    \
    }
#define ORA(value) LOAD(a, uint8_t(a | (value)))
#define AND(value) LOAD(a, uint8_t(a&(value)))
#define EOR(value) LOAD(a, uint8_t(a ^ (value)))
#define LDA(value) LOAD(a, value)
#define CMP(value) COMPARE(a, value)
    // Each operation ends with its own fetch and jump to the next, which the host's branch
    // predictor can tell apart. `line` walks through the code page's buffer, and the page
    // map is looked at again only where what the code page maps to may have changed: after
    // a jump, a taken branch or a return (NEXT), after a step out of the page or onto its
    // last two bytes (STEP, which knows its length), and after an access through Peek or
    // Poke, which may switch banks (RECHECK_CODE_PAGE). A write into the code page's own
    // memory goes to that buffer itself, which the next fetch reads.
    //
    // There the buffer of the code page kept in memory, which the page map only confirms,
    // gives the next instruction's bytes: they wait for the PC alone and not for a load
    // indexed by it, and a taken branch in the page waits for one load, its offset, where it
    // would wait for two (Applesoft's keyboard poll, two taken branches in five instructions,
    // ran at 0.75 of the speed). Being volatile keeps the kept buffer out of the registers
    // the operations want; the comparison is made in asm so that the compiler, which would
    // know the two pointers equal after it, does not take the one just loaded for the kept
    // one.
#if defined(__x86_64__)
#define CODE_PAGE_MOVED(moved, page, kept) \
    asm("cmp %1, %2" : "=@ccne"(moved) : "r"(page), "r"(kept) : "cc")
#else
#define CODE_PAGE_MOVED(moved, page, kept) moved = (page) != (kept)
#endif
#define FETCH_CHECKED                                \
    {                                                \
        const uint8_t* page_ = m->readPage[pc >> 8]; \
        const uint8_t* kept_ = codePage;             \
        bool moved_;                                 \
        CODE_PAGE_MOVED(moved_, page_, kept_);       \
        if (moved_) [[unlikely]] {                   \
            if (!page_) goto slow;                   \
            codePage = kept_ = page_;                \
        }                                            \
        ENTER_CODE                                   \
        const uint32_t offset_ = uint8_t(pc);        \
        if (offset_ > 0xfd) [[unlikely]]             \
            goto fetchElsewhere;                     \
        line = kept_ + offset_;                      \
        goto* labels[line[0]];                       \
    }
    // A stop that looks at PCs by page (see stopsByPage) sees each fetch that looks at the
    // page map, with the count of the instructions run before; the others, every instruction.
#define ENTER_CODE                                                                              \
    if constexpr (byPage) {                                                                     \
        const int e_ = pageStop->enterCode(pc, uint32_t(n + int32_t(uint32_t(counter >> 32)))); \
        if (e_ != stopRun) [[unlikely]] {                                                       \
            if (e_ == stopHere) {                                                               \
                end = runEnd::stopped;                                                          \
                goto done;                                                                      \
            }                                                                                   \
            goto slow;                                                                          \
        }                                                                                       \
    }
#define COUNT(op)                                                               \
    {                                                                           \
        if (__builtin_add_overflow(counter, stepOf[op], &counter)) [[unlikely]] \
            goto lastOrRecheck;                                                 \
        ASK_STOP                                                                \
    }
    // The stop, asked after every instruction unless it looks by page; after the batch's
    // last instruction, at lastOrRecheck.
#define ASK_STOP                           \
    if constexpr (byPage) {                \
    } else if constexpr (stopTakesState) { \
        if (stop(pc, CYCLES_NOW())) {      \
            end = runEnd::stopped;         \
            goto done;                     \
        }                                  \
    } else if constexpr (hasStop) {        \
        s.reg.setPC(pc);                   \
        s.cycles = CYCLES_NOW();           \
        counter &= ~uint64_t(0xffffffff);  \
        if (stop()) {                      \
            end = runEnd::stopped;         \
            goto done;                     \
        }                                  \
    }
    // After a jump: the page map says where the code is.
#define NEXT(op)      \
    {                 \
        COUNT(op)     \
        FETCH_CHECKED \
    }
    // After an instruction of `length` bytes that goes on to the next: the code page still
    // holds the next one, just after this one's bytes, unless this one ends in its last two
    // bytes or beyond (or lies across two pages, in straddling).
#define STEP(length, op)                                  \
    {                                                     \
        if (uint8_t(pc) > 0xfd - (length)) [[unlikely]] { \
            KEEP_APART(pc);                               \
            KEEP_APART(counter);                          \
            pc = uint16_t(pc + (length));                 \
            COUNT(op)                                     \
            goto fetchChecked;                            \
        }                                                 \
        pc = uint16_t(pc + (length));                     \
        COUNT(op)                                         \
        line += (length);                                 \
        goto* labels[line[0]];                            \
    }
    // An empty asm that the compiler takes for one changing v: the step out of the page
    // is not the same code as the step within it, which the compiler would hoist above
    // STEP's comparison and then keep the count's carry aside, to test it after (three
    // instructions more).
#define KEEP_APART(v) asm("" : "+r"(v))
    // After an access through Peek or Poke in the middle of an instruction: a switch that
    // moved the code page has the next fetch look at the page map. The instructions left are
    // counted as run, as cutBatch does, so that the count's carry takes the next fetch to
    // lastOrRecheck, which puts them back: no operation pays for the check.
#define RECHECK_CODE_PAGE                                                                       \
    if (s.interruptRaised) [[unlikely]] {                                                       \
        counter = cutBatch(s, counter);                                                         \
    } else if (uintptr_t(m->readPage[pc >> 8]) + uint8_t(pc) != uintptr_t(line)) [[unlikely]] { \
        const uint32_t left_ = uint32_t(counter >> 32);                                         \
        if (left_ != 0xffffffff) {                                                              \
            heldLeft = left_ + 1;                                                               \
            counter |= uint64_t(0xffffffff) << 32;                                              \
        }                                                                                       \
    }

    // Undefined opcodes go to the slow path, which stops the program, and so do the NMOS
    // part's undocumented ones and the 65C02's WAI and STP, which the tables run.
    static const void* const labels[256] = {
        &&op00,
        &&op01,
        Model != cpuModelNMOSConsole ? &&op02 : &&slow,
        cmos ? &&nop1 : &&slow,
        cmos ? &&op04 : &&slow,
        &&op05,
        &&op06,
        cmos ? &&rmb0 : &&slow,
        &&op08,
        &&op09,
        &&op0A,
        cmos ? &&nop1 : &&slow,
        cmos ? &&op0C : &&slow,
        &&op0D,
        &&op0E,
        cmos ? &&bbr0 : &&slow,
        &&op10,
        &&op11,
        cmos ? &&op12 : &&slow,
        cmos ? &&nop1 : &&slow,
        cmos ? &&op14 : &&slow,
        &&op15,
        &&op16,
        cmos ? &&rmb1 : &&slow,
        &&op18,
        &&op19,
        Model != cpuModelNMOSConsole ? &&op1A : &&slow,
        cmos ? &&nop1 : &&slow,
        cmos ? &&op1C : &&slow,
        &&op1D,
        &&op1E,
        cmos ? &&bbr1 : &&slow,
        &&op20,
        &&op21,
        cmos ? &&nop2 : &&slow,
        cmos ? &&nop1 : &&slow,
        &&op24,
        &&op25,
        &&op26,
        cmos ? &&rmb2 : &&slow,
        &&op28,
        &&op29,
        &&op2A,
        cmos ? &&nop1 : &&slow,
        &&op2C,
        &&op2D,
        &&op2E,
        cmos ? &&bbr2 : &&slow,
        &&op30,
        &&op31,
        cmos ? &&op32 : &&slow,
        cmos ? &&nop1 : &&slow,
        cmos ? &&op34 : &&slow,
        &&op35,
        &&op36,
        cmos ? &&rmb3 : &&slow,
        &&op38,
        &&op39,
        cmos ? &&op3A : &&slow,
        cmos ? &&nop1 : &&slow,
        cmos ? &&op3C : &&slow,
        &&op3D,
        &&op3E,
        cmos ? &&bbr3 : &&slow,
        &&op40,
        &&op41,
        cmos ? &&nop2 : &&slow,
        cmos ? &&nop1 : &&slow,
        cmos ? &&nop2 : &&slow,
        &&op45,
        &&op46,
        cmos ? &&rmb4 : &&slow,
        &&op48,
        &&op49,
        &&op4A,
        cmos ? &&nop1 : &&slow,
        &&op4C,
        &&op4D,
        &&op4E,
        cmos ? &&bbr4 : &&slow,
        &&op50,
        &&op51,
        cmos ? &&op52 : &&slow,
        cmos ? &&nop1 : &&slow,
        cmos ? &&nop2 : &&slow,
        &&op55,
        &&op56,
        cmos ? &&rmb5 : &&slow,
        &&op58,
        &&op59,
        cmos ? &&op5A : &&slow,
        cmos ? &&nop1 : &&slow,
        cmos ? &&nop3 : &&slow,
        &&op5D,
        &&op5E,
        cmos ? &&bbr5 : &&slow,
        &&op60,
        &&op61,
        cmos ? &&nop2 : &&slow,
        cmos ? &&nop1 : &&slow,
        cmos ? &&op64 : &&slow,
        &&op65,
        &&op66,
        cmos ? &&rmb6 : &&slow,
        &&op68,
        &&op69,
        &&op6A,
        cmos ? &&nop1 : &&slow,
        &&op6C,
        &&op6D,
        &&op6E,
        cmos ? &&bbr6 : &&slow,
        &&op70,
        &&op71,
        cmos ? &&op72 : &&slow,
        cmos ? &&nop1 : &&slow,
        cmos ? &&op74 : &&slow,
        &&op75,
        &&op76,
        cmos ? &&rmb7 : &&slow,
        &&op78,
        &&op79,
        cmos ? &&op7A : &&slow,
        cmos ? &&nop1 : &&slow,
        cmos ? &&op7C : &&slow,
        &&op7D,
        &&op7E,
        cmos ? &&bbr7 : &&slow,
        cmos ? &&op80 : &&slow,
        &&op81,
        cmos ? &&nop2 : &&slow,
        cmos ? &&nop1 : &&slow,
        &&op84,
        &&op85,
        &&op86,
        cmos ? &&smb0 : &&slow,
        &&op88,
        cmos ? &&op89 : &&slow,
        &&op8A,
        cmos ? &&nop1 : &&slow,
        &&op8C,
        &&op8D,
        &&op8E,
        cmos ? &&bbs0 : &&slow,
        &&op90,
        &&op91,
        cmos ? &&op92 : &&slow,
        cmos ? &&nop1 : &&slow,
        &&op94,
        &&op95,
        &&op96,
        cmos ? &&smb1 : &&slow,
        &&op98,
        &&op99,
        &&op9A,
        cmos ? &&nop1 : &&slow,
        cmos ? &&op9C : &&slow,
        &&op9D,
        cmos ? &&op9E : &&slow,
        cmos ? &&bbs1 : &&slow,
        &&opA0,
        &&opA1,
        &&opA2,
        cmos ? &&nop1 : &&slow,
        &&opA4,
        &&opA5,
        &&opA6,
        cmos ? &&smb2 : &&slow,
        &&opA8,
        &&opA9,
        &&opAA,
        cmos ? &&nop1 : &&slow,
        &&opAC,
        &&opAD,
        &&opAE,
        cmos ? &&bbs2 : &&slow,
        &&opB0,
        &&opB1,
        cmos ? &&opB2 : &&slow,
        cmos ? &&nop1 : &&slow,
        &&opB4,
        &&opB5,
        &&opB6,
        cmos ? &&smb3 : &&slow,
        &&opB8,
        &&opB9,
        &&opBA,
        cmos ? &&nop1 : &&slow,
        &&opBC,
        &&opBD,
        &&opBE,
        cmos ? &&bbs3 : &&slow,
        &&opC0,
        &&opC1,
        Model != cpuModelNMOSConsole ? &&opC2 : &&slow,
        cmos ? &&nop1 : &&slow,
        &&opC4,
        &&opC5,
        &&opC6,
        cmos ? &&smb4 : &&slow,
        &&opC8,
        &&opC9,
        &&opCA,
        &&slow,
        &&opCC,
        &&opCD,
        &&opCE,
        cmos ? &&bbs4 : &&slow,
        &&opD0,
        &&opD1,
        cmos ? &&opD2 : &&slow,
        cmos ? &&nop1 : &&slow,
        cmos ? &&nop2 : &&slow,
        &&opD5,
        &&opD6,
        cmos ? &&smb5 : &&slow,
        &&opD8,
        &&opD9,
        cmos ? &&opDA : &&slow,
        &&slow,
        cmos ? &&nop3 : &&slow,
        &&opDD,
        &&opDE,
        cmos ? &&bbs5 : &&slow,
        &&opE0,
        &&opE1,
        cmos ? &&nop2 : &&slow,
        cmos ? &&nop1 : &&slow,
        &&opE4,
        &&opE5,
        &&opE6,
        cmos ? &&smb6 : &&slow,
        &&opE8,
        &&opE9,
        &&opEA,
        cmos ? &&nop1 : &&slow,
        &&opEC,
        &&opED,
        &&opEE,
        cmos ? &&bbs6 : &&slow,
        &&opF0,
        &&opF1,
        cmos ? &&opF2 : &&slow,
        cmos ? &&nop1 : &&slow,
        cmos ? &&nop2 : &&slow,
        &&opF5,
        &&opF6,
        cmos ? &&smb7 : &&slow,
        &&opF8,
        &&opF9,
        cmos ? &&opFA : &&slow,
        cmos ? &&nop1 : &&slow,
        cmos ? &&nop3 : &&slow,
        &&opFD,
        &&opFE,
        cmos ? &&bbs7 : &&slow,
    };

    // The bytes of the instruction are what PeekCode would return and reading them has no
    // side effect, so the operations read them in place.
    const uint8_t* line;
    uint8_t straddling[3];
    // The write that writeElsewhere makes through Poke, and the label to go on from.
    uint16_t writeAddress = 0;
    uint8_t writeValue = 0;
    void* writeBack = nullptr;
    // A stop by page is reached through memory: a host register kept for it all along cost
    // more than the load at each fetch that asks it.
    [[maybe_unused]] Stop* volatile pageStop = &stop;
    // The instructions left (plus one) that RECHECK_CODE_PAGE took out of the count, or 0.
    uint32_t heldLeft = 0;
    // The buffer of the page the last fetch that looked at the page map found; at first one
    // that no page of the map can be, so that a page without direct access is never taken
    // for it.
    static const uint8_t noPage[1] = {};
    const uint8_t* volatile codePage = noPage;
    end = runEnd::limit;
    s.interruptRaised = false;
    s.batchCut = 0;
    if (n <= 0) goto done;
    {
        // The first instruction is where the last batch stopped: a stop by page does not
        // look at its PC, only at whether its page must run instruction by instruction.
        const uint8_t* page = m->readPage[pc >> 8];
        if (!page) goto slow;
        if constexpr (byPage) {
            if (stop.stepsThrough(pc)) goto slow;
        }
        codePage = page;
        if (uint8_t(pc) > 0xfd) goto fetchElsewhere;
        line = page + uint8_t(pc);
        goto* labels[line[0]];
    }

    // A step out of the code page or onto its last two bytes.
fetchChecked:
    FETCH_CHECKED

    // The count's carry: the batch's last instruction, or one whose access through Peek or
    // Poke moved the code page (RECHECK_CODE_PAGE), which goes on unless it raised a line.
lastOrRecheck:
    ASK_STOP
    if (heldLeft == 0 || s.interruptRaised) goto done;
    counter = (counter & uint64_t(0xffffffff)) | uint64_t(heldLeft) << 32;
    heldLeft = 0;
    FETCH_CHECKED

    // The one place that writes through Poke: see WR_AT.
writeElsewhere:
    // A quiet write needs neither the registers nor the cycle count.
    if (const Memory::quietWrite* q = m->quietWriteAt(writeAddress)) {
        q->fn(q->ctx, q->arg, writeValue);
        // A quiet switch (INTCXROM, a ROM page) may move the page the code runs in.
        RECHECK_CODE_PAGE
        goto* writeBack;
    }
    ioWrite(s, writeAddress, writeValue, pc, a, x, y, sp, GET_P(), CYCLES_NOW() + ACCESS_CYCLE);
    if constexpr (Exact) s.cycles -= ACCESS_CYCLE;
    counter &= ~uint64_t(0xffffffff);
    RECHECK_CODE_PAGE
    goto* writeBack;

    // From a fetch that looked at the page map and found the PC's page direct: an
    // instruction across two pages, both direct.
fetchElsewhere : {
    const uint8_t* page = m->readPage[pc >> 8];
    const uint8_t* following = m->readPage[uint8_t((pc >> 8) + 1)];
    if (!following) goto slow;
    const bool last = (pc & 0xff) == 0xff;
    straddling[0] = page[pc & 0xff];
    straddling[1] = last ? following[0] : page[0xff];
    straddling[2] = last ? following[1] : following[0];
    line = straddling;
    goto* labels[line[0]];
}

// The operations a program runs most come first (the Applesoft interpreter's forty, then
// other common ones), in the same order in every model's copy, so that they lie close
// together in the host's code; the rest follow in opcode order.
op85 : { WR(ZP, a) STEP(2, 0x85) }
opA5 : {
    LDA(RDZ(ZP));
    STEP(2, 0xA5)
}
opD0 : { BRANCH(Z_CLEAR(), 2, B1, 0xD0) }
op20 : {
    // The pushed word is the JSR's address plus 2. The target is read first: a JSR just
    // below the stack pointer pushes over its own operand.
    const uint16_t ret = uint16_t(pc + 2), target = ABS;
    PUSH_WORD(ret) pc = target;
    NEXT(0x20)
}
op60 : {
    const uint8_t lo = STACK_READ(1), hi = STACK_READ(2);
    sp = uint8_t(sp + 2);
    pc = uint16_t((hi << 8 | lo) + 1);
    NEXT(0x60)
}
op76 : { MODIFY(ZPX, ROR) STEP(2, 0x76) }
opC9 : {
    CMP(B1);
    STEP(2, 0xC9)
}
opF0 : { BRANCH(!Z_CLEAR(), 2, B1, 0xF0) }
op90 : { BRANCH(!c, 2, B1, 0x90) }
opB0 : { BRANCH(c, 2, B1, 0xB0) }
op84 : { WR(ZP, y) STEP(2, 0x84) }
opE9 : {
    SBC(B1);
    STEP(2, 0xE9)
}
op88 : {
    y = DEC(y);
    STEP(1, 0x88)
}
op86 : { WR(ZP, x) STEP(2, 0x86) }
opB1 : {
    LDA(RD(IZY_READ));
    STEP(2, 0xB1)
}
opAD : {
    LDA(RD(ABS));
    STEP(3, 0xAD)
}
opA0 : { LOAD(y, B1) STEP(2, 0xA0) }
op38 : {
    c = 1;
    STEP(1, 0x38)
}
op69 : {
    ADC(B1);
    STEP(2, 0x69)
}
op48 : { PUSH(a) STEP(1, 0x48) }
opA6 : { LOAD(x, RDZ(ZP)) STEP(2, 0xA6) }
opE8 : {
    x = INC(x);
    STEP(1, 0xE8)
}
op4C : {
    pc = ABS;
    NEXT(0x4C)
}
op68 : {
    const uint8_t t = STACK_READ(1);
    sp++;
    LOAD(a, t) STEP(1, 0x68)
}
opC8 : {
    y = INC(y);
    STEP(1, 0xC8)
}
opA4 : { LOAD(y, RDZ(ZP)) STEP(2, 0xA4) }
op30 : { BRANCH(N_SET(), 2, B1, 0x30) }
op24 : {
    TEST_BITS(RDZ(ZP));
    STEP(2, 0x24)
}
opE6 : { MODIFY(ZP, INC) STEP(2, 0xE6) }
op65 : {
    ADC(RDZ(ZP));
    STEP(2, 0x65)
}
opA9 : {
    LDA(B1);
    STEP(2, 0xA9)
}
opA2 : { LOAD(x, B1) STEP(2, 0xA2) }
op10 : { BRANCH(!N_SET(), 2, B1, 0x10) }
op91 : { WR(IZY_STORE, a) STEP(2, 0x91) }
op94 : { WR(ZPX, y) STEP(2, 0x94) }
opB4 : { LOAD(y, RDZ(ZPX)) STEP(2, 0xB4) }
op6A : {
    a = ROR(a);
    STEP(1, 0x6A)
}
op16 : { MODIFY(ZPX, ASL) STEP(2, 0x16) }
opD1 : {
    CMP(RD(IZY_READ));
    STEP(2, 0xD1)
}
op18 : {
    c = 0;
    STEP(1, 0x18)
}
op2C : {
    TEST_BITS(RD(ABS));
    STEP(3, 0x2C)
}
op8D : { WR(ABS, a) STEP(3, 0x8D) }
opBD : {
    LDA(RD(ABSX_READ));
    STEP(3, 0xBD)
}
op9D : { WR(ABSX_STORE, a) STEP(3, 0x9D) }
opB9 : {
    LDA(RD(ABSY_READ));
    STEP(3, 0xB9)
}
op99 : { WR(ABSY_STORE, a) STEP(3, 0x99) }
opCA : {
    x = DEC(x);
    STEP(1, 0xCA)
}
opAA : { LOAD(x, a) STEP(1, 0xAA) }
op8A : { LOAD(a, x) STEP(1, 0x8A) }
op98 : { LOAD(a, y) STEP(1, 0x98) }
opA8 : { LOAD(y, a) STEP(1, 0xA8) }
op29 : {
    AND(B1);
    STEP(2, 0x29)
}
op09 : {
    ORA(B1);
    STEP(2, 0x09)
}
op49 : {
    EOR(B1);
    STEP(2, 0x49)
}
op0A : {
    a = ASL(a);
    STEP(1, 0x0A)
}
op4A : {
    a = LSR(a);
    STEP(1, 0x4A)
}
op2A : {
    a = ROL(a);
    STEP(1, 0x2A)
}
op26 : { MODIFY(ZP, ROL) STEP(2, 0x26) }
op66 : { MODIFY(ZP, ROR) STEP(2, 0x66) }
op06 : { MODIFY(ZP, ASL) STEP(2, 0x06) }
op46 : { MODIFY(ZP, LSR) STEP(2, 0x46) }
opE0 : {
    COMPARE(x, B1);
    STEP(2, 0xE0)
}
opC0 : {
    COMPARE(y, B1);
    STEP(2, 0xC0)
}
opE4 : {
    COMPARE(x, RDZ(ZP));
    STEP(2, 0xE4)
}
opC4 : {
    COMPARE(y, RDZ(ZP));
    STEP(2, 0xC4)
}
opC5 : {
    CMP(RDZ(ZP));
    STEP(2, 0xC5)
}
opD9 : {
    CMP(RD(ABSY_READ));
    STEP(3, 0xD9)
}
opDD : {
    CMP(RD(ABSX_READ));
    STEP(3, 0xDD)
}
opCD : {
    CMP(RD(ABS));
    STEP(3, 0xCD)
}
opEE : { MODIFY(ABS, INC) STEP(3, 0xEE) }
opCE : { MODIFY(ABS, DEC) STEP(3, 0xCE) }
opC6 : { MODIFY(ZP, DEC) STEP(2, 0xC6) }
opB5 : {
    LDA(RDZ(ZPX));
    STEP(2, 0xB5)
}
op95 : { WR(ZPX, a) STEP(2, 0x95) }
opB6 : { LOAD(x, RDZ(ZPY)) STEP(2, 0xB6) }
op96 : { WR(ZPY, x) STEP(2, 0x96) }
opA1 : {
    LDA(RD(IZX));
    STEP(2, 0xA1)
}
op81 : { WR(IZX, a) STEP(2, 0x81) }
op6C : {
    pc = WORD(ABS);
    NEXT(0x6C)
}
op40 : {
    LEAVE_IF_LINES_HELD
    const uint8_t p = STACK_READ(1), lo = STACK_READ(2), hi = STACK_READ(3);
    sp = uint8_t(sp + 3);
    SET_P(p);
    pc = uint16_t(hi << 8 | lo);
    NEXT(0x40)
}
op08 : { PUSH(uint8_t(GET_P() | flagB | flag5)) STEP(1, 0x08) }
op28 : {
    LEAVE_IF_LINES_HELD
    const uint8_t t = STACK_READ(1);
    sp++;
    SET_P(t);
    STEP(1, 0x28)
}
opBA : { LOAD(x, sp) STEP(1, 0xBA) }
op9A : {
    sp = x;
    STEP(1, 0x9A)
}
opE5 : {
    SBC(RDZ(ZP));
    STEP(2, 0xE5)
}
opF5 : {
    SBC(RDZ(ZPX));
    STEP(2, 0xF5)
}
op75 : {
    ADC(RDZ(ZPX));
    STEP(2, 0x75)
}
opED : {
    SBC(RD(ABS));
    STEP(3, 0xED)
}
op6D : {
    ADC(RD(ABS));
    STEP(3, 0x6D)
}
opF9 : {
    SBC(RD(ABSY_READ));
    STEP(3, 0xF9)
}
op79 : {
    ADC(RD(ABSY_READ));
    STEP(3, 0x79)
}
opFD : {
    SBC(RD(ABSX_READ));
    STEP(3, 0xFD)
}
op7D : {
    ADC(RD(ABSX_READ));
    STEP(3, 0x7D)
}
op00 : {
    const uint16_t vector = WORD(0xfffe);
    // The return address skips the signature byte after the BRK.
    const uint16_t ret = uint16_t(pc + 2);
    PUSH_WORD(ret) PUSH(uint8_t(GET_P() | flagB | flag5)) pr |= flagI;
    if constexpr (cmos) pr &= uint8_t(~flagD);  // the 65C02 leaves decimal mode
    pc = vector;
    NEXT(0x00)
}
op01 : {
    ORA(RD(IZX));
    STEP(2, 0x01)
}
op02 : {
    LEAVE_IF_UNDOCUMENTED
    if constexpr (cmos)
        STEP(2, 0x02)
    else
        STEP(1, 0x02)
}
op04 : { MODIFY(ZP, TSB) STEP(2, 0x04) }
op05 : {
    ORA(RDZ(ZP));
    STEP(2, 0x05)
}
op0C : { MODIFY(ABS, TSB) STEP(3, 0x0C) }
op0D : {
    ORA(RD(ABS));
    STEP(3, 0x0D)
}
op0E : { MODIFY(ABS, ASL) STEP(3, 0x0E) }
op11 : {
    ORA(RD(IZY_READ));
    STEP(2, 0x11)
}
op12 : {
    ORA(RD(ZPI));
    STEP(2, 0x12)
}
op14 : { MODIFY(ZP, TRB) STEP(2, 0x14) }
op15 : {
    ORA(RDZ(ZPX));
    STEP(2, 0x15)
}
op19 : {
    ORA(RD(ABSY_READ));
    STEP(3, 0x19)
}
op1A : {
    if constexpr (cmos) a = INC(a);
    STEP(1, 0x1A)
}
op1C : { MODIFY(ABS, TRB) STEP(3, 0x1C) }
op1D : {
    ORA(RD(ABSX_READ));
    STEP(3, 0x1D)
}
op1E : { MODIFY(ABSX, ASL) SHIFT_CROSSING STEP(3, 0x1E) }
op21 : {
    AND(RD(IZX));
    STEP(2, 0x21)
}
op25 : {
    AND(RDZ(ZP));
    STEP(2, 0x25)
}
op2D : {
    AND(RD(ABS));
    STEP(3, 0x2D)
}
op2E : { MODIFY(ABS, ROL) STEP(3, 0x2E) }
op31 : {
    AND(RD(IZY_READ));
    STEP(2, 0x31)
}
op32 : {
    AND(RD(ZPI));
    STEP(2, 0x32)
}
op34 : {
    TEST_BITS(RDZ(ZPX));
    STEP(2, 0x34)
}
op35 : {
    AND(RDZ(ZPX));
    STEP(2, 0x35)
}
op36 : { MODIFY(ZPX, ROL) STEP(2, 0x36) }
op39 : {
    AND(RD(ABSY_READ));
    STEP(3, 0x39)
}
op3A : {
    a = DEC(a);
    STEP(1, 0x3A)
}
op3C : {
    TEST_BITS(RD(ABSX_READ));
    STEP(3, 0x3C)
}
op3D : {
    AND(RD(ABSX_READ));
    STEP(3, 0x3D)
}
op3E : { MODIFY(ABSX, ROL) SHIFT_CROSSING STEP(3, 0x3E) }
op41 : {
    EOR(RD(IZX));
    STEP(2, 0x41)
}
op45 : {
    EOR(RDZ(ZP));
    STEP(2, 0x45)
}
op4D : {
    EOR(RD(ABS));
    STEP(3, 0x4D)
}
op4E : { MODIFY(ABS, LSR) STEP(3, 0x4E) }
op50 : { BRANCH(!(pr & flagV), 2, B1, 0x50) }
op51 : {
    EOR(RD(IZY_READ));
    STEP(2, 0x51)
}
op52 : {
    EOR(RD(ZPI));
    STEP(2, 0x52)
}
op55 : {
    EOR(RDZ(ZPX));
    STEP(2, 0x55)
}
op56 : { MODIFY(ZPX, LSR) STEP(2, 0x56) }
op58 : {
    LEAVE_IF_LINES_HELD
    pr &= uint8_t(~flagI);
    STEP(1, 0x58)
}
op59 : {
    EOR(RD(ABSY_READ));
    STEP(3, 0x59)
}
op5A : { PUSH(y) STEP(1, 0x5A) }
op5D : {
    EOR(RD(ABSX_READ));
    STEP(3, 0x5D)
}
op5E : { MODIFY(ABSX, LSR) SHIFT_CROSSING STEP(3, 0x5E) }
op61 : {
    ADC(RD(IZX));
    STEP(2, 0x61)
}
op64 : { WR(ZP, 0) STEP(2, 0x64) }
op6E : { MODIFY(ABS, ROR) STEP(3, 0x6E) }
op70 : { BRANCH(pr & flagV, 2, B1, 0x70) }
op71 : {
    ADC(RD(IZY_READ));
    STEP(2, 0x71)
}
op72 : {
    ADC(RD(ZPI));
    STEP(2, 0x72)
}
op74 : { WR(ZPX, 0) STEP(2, 0x74) }
op78 : {
    LEAVE_IF_LINES_HELD
    pr |= flagI;
    STEP(1, 0x78)
}
op7A : {
    const uint8_t t = STACK_READ(1);
    sp++;
    LOAD(y, t) STEP(1, 0x7A)
}
op7C : {
    pc = WORD(uint16_t(ABS + x));
    NEXT(0x7C)
}
op7E : { MODIFY(ABSX, ROR) SHIFT_CROSSING STEP(3, 0x7E) }
op80 : { BRANCH(true, 2, B1, 0x80) }
op89 : {
    nz = uint16_t((B1 & a ? 1 : 0) | KEEP_N());
    STEP(2, 0x89)  // Z only
}
op8C : { WR(ABS, y) STEP(3, 0x8C) }
op8E : { WR(ABS, x) STEP(3, 0x8E) }
op92 : { WR(ZPI, a) STEP(2, 0x92) }
op9C : { WR(ABS, 0) STEP(3, 0x9C) }
op9E : { WR(ABSX, 0) STEP(3, 0x9E) }
opAC : { LOAD(y, RD(ABS)) STEP(3, 0xAC) }
opAE : { LOAD(x, RD(ABS)) STEP(3, 0xAE) }
opB2 : {
    LDA(RD(ZPI));
    STEP(2, 0xB2)
}
opB8 : {
    pr &= uint8_t(~flagV);
    STEP(1, 0xB8)
}
opBC : { LOAD(y, RD(ABSX_READ)) STEP(3, 0xBC) }
opBE : { LOAD(x, RD(ABSY_READ)) STEP(3, 0xBE) }
opC1 : {
    CMP(RD(IZX));
    STEP(2, 0xC1)
}
opC2 : {
    LEAVE_IF_UNDOCUMENTED
    if constexpr (cmos)
        STEP(2, 0xC2)
    else
        STEP(1, 0xC2)
}
opCC : {
    COMPARE(y, RD(ABS));
    STEP(3, 0xCC)
}
opD2 : {
    CMP(RD(ZPI));
    STEP(2, 0xD2)
}
opD5 : {
    CMP(RDZ(ZPX));
    STEP(2, 0xD5)
}
opD6 : { MODIFY(ZPX, DEC) STEP(2, 0xD6) }
opD8 : {
    pr &= uint8_t(~flagD);
    STEP(1, 0xD8)
}
opDA : { PUSH(x) STEP(1, 0xDA) }
opDE : { MODIFY(ABSX, DEC) STEP(3, 0xDE) }
opE1 : {
    SBC(RD(IZX));
    STEP(2, 0xE1)
}
opEA : { STEP(1, 0xEA) }
opEC : {
    COMPARE(x, RD(ABS));
    STEP(3, 0xEC)
}
opF1 : {
    SBC(RD(IZY_READ));
    STEP(2, 0xF1)
}
opF2 : {
    SBC(RD(ZPI));
    STEP(2, 0xF2)
}
opF6 : { MODIFY(ZPX, INC) STEP(2, 0xF6) }
opF8 : {
    pr |= flagD;
    STEP(1, 0xF8)
}
opFA : {
    const uint8_t t = STACK_READ(1);
    sp++;
    LOAD(x, t) STEP(1, 0xFA)
}
opFE : { MODIFY(ABSX, INC) STEP(3, 0xFE) }
nop1 : { STEP(1, line[0]) }
nop2 : {
    STEP(2, line[0])  // the operand is not read
}
nop3 : {
    STEP(3, line[0])  // the operand is not read
}
// RMBn, SMBn, BBRn and BBSn of bit n.
#define BIT_OPERATIONS(n)                                                  \
    rmb##n : {MODIFY(ZP, [](uint8_t t) { return uint8_t(t & ~(1 << n)); }) \
                  STEP(2, (n) << 4 | 0x07)} smb##n                         \
        : {MODIFY(ZP, [](uint8_t t) { return uint8_t(t | 1 << n); })       \
               STEP(2, 0x87 | (n) << 4)} bbr##n : {                        \
        const uint8_t t = RDZ(ZP);                                         \
        BRANCH(!(t & 1 << n), 3, line[2], (n) << 4 | 0x0F)                 \
    }                                                                      \
    bbs##n : {                                                             \
        const uint8_t t = RDZ(ZP);                                         \
        BRANCH(t & 1 << n, 3, line[2], 0x8F | (n) << 4)                    \
    }
    BIT_OPERATIONS(0)
    BIT_OPERATIONS(1)
    BIT_OPERATIONS(2)
    BIT_OPERATIONS(3)
    BIT_OPERATIONS(4)
    BIT_OPERATIONS(5)
    BIT_OPERATIONS(6)
    BIT_OPERATIONS(7)
#undef BIT_OPERATIONS

slow:
    end = runEnd::slow;
done:
    // The instructions that RECHECK_CODE_PAGE held back, when the batch ends before
    // lastOrRecheck puts them back.
    if (heldLeft != 0) counter = (counter & uint64_t(0xffffffff)) | uint64_t(heldLeft) << 32;
#undef B1
#undef ZP
#undef ABS
#undef ZPX
#undef ZPY
#undef ABSX
#undef ABSY
#undef IZX
#undef IZY
#undef ZPI
#undef CROSSING
#undef DUMMY_READ
#undef ABSX_STORE
#undef ABSY_STORE
#undef IZY_STORE
#undef ACCESS_CYCLE
#undef ABSX_READ
#undef ABSY_READ
#undef IZY_READ
#undef SHIFT_CROSSING
#undef BRANCH
#undef MODIFY
#undef LOAD
#undef ORA
#undef AND
#undef EOR
#undef LDA
#undef CMP
#undef SET_V
#undef TAKE_SUM
#undef ADD_BINARY
#undef ADD
#undef ADC
#undef SBC
#undef COMPARE
#undef TEST_BITS
#undef ASL
#undef ROL
#undef LSR
#undef ROR
#undef INC
#undef DEC
#undef TSB
#undef TRB
#undef FETCH_CHECKED
#undef ASK_STOP
#undef ENTER_CODE
#undef COUNT
#undef RECHECK_CODE_PAGE
#undef STEP
#undef CODE_PAGE_MOVED
#undef KEEP_APART
#undef NEXT
#undef RD
#undef WR
#undef WR_AT
#undef WR_STACK
#undef WR_LABEL
#undef WR_LABEL_
#undef ZPWORD
#undef WORD
#undef STACK_READ
#undef RDZ
#undef RD_RAM
#undef PUSH
#undef PUSH_WORD
#undef LEAVE_IF_LINES_HELD
#undef LEAVE_IF_UNDOCUMENTED
    s.reg.setPC(pc);
    s.reg.setA(a);
    s.reg.setX(x);
    s.reg.setY(y);
    s.reg.setSP(sp);
    s.reg.setP(GET_P());
    s.cycles = CYCLES_NOW();
#undef CYCLES_NOW
#undef N_SET
#undef Z_CLEAR
#undef KEEP_N
#undef SET_P
#undef GET_P
    // The high half reads -left, or 0 once all n have run.
    return n + int32_t(uint32_t(counter >> 32)) + s.batchCut;
}

// The same as n instructions run one by one; returns how many ran.
template <int Model, bool Exact, class Stop>
int run(State& s, int n, Stop& stop) {
    // At most 8 cycles an instruction: a run of runDirect counts below 2^32 cycles.
    constexpr int longestRun = 1 << 28;
    int done = 0;
    s.batchEndRequested = false;
    while (done < n) {
        // An interrupt to take, a wait, or a held line that I no longer masks: one step
        // through the table's path, which polls the lines.
        if (s.attention && s.interruptDue()) [[unlikely]] {
            s.ExecuteInstruction();
            done++;
            if (stopHolds(stop, s)) break;
            continue;
        }
        runEnd end;
        const int want = n - done < longestRun ? n - done : longestRun;
        const int ran = runDirect<Model, Exact>(s, want, stop, end);
        if constexpr (stopsByPage<Stop>) stop.ran(ran);
        done += ran;
        if (s.batchEndRequested) [[unlikely]]
            break;
        if (end == runEnd::limit && done < n) continue;
        if (end != runEnd::slow) break;
        // Mostly a write to the I/O page from a plain page: the table's action, no new fetch.
        s.ExecuteInstruction();
        done++;
        if (stopHolds(stop, s) || s.batchEndRequested) break;
    }
    return done;
}

#undef VANTOR_INTERPRETER_PASSES
#undef VANTOR_REGISTER

// Runs up to n instructions of s with its model's interpreter; returns how many ran. The
// chip's timing has copies of its own (not the console's processor, which never has it).
template <class Stop>
int runBatch(State& s, int n, Stop& stop) {
    switch (s.fastModel) {
        case cpuModelNMOS:
            if (s.exactCycles) return run<cpuModelNMOS, true>(s, n, stop);
            return run<cpuModelNMOS, false>(s, n, stop);
        case cpuModelNMOSConsole:
            return run<cpuModelNMOSConsole, false>(s, n, stop);
        default:
            if (s.exactCycles) return run<cpuModelCMOS, true>(s, n, stop);
            return run<cpuModelCMOS, false>(s, n, stop);
    }
}

}  // namespace interpreter
