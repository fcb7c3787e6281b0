// The batch interpreter: one function runs a whole batch of instructions with the
// registers in local variables and every operation of the model inlined into one switch,
// so an instruction costs one table jump and, unless it reads the I/O page or a slot ROM,
// no call.
//
// The opcode tables stay the reference: the interpreter serves only a State whose table is
// the one its model was built with and whose trace is off, and takes its cycle counts from
// that table. Reads of a page without direct access go through Peek in place, but for the
// Memory's quiet reads (the keyboard poll), which are taken without a call; an instruction
// that straddles a page, lies in a page without direct access or writes to one goes through
// State::ExecuteInstruction, and so do all the instructions of any other
// State. N and Z are kept as the byte they were last taken from, C and V apart; P is put
// together only when it is pushed or the batch ends.
#pragma once

#include <cstdint>
#include <type_traits>

#include "core6502/alu.h"
#include "core6502/execute.h"

namespace interpreter {

// The stop condition of ExecuteInstructions: none.
struct noStop {
    bool operator()() const { return false; }
};

#define VANTOR_ALWAYS __attribute__((always_inline))

// Why a run of the interpreter ended.
enum class runEnd { limit, stopped, slow };

// A read outside the direct page map, made in the middle of a batch: State is set as it is
// before the instruction, as the soft switches see it from the slow path (a switch may move
// the cycle count, which the batch takes back). The registers come by value so that the
// batch keeps its own in machine registers.
[[gnu::noinline, gnu::cold]] inline uint8_t ioRead(State& s, uint16_t address, uint16_t pc,
                                                   uint8_t a, uint8_t x, uint8_t y, uint8_t sp,
                                                   uint8_t p, uint64_t cycles) {
    s.reg.setPC(pc);
    s.reg.setA(a);
    s.reg.setX(x);
    s.reg.setY(y);
    s.reg.setSP(sp);
    s.reg.setP(p);
    s.cycles = cycles;
    return s.mem->Peek(address);
}

// Runs instructions until n have run, stop() holds or an instruction needs the slow path;
// that instruction is left undone, with State as it was before it. Nothing here calls a
// function but the cold read through Peek, which takes the registers by value, so they stay
// in machine registers for the whole run.
//
// Global common subexpression elimination merges the fetches that end every operation back
// into one jump, which the host predicts worse: it is off here (about 10% on bench_cpu).
// Scheduling before register allocation, minding register pressure, keeps the copies of the
// models alike: without it the 65C02's ran the //e's keyboard poll loop (INC, BNE,
// LDA $C000, BPL) at 0.80 of the NMOS copy's speed; with it, at the same speed (bench_cpu
// gains 0-9%). The sanitizer builds, which exist to run the tests, skip the scheduling: it
// lengthens their slowest compile.
#ifdef VANTOR_SANITIZED
#define VANTOR_INTERPRETER_PASSES gnu::optimize("no-gcse")
#else
#define VANTOR_INTERPRETER_PASSES gnu::optimize("no-gcse", "schedule-insns", "sched-pressure")
#endif
template <int Model, class Stop>
[[gnu::noinline, VANTOR_INTERPRETER_PASSES]] int runDirect(State& s, int n, Stop& stop,
                                                           runEnd& end) {
    constexpr bool cmos = Model == cpuModelCMOS;
    constexpr bool hasStop = !std::is_same_v<Stop, noStop>;
    constexpr bool stopTakesState = std::is_invocable_r_v<bool, Stop&, uint16_t, uint64_t>;

    Memory* const m = s.mem;
    const uint64_t* const stepOf = s.fastSteps;
    uint16_t pc = s.reg.getPC();
    uint8_t a = s.reg.getA(), x = s.reg.getX(), y = s.reg.getY(), sp = s.reg.getSP();
    // C (0/1); N from bit 7 of nf; Z while zf is 0; V, I, D, B and bit 5 in pr.
    uint8_t c, nf, zf, pr;
    // The cycle count and the instructions left share one register, `counter`: its low 32
    // bits are the cycles since `base`, its high 32 bits count up from -n, and the add of
    // the n-th instruction carries out of them. run() keeps a batch short enough for the low
    // half.
    uint64_t base = s.cycles;
    uint64_t counter = uint64_t(uint32_t(-n)) << 32;
    auto cyclesNow = [&]() VANTOR_ALWAYS { return base + uint32_t(counter); };

    auto setP = [&](uint8_t p) VANTOR_ALWAYS {
        c = p & flagC;
        nf = p;
        zf = (p & flagZ) ? 0 : 1;
        pr = p & (flagV | flagI | flagD | flagB | flag5);
    };
    auto getP = [&]() VANTOR_ALWAYS -> uint8_t {
        return uint8_t((nf & flagN) | pr | (zf ? 0 : flagZ) | c);
    };
    auto setV = [&](bool on) VANTOR_ALWAYS { pr = uint8_t((pr & ~flagV) | (on ? flagV : 0)); };
    setP(s.reg.getP());

    // Z and N describe the binary result on the NMOS part, A on the 65C02.
    auto takeSum = [&](const aluResult& r) VANTOR_ALWAYS {
        a = r.result;
        nf = zf = cmos ? r.result : r.binary;
        c = uint8_t(r.carry);
        setV(r.overflow);
    };
    auto adc = [&](uint8_t operand) VANTOR_ALWAYS {
        takeSum(addWithCarry(a, operand, c, pr & flagD));
    };
    auto sbc = [&](uint8_t operand) VANTOR_ALWAYS {
        takeSum(subtractWithBorrow(a, operand, c, pr & flagD));
    };
    auto compare = [&](uint8_t r, uint8_t operand) VANTOR_ALWAYS {
        nf = zf = uint8_t(r - operand);
        c = r >= operand;
    };
    auto bit = [&](uint8_t operand) VANTOR_ALWAYS {
        zf = operand & a;
        nf = operand;
        setV(operand & flagV);
    };
    auto asl = [&](uint8_t t) VANTOR_ALWAYS -> uint8_t {
        c = t >> 7;
        nf = zf = uint8_t(t << 1);
        return nf;
    };
    auto rol = [&](uint8_t t) VANTOR_ALWAYS -> uint8_t {
        const uint8_t r = uint8_t(t << 1 | c);
        c = t >> 7;
        nf = zf = r;
        return r;
    };
    auto lsr = [&](uint8_t t) VANTOR_ALWAYS -> uint8_t {
        c = t & 1;
        nf = zf = uint8_t(t >> 1);
        return nf;
    };
    auto ror = [&](uint8_t t) VANTOR_ALWAYS -> uint8_t {
        const uint8_t r = uint8_t(t >> 1 | c << 7);
        c = t & 1;
        nf = zf = r;
        return r;
    };
    auto inc = [&](uint8_t t) VANTOR_ALWAYS -> uint8_t {
        nf = zf = uint8_t(t + 1);
        return nf;
    };
    auto dec = [&](uint8_t t) VANTOR_ALWAYS -> uint8_t {
        nf = zf = uint8_t(t - 1);
        return nf;
    };
    auto tsb = [&](uint8_t t) VANTOR_ALWAYS -> uint8_t {
        zf = t & a;
        return uint8_t(t | a);
    };
    auto trb = [&](uint8_t t) VANTOR_ALWAYS -> uint8_t {
        zf = t & a;
        return uint8_t(t & ~a);
    };

    // Reads of a page without direct access (the I/O page, slot ROMs) are quiet reads or go
    // through Peek in place; any other access outside the direct page map leaves the instruction to
    // the slow path. An instruction changes no register before its last access that may leave or
    // read through Peek, and makes no write before its last read.
#define RD(address)                                                    \
    ({                                                                 \
        const uint16_t ad_ = (address);                                \
        const uint8_t* p_ = m->readPage[ad_ >> 8];                     \
        uint8_t v_;                                                    \
        if (p_) [[likely]] {                                           \
            v_ = p_[ad_ & 0xff];                                       \
        } else if (const int q_ = m->quietValue(ad_); q_ >= 0) {       \
            v_ = uint8_t(q_);                                          \
        } else {                                                       \
            v_ = ioRead(s, ad_, pc, a, x, y, sp, getP(), cyclesNow()); \
            base = s.cycles;                                           \
            counter &= ~uint64_t(0xffffffff);                          \
        }                                                              \
        v_;                                                            \
    })
#define WR(address, value)                       \
    {                                            \
        const uint16_t ad_ = (address);          \
        uint8_t* p_ = m->writePage[ad_ >> 8];    \
        if (!p_) [[unlikely]]                    \
            goto slow;                           \
        storeShared(p_ + (ad_ & 0xff), (value)); \
    }
    // $00FF wraps to $0000 inside page zero.
#define ZPWORD(q)                                    \
    ({                                               \
        const uint8_t q_ = (q);                      \
        const uint8_t* z_ = m->readPage[0];          \
        if (!z_) [[unlikely]]                        \
            goto slow;                               \
        uint16_t(z_[uint8_t(q_ + 1)] << 8 | z_[q_]); \
    })
    // No page wrap: a pointer at $xxFF takes its high byte from $(xx+1)00.
#define WORD(q)                                    \
    ({                                             \
        const uint16_t w_ = (q);                   \
        const uint8_t lo_ = RD(w_);                \
        uint16_t(RD(uint16_t(w_ + 1)) << 8 | lo_); \
    })
#define STACK_READ(k) RD(uint16_t(0x100 | uint8_t(sp + (k))))
#define PUSH(value)                        \
    {                                      \
        WR(uint16_t(0x100 | sp), (value)); \
        sp--;                              \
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
        nf = zf = v_;               \
    }
#define ORA(value) LOAD(a, uint8_t(a | (value)))
#define AND(value) LOAD(a, uint8_t(a&(value)))
#define EOR(value) LOAD(a, uint8_t(a ^ (value)))
#define LDA(value) LOAD(a, value)
#define CMP(value) compare(a, value)
    // Each operation ends with its own fetch and jump to the next, which the host's branch
    // predictor can tell apart.
#define FETCH                                          \
    {                                                  \
        const uint8_t* page_ = m->readPage[pc >> 8];   \
        if (!page_ || (pc & 0xff) > 0xfd) [[unlikely]] \
            goto fetchElsewhere;                       \
        line = page_ + (pc & 0xff);                    \
        code = line[0];                                \
        goto* labels[code];                            \
    }
#define NEXT                                                                        \
    {                                                                               \
        const bool last_ = __builtin_add_overflow(counter, stepOf[code], &counter); \
        if constexpr (stopTakesState) {                                             \
            if (stop(pc, cyclesNow())) {                                            \
                end = runEnd::stopped;                                              \
                goto done;                                                          \
            }                                                                       \
        } else if constexpr (hasStop) {                                             \
            s.reg.setPC(pc);                                                        \
            s.cycles = cyclesNow();                                                 \
            if (stop()) {                                                           \
                end = runEnd::stopped;                                              \
                goto done;                                                          \
            }                                                                       \
        }                                                                           \
        if (last_) [[unlikely]]                                                     \
            goto done;                                                              \
        FETCH                                                                       \
    }

    // Undefined opcodes go to the slow path, which stops the program.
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
        cmos ? &&nop1 : &&slow,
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
        cmos ? &&nop1 : &&slow,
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
    uint8_t code;
    uint8_t straddling[3];
    end = runEnd::limit;
    if (n <= 0) goto done;
    FETCH

fetchElsewhere : {
    const uint8_t* page = m->readPage[pc >> 8];
    if (!page) goto slow;
    // An instruction across two pages, both direct.
    const uint8_t* following = m->readPage[uint8_t((pc >> 8) + 1)];
    if (!following) goto slow;
    const bool last = (pc & 0xff) == 0xff;
    straddling[0] = page[pc & 0xff];
    straddling[1] = last ? following[0] : page[0xff];
    straddling[2] = last ? following[1] : following[0];
    line = straddling;
    code = line[0];
    goto* labels[code];
}

op00 : {
    const uint16_t vector = WORD(0xfffe);
    // The return address skips the signature byte after the BRK.
    const uint16_t ret = uint16_t(pc + 2);
    PUSH(uint8_t(ret >> 8)) PUSH(uint8_t(ret)) PUSH(uint8_t(getP() | flagB | flag5)) pr |= flagI;
    if constexpr (cmos) pr &= uint8_t(~flagD);  // the 65C02 leaves decimal mode
    pc = vector;
    NEXT
}
op01 : {
    ORA(RD(IZX));
    pc = uint16_t(pc + 2);
    NEXT
}
op02 : {
    if constexpr (cmos)
        pc = uint16_t(pc + 2);
    else
        pc = uint16_t(pc + 1);
    NEXT
}
op04 : {
    MODIFY(ZP, tsb) pc = uint16_t(pc + 2);
    NEXT
}
op05 : {
    ORA(RD(ZP));
    pc = uint16_t(pc + 2);
    NEXT
}
op06 : {
    MODIFY(ZP, asl) pc = uint16_t(pc + 2);
    NEXT
}
op08 : {
    PUSH(uint8_t(getP() | flagB | flag5)) pc = uint16_t(pc + 1);
    NEXT
}
op09 : {
    ORA(B1);
    pc = uint16_t(pc + 2);
    NEXT
}
op0A : {
    a = asl(a);
    pc = uint16_t(pc + 1);
    NEXT
}
op0C : {
    MODIFY(ABS, tsb) pc = uint16_t(pc + 3);
    NEXT
}
op0D : {
    ORA(RD(ABS));
    pc = uint16_t(pc + 3);
    NEXT
}
op0E : {
    MODIFY(ABS, asl) pc = uint16_t(pc + 3);
    NEXT
}
op10 : {
    pc = uint16_t(pc + 2);
    if (!(nf & flagN)) pc = uint16_t(pc + int8_t(B1));
    NEXT
}
op11 : {
    ORA(RD(IZY));
    pc = uint16_t(pc + 2);
    NEXT
}
op12 : {
    ORA(RD(ZPI));
    pc = uint16_t(pc + 2);
    NEXT
}
op14 : {
    MODIFY(ZP, trb) pc = uint16_t(pc + 2);
    NEXT
}
op15 : {
    ORA(RD(ZPX));
    pc = uint16_t(pc + 2);
    NEXT
}
op16 : {
    MODIFY(ZPX, asl) pc = uint16_t(pc + 2);
    NEXT
}
op18 : {
    c = 0;
    pc = uint16_t(pc + 1);
    NEXT
}
op19 : {
    ORA(RD(ABSY));
    pc = uint16_t(pc + 3);
    NEXT
}
op1A : {
    if constexpr (cmos) a = inc(a);
    pc = uint16_t(pc + 1);
    NEXT
}
op1C : {
    MODIFY(ABS, trb) pc = uint16_t(pc + 3);
    NEXT
}
op1D : {
    ORA(RD(ABSX));
    pc = uint16_t(pc + 3);
    NEXT
}
op1E : {
    MODIFY(ABSX, asl) pc = uint16_t(pc + 3);
    NEXT
}
op20 : {
    // The pushed word is the JSR's address plus 2.
    const uint16_t ret = uint16_t(pc + 2);
    PUSH(uint8_t(ret >> 8)) PUSH(uint8_t(ret)) pc = ABS;
    NEXT
}
op21 : {
    AND(RD(IZX));
    pc = uint16_t(pc + 2);
    NEXT
}
op24 : {
    bit(RD(ZP));
    pc = uint16_t(pc + 2);
    NEXT
}
op25 : {
    AND(RD(ZP));
    pc = uint16_t(pc + 2);
    NEXT
}
op26 : {
    MODIFY(ZP, rol) pc = uint16_t(pc + 2);
    NEXT
}
op28 : {
    const uint8_t t = STACK_READ(1);
    sp++;
    setP(t);
    pc = uint16_t(pc + 1);
    NEXT
}
op29 : {
    AND(B1);
    pc = uint16_t(pc + 2);
    NEXT
}
op2A : {
    a = rol(a);
    pc = uint16_t(pc + 1);
    NEXT
}
op2C : {
    bit(RD(ABS));
    pc = uint16_t(pc + 3);
    NEXT
}
op2D : {
    AND(RD(ABS));
    pc = uint16_t(pc + 3);
    NEXT
}
op2E : {
    MODIFY(ABS, rol) pc = uint16_t(pc + 3);
    NEXT
}
op30 : {
    pc = uint16_t(pc + 2);
    if (nf & flagN) pc = uint16_t(pc + int8_t(B1));
    NEXT
}
op31 : {
    AND(RD(IZY));
    pc = uint16_t(pc + 2);
    NEXT
}
op32 : {
    AND(RD(ZPI));
    pc = uint16_t(pc + 2);
    NEXT
}
op34 : {
    bit(RD(ZPX));
    pc = uint16_t(pc + 2);
    NEXT
}
op35 : {
    AND(RD(ZPX));
    pc = uint16_t(pc + 2);
    NEXT
}
op36 : {
    MODIFY(ZPX, rol) pc = uint16_t(pc + 2);
    NEXT
}
op38 : {
    c = 1;
    pc = uint16_t(pc + 1);
    NEXT
}
op39 : {
    AND(RD(ABSY));
    pc = uint16_t(pc + 3);
    NEXT
}
op3A : {
    a = dec(a);
    pc = uint16_t(pc + 1);
    NEXT
}
op3C : {
    bit(RD(ABSX));
    pc = uint16_t(pc + 3);
    NEXT
}
op3D : {
    AND(RD(ABSX));
    pc = uint16_t(pc + 3);
    NEXT
}
op3E : {
    MODIFY(ABSX, rol) pc = uint16_t(pc + 3);
    NEXT
}
op40 : {
    const uint8_t p = STACK_READ(1), lo = STACK_READ(2), hi = STACK_READ(3);
    sp = uint8_t(sp + 3);
    setP(p);
    pc = uint16_t(hi << 8 | lo);
    NEXT
}
op41 : {
    EOR(RD(IZX));
    pc = uint16_t(pc + 2);
    NEXT
}
op45 : {
    EOR(RD(ZP));
    pc = uint16_t(pc + 2);
    NEXT
}
op46 : {
    MODIFY(ZP, lsr) pc = uint16_t(pc + 2);
    NEXT
}
op48 : {
    PUSH(a) pc = uint16_t(pc + 1);
    NEXT
}
op49 : {
    EOR(B1);
    pc = uint16_t(pc + 2);
    NEXT
}
op4A : {
    a = lsr(a);
    pc = uint16_t(pc + 1);
    NEXT
}
op4C : {
    pc = ABS;
    NEXT
}
op4D : {
    EOR(RD(ABS));
    pc = uint16_t(pc + 3);
    NEXT
}
op4E : {
    MODIFY(ABS, lsr) pc = uint16_t(pc + 3);
    NEXT
}
op50 : {
    pc = uint16_t(pc + 2);
    if (!(pr & flagV)) pc = uint16_t(pc + int8_t(B1));
    NEXT
}
op51 : {
    EOR(RD(IZY));
    pc = uint16_t(pc + 2);
    NEXT
}
op52 : {
    EOR(RD(ZPI));
    pc = uint16_t(pc + 2);
    NEXT
}
op55 : {
    EOR(RD(ZPX));
    pc = uint16_t(pc + 2);
    NEXT
}
op56 : {
    MODIFY(ZPX, lsr) pc = uint16_t(pc + 2);
    NEXT
}
op58 : {
    pr &= uint8_t(~flagI);
    pc = uint16_t(pc + 1);
    NEXT
}
op59 : {
    EOR(RD(ABSY));
    pc = uint16_t(pc + 3);
    NEXT
}
op5A : {
    PUSH(y) pc = uint16_t(pc + 1);
    NEXT
}
op5D : {
    EOR(RD(ABSX));
    pc = uint16_t(pc + 3);
    NEXT
}
op5E : {
    MODIFY(ABSX, lsr) pc = uint16_t(pc + 3);
    NEXT
}
op60 : {
    const uint8_t lo = STACK_READ(1), hi = STACK_READ(2);
    sp = uint8_t(sp + 2);
    pc = uint16_t((hi << 8 | lo) + 1);
    NEXT
}
op61 : {
    adc(RD(IZX));
    pc = uint16_t(pc + 2);
    NEXT
}
op64 : {
    WR(ZP, 0) pc = uint16_t(pc + 2);
    NEXT
}
op65 : {
    adc(RD(ZP));
    pc = uint16_t(pc + 2);
    NEXT
}
op66 : {
    MODIFY(ZP, ror) pc = uint16_t(pc + 2);
    NEXT
}
op68 : {
    const uint8_t t = STACK_READ(1);
    sp++;
    LOAD(a, t) pc = uint16_t(pc + 1);
    NEXT
}
op69 : {
    adc(B1);
    pc = uint16_t(pc + 2);
    NEXT
}
op6A : {
    a = ror(a);
    pc = uint16_t(pc + 1);
    NEXT
}
op6C : {
    pc = WORD(ABS);
    NEXT
}
op6D : {
    adc(RD(ABS));
    pc = uint16_t(pc + 3);
    NEXT
}
op6E : {
    MODIFY(ABS, ror) pc = uint16_t(pc + 3);
    NEXT
}
op70 : {
    pc = uint16_t(pc + 2);
    if (pr & flagV) pc = uint16_t(pc + int8_t(B1));
    NEXT
}
op71 : {
    adc(RD(IZY));
    pc = uint16_t(pc + 2);
    NEXT
}
op72 : {
    adc(RD(ZPI));
    pc = uint16_t(pc + 2);
    NEXT
}
op74 : {
    WR(ZPX, 0) pc = uint16_t(pc + 2);
    NEXT
}
op75 : {
    adc(RD(ZPX));
    pc = uint16_t(pc + 2);
    NEXT
}
op76 : {
    MODIFY(ZPX, ror) pc = uint16_t(pc + 2);
    NEXT
}
op78 : {
    pr |= flagI;
    pc = uint16_t(pc + 1);
    NEXT
}
op79 : {
    adc(RD(ABSY));
    pc = uint16_t(pc + 3);
    NEXT
}
op7A : {
    const uint8_t t = STACK_READ(1);
    sp++;
    LOAD(y, t) pc = uint16_t(pc + 1);
    NEXT
}
op7C : {
    pc = WORD(uint16_t(ABS + x));
    NEXT
}
op7D : {
    adc(RD(ABSX));
    pc = uint16_t(pc + 3);
    NEXT
}
op7E : {
    MODIFY(ABSX, ror) pc = uint16_t(pc + 3);
    NEXT
}
op80 : {
    pc = uint16_t(pc + 2 + int8_t(B1));
    NEXT
}
op81 : {
    WR(IZX, a) pc = uint16_t(pc + 2);
    NEXT
}
op84 : {
    WR(ZP, y) pc = uint16_t(pc + 2);
    NEXT
}
op85 : {
    WR(ZP, a) pc = uint16_t(pc + 2);
    NEXT
}
op86 : {
    WR(ZP, x) pc = uint16_t(pc + 2);
    NEXT
}
op88 : {
    y = dec(y);
    pc = uint16_t(pc + 1);
    NEXT
}
op89 : {
    zf = B1 & a;
    pc = uint16_t(pc + 2);  // Z only
    NEXT
}
op8A : {
    LOAD(a, x) pc = uint16_t(pc + 1);
    NEXT
}
op8C : {
    WR(ABS, y) pc = uint16_t(pc + 3);
    NEXT
}
op8D : {
    WR(ABS, a) pc = uint16_t(pc + 3);
    NEXT
}
op8E : {
    WR(ABS, x) pc = uint16_t(pc + 3);
    NEXT
}
op90 : {
    pc = uint16_t(pc + 2);
    if (!c) pc = uint16_t(pc + int8_t(B1));
    NEXT
}
op91 : {
    WR(IZY, a) pc = uint16_t(pc + 2);
    NEXT
}
op92 : {
    WR(ZPI, a) pc = uint16_t(pc + 2);
    NEXT
}
op94 : {
    WR(ZPX, y) pc = uint16_t(pc + 2);
    NEXT
}
op95 : {
    WR(ZPX, a) pc = uint16_t(pc + 2);
    NEXT
}
op96 : {
    WR(ZPY, x) pc = uint16_t(pc + 2);
    NEXT
}
op98 : {
    LOAD(a, y) pc = uint16_t(pc + 1);
    NEXT
}
op99 : {
    WR(ABSY, a) pc = uint16_t(pc + 3);
    NEXT
}
op9A : {
    sp = x;
    pc = uint16_t(pc + 1);
    NEXT
}
op9C : {
    WR(ABS, 0) pc = uint16_t(pc + 3);
    NEXT
}
op9D : {
    WR(ABSX, a) pc = uint16_t(pc + 3);
    NEXT
}
op9E : {
    WR(ABSX, 0) pc = uint16_t(pc + 3);
    NEXT
}
opA0 : {
    LOAD(y, B1) pc = uint16_t(pc + 2);
    NEXT
}
opA1 : {
    LDA(RD(IZX));
    pc = uint16_t(pc + 2);
    NEXT
}
opA2 : {
    LOAD(x, B1) pc = uint16_t(pc + 2);
    NEXT
}
opA4 : {
    LOAD(y, RD(ZP)) pc = uint16_t(pc + 2);
    NEXT
}
opA5 : {
    LDA(RD(ZP));
    pc = uint16_t(pc + 2);
    NEXT
}
opA6 : {
    LOAD(x, RD(ZP)) pc = uint16_t(pc + 2);
    NEXT
}
opA8 : {
    LOAD(y, a) pc = uint16_t(pc + 1);
    NEXT
}
opA9 : {
    LDA(B1);
    pc = uint16_t(pc + 2);
    NEXT
}
opAA : {
    LOAD(x, a) pc = uint16_t(pc + 1);
    NEXT
}
opAC : {
    LOAD(y, RD(ABS)) pc = uint16_t(pc + 3);
    NEXT
}
opAD : {
    LDA(RD(ABS));
    pc = uint16_t(pc + 3);
    NEXT
}
opAE : {
    LOAD(x, RD(ABS)) pc = uint16_t(pc + 3);
    NEXT
}
opB0 : {
    pc = uint16_t(pc + 2);
    if (c) pc = uint16_t(pc + int8_t(B1));
    NEXT
}
opB1 : {
    LDA(RD(IZY));
    pc = uint16_t(pc + 2);
    NEXT
}
opB2 : {
    LDA(RD(ZPI));
    pc = uint16_t(pc + 2);
    NEXT
}
opB4 : {
    LOAD(y, RD(ZPX)) pc = uint16_t(pc + 2);
    NEXT
}
opB5 : {
    LDA(RD(ZPX));
    pc = uint16_t(pc + 2);
    NEXT
}
opB6 : {
    LOAD(x, RD(ZPY)) pc = uint16_t(pc + 2);
    NEXT
}
opB8 : {
    pr &= uint8_t(~flagV);
    pc = uint16_t(pc + 1);
    NEXT
}
opB9 : {
    LDA(RD(ABSY));
    pc = uint16_t(pc + 3);
    NEXT
}
opBA : {
    LOAD(x, sp) pc = uint16_t(pc + 1);
    NEXT
}
opBC : {
    LOAD(y, RD(ABSX)) pc = uint16_t(pc + 3);
    NEXT
}
opBD : {
    LDA(RD(ABSX));
    pc = uint16_t(pc + 3);
    NEXT
}
opBE : {
    LOAD(x, RD(ABSY)) pc = uint16_t(pc + 3);
    NEXT
}
opC0 : {
    compare(y, B1);
    pc = uint16_t(pc + 2);
    NEXT
}
opC1 : {
    CMP(RD(IZX));
    pc = uint16_t(pc + 2);
    NEXT
}
opC2 : {
    if constexpr (cmos)
        pc = uint16_t(pc + 2);
    else
        pc = uint16_t(pc + 1);
    NEXT
}
opC4 : {
    compare(y, RD(ZP));
    pc = uint16_t(pc + 2);
    NEXT
}
opC5 : {
    CMP(RD(ZP));
    pc = uint16_t(pc + 2);
    NEXT
}
opC6 : {
    MODIFY(ZP, dec) pc = uint16_t(pc + 2);
    NEXT
}
opC8 : {
    y = inc(y);
    pc = uint16_t(pc + 1);
    NEXT
}
opC9 : {
    CMP(B1);
    pc = uint16_t(pc + 2);
    NEXT
}
opCA : {
    x = dec(x);
    pc = uint16_t(pc + 1);
    NEXT
}
opCC : {
    compare(y, RD(ABS));
    pc = uint16_t(pc + 3);
    NEXT
}
opCD : {
    CMP(RD(ABS));
    pc = uint16_t(pc + 3);
    NEXT
}
opCE : {
    MODIFY(ABS, dec) pc = uint16_t(pc + 3);
    NEXT
}
opD0 : {
    pc = uint16_t(pc + 2);
    if (zf) pc = uint16_t(pc + int8_t(B1));
    NEXT
}
opD1 : {
    CMP(RD(IZY));
    pc = uint16_t(pc + 2);
    NEXT
}
opD2 : {
    CMP(RD(ZPI));
    pc = uint16_t(pc + 2);
    NEXT
}
opD5 : {
    CMP(RD(ZPX));
    pc = uint16_t(pc + 2);
    NEXT
}
opD6 : {
    MODIFY(ZPX, dec) pc = uint16_t(pc + 2);
    NEXT
}
opD8 : {
    pr &= uint8_t(~flagD);
    pc = uint16_t(pc + 1);
    NEXT
}
opD9 : {
    CMP(RD(ABSY));
    pc = uint16_t(pc + 3);
    NEXT
}
opDA : {
    PUSH(x) pc = uint16_t(pc + 1);
    NEXT
}
opDD : {
    CMP(RD(ABSX));
    pc = uint16_t(pc + 3);
    NEXT
}
opDE : {
    MODIFY(ABSX, dec) pc = uint16_t(pc + 3);
    NEXT
}
opE0 : {
    compare(x, B1);
    pc = uint16_t(pc + 2);
    NEXT
}
opE1 : {
    sbc(RD(IZX));
    pc = uint16_t(pc + 2);
    NEXT
}
opE4 : {
    compare(x, RD(ZP));
    pc = uint16_t(pc + 2);
    NEXT
}
opE5 : {
    sbc(RD(ZP));
    pc = uint16_t(pc + 2);
    NEXT
}
opE6 : {
    MODIFY(ZP, inc) pc = uint16_t(pc + 2);
    NEXT
}
opE8 : {
    x = inc(x);
    pc = uint16_t(pc + 1);
    NEXT
}
opE9 : {
    sbc(B1);
    pc = uint16_t(pc + 2);
    NEXT
}
opEA : {
    pc = uint16_t(pc + 1);
    NEXT
}
opEC : {
    compare(x, RD(ABS));
    pc = uint16_t(pc + 3);
    NEXT
}
opED : {
    sbc(RD(ABS));
    pc = uint16_t(pc + 3);
    NEXT
}
opEE : {
    MODIFY(ABS, inc) pc = uint16_t(pc + 3);
    NEXT
}
opF0 : {
    pc = uint16_t(pc + 2);
    if (!zf) pc = uint16_t(pc + int8_t(B1));
    NEXT
}
opF1 : {
    sbc(RD(IZY));
    pc = uint16_t(pc + 2);
    NEXT
}
opF2 : {
    sbc(RD(ZPI));
    pc = uint16_t(pc + 2);
    NEXT
}
opF5 : {
    sbc(RD(ZPX));
    pc = uint16_t(pc + 2);
    NEXT
}
opF6 : {
    MODIFY(ZPX, inc) pc = uint16_t(pc + 2);
    NEXT
}
opF8 : {
    pr |= flagD;
    pc = uint16_t(pc + 1);
    NEXT
}
opF9 : {
    sbc(RD(ABSY));
    pc = uint16_t(pc + 3);
    NEXT
}
opFA : {
    const uint8_t t = STACK_READ(1);
    sp++;
    LOAD(x, t) pc = uint16_t(pc + 1);
    NEXT
}
opFD : {
    sbc(RD(ABSX));
    pc = uint16_t(pc + 3);
    NEXT
}
opFE : {
    MODIFY(ABSX, inc) pc = uint16_t(pc + 3);
    NEXT
}
nop1 : {
    pc = uint16_t(pc + 1);
    NEXT
}
nop2 : {
    pc = uint16_t(pc + 2);  // the operand is not read
    NEXT
}
nop3 : {
    pc = uint16_t(pc + 3);  // the operand is not read
    NEXT
}
// RMBn, SMBn, BBRn and BBSn of bit n.
#define BIT_OPERATIONS(n)                                            \
    rmb##n : {                                                       \
        MODIFY(ZP, [](uint8_t t) { return uint8_t(t & ~(1 << n)); }) \
        pc = uint16_t(pc + 2);                                       \
        NEXT                                                         \
    }                                                                \
    smb##n : {                                                       \
        MODIFY(ZP, [](uint8_t t) { return uint8_t(t | 1 << n); })    \
        pc = uint16_t(pc + 2);                                       \
        NEXT                                                         \
    }                                                                \
    bbr##n : {                                                       \
        const uint8_t t = RD(ZP);                                    \
        pc = uint16_t(pc + 3);                                       \
        if (!(t & 1 << n)) pc = uint16_t(pc + int8_t(line[2]));      \
        NEXT                                                         \
    }                                                                \
    bbs##n : {                                                       \
        const uint8_t t = RD(ZP);                                    \
        pc = uint16_t(pc + 3);                                       \
        if (t & 1 << n) pc = uint16_t(pc + int8_t(line[2]));         \
        NEXT                                                         \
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
#undef MODIFY
#undef LOAD
#undef ORA
#undef AND
#undef EOR
#undef LDA
#undef CMP
#undef FETCH
#undef NEXT
#undef RD
#undef WR
#undef ZPWORD
#undef WORD
#undef STACK_READ
#undef PUSH
    s.reg.setPC(pc);
    s.reg.setA(a);
    s.reg.setX(x);
    s.reg.setY(y);
    s.reg.setSP(sp);
    s.reg.setP(getP());
    s.cycles = cyclesNow();
    // The high half reads -left, or 0 once all n have run.
    return n + int32_t(uint32_t(counter >> 32));
}

// The same as n instructions run one by one; returns how many ran.
template <int Model, class Stop>
int run(State& s, int n, Stop& stop) {
    // At most 8 cycles an instruction: a run of runDirect counts below 2^32 cycles.
    constexpr int longestRun = 1 << 28;
    int done = 0;
    while (done < n) {
        runEnd end;
        const int want = n - done < longestRun ? n - done : longestRun;
        const int ran = runDirect<Model>(s, want, stop, end);
        done += ran;
        if (end == runEnd::limit && done < n) continue;
        if (end != runEnd::slow) break;
        // Mostly a write to the I/O page from a plain page: the table's action, no new fetch.
        s.ExecuteInstruction();
        done++;
        if (stopHolds(stop, s)) break;
    }
    return done;
}

#undef VANTOR_ALWAYS
#undef VANTOR_INTERPRETER_PASSES

// Runs up to n instructions of s with its model's interpreter; returns how many ran.
template <class Stop>
int runBatch(State& s, int n, Stop& stop) {
    switch (s.fastModel) {
        case cpuModelNMOS:
            return run<cpuModelNMOS>(s, n, stop);
        case cpuModelNMOSConsole:
            return run<cpuModelNMOSConsole>(s, n, stop);
        default:
            return run<cpuModelCMOS>(s, n, stop);
    }
}

}  // namespace interpreter
