#include "core6502/operations.h"

#include <type_traits>
#include <utility>

#include "common/errors.h"
#include "core6502/alu.h"

opAction actionFamily::forMode(int mode) const {
    opAction a = mode >= 0 && mode < addressModeCount ? byMode[size_t(mode)] : nullptr;
    if (!a) missingAddressingMode();
    return a;
}

uint8_t operationAnd(uint8_t a, uint8_t b) {
    return a & b;
}
uint8_t operationOr(uint8_t a, uint8_t b) {
    return a | b;
}
uint8_t operationXor(uint8_t a, uint8_t b) {
    return a ^ b;
}

namespace {

constexpr uint32_t bit(int mode) {
    return uint32_t(1) << mode;
}

// The modes each kind of operation is compiled for.
constexpr uint32_t modesImplied = bit(amImplied);
constexpr uint32_t modesStore = bit(amZeroPage) | bit(amZeroPageX) | bit(amZeroPageY) |
                                bit(amAbsolute) | bit(amAbsoluteX) | bit(amAbsoluteY) |
                                bit(amZeroPageIndexedIndirect) | bit(amZeroPageIndirectIndexed) |
                                bit(amZeroPageIndirect);
constexpr uint32_t modesRead = modesStore | bit(amImmediate);
constexpr uint32_t modesModify = bit(amAccumulator) | bit(amRegisterX) | bit(amRegisterY) |
                                 bit(amZeroPage) | bit(amZeroPageX) | bit(amAbsolute) |
                                 bit(amAbsoluteX) | bit(amAbsoluteY);
constexpr uint32_t modesAll = (uint32_t(1) << addressModeCount) - 2;

// The action of Op in mode M. Operations that do not jump return nothing, and execution
// goes on after the instruction, whose length the mode gives.
template <class Op, int M>
uint16_t actionOf(State& s, const uint8_t* line, uint16_t pc) {
    const uint16_t next = uint16_t(pc + bytesOfMode(M));
    if constexpr (std::is_void_v<decltype(Op::template run<M>(s, line, next))>) {
        Op::template run<M>(s, line, next);
        return next;
    } else {
        return Op::template run<M>(s, line, next);
    }
}

template <class Op, int M>
constexpr opAction instance() {
    if constexpr ((Op::modes >> M) & 1)
        return &actionOf<Op, M>;
    else
        return nullptr;
}

template <class Op, size_t... I>
constexpr actionFamily makeFamily(std::index_sequence<I...>) {
    return actionFamily{{instance<Op, int(I)>()...}};
}

template <class Op>
constexpr actionFamily familyOf = makeFamily<Op>(std::make_index_sequence<addressModeCount>());

// run of an operation receives the address of the next instruction; one that jumps
// (JUMP) returns the new PC.
#define ACTION       \
    template <int M> \
    VANTOR_INLINE static void run
#define JUMP         \
    template <int M> \
    VANTOR_INLINE static uint16_t run
#define ARGS \
    [[maybe_unused]] State &s, [[maybe_unused]] const uint8_t *line, [[maybe_unused]] uint16_t next

// P with the bits of mask replaced by those of value.
VANTOR_INLINE void setFlags(State& s, uint8_t mask, uint8_t value) {
    s.reg.setP(uint8_t((s.reg.getP() & ~mask) | value));
}
VANTOR_INLINE uint8_t flagsZN(uint8_t v) {
    return uint8_t((v & flagN) | (v == 0 ? flagZ : 0));
}

// Where a jump or a branch in mode M goes; relative offsets count from the next instruction.
template <int M>
VANTOR_INLINE uint16_t jumpTarget(State& s, const uint8_t* line, uint16_t next) {
    if constexpr (M == amRelative)
        return uint16_t(next + int8_t(line[1]));
    else if constexpr (M == amZeroPageRelative)
        return uint16_t(next + int8_t(line[2]));
    else
        return resolveAddress<M>(s, line);
}

// Operations that read one operand and then change only registers take the operand from a
// plain page without any call; if it is elsewhere, the whole operation runs again through
// the memory's operations, which is safe because nothing has changed yet. Keeping calls off
// the common path spares the actions their register saves.
template <class Op, int M>
[[gnu::noinline]] void readThroughMemory(State& s, const uint8_t* line) {
    Op::template apply<M>(s, resolveValue<M>(s, line));
}

template <class Op, int M>
VANTOR_INLINE void readOperand(State& s, const uint8_t* line) {
    uint8_t v;
    if (tryResolveValue<M>(s, line, v)) [[likely]]
        Op::template apply<M>(s, v);
    else
        readThroughMemory<Op, M>(s, line);
}

template <int M>
[[gnu::noinline]] void writeThroughMemory(State& s, const uint8_t* line, uint8_t v) {
    resolveSetValue<M>(s, line, v);
}

template <int M>
VANTOR_INLINE void writeOperand(State& s, const uint8_t* line, uint8_t v) {
    if (!tryResolveSetValue<M>(s, line, v)) [[unlikely]]
        writeThroughMemory<M>(s, line, v);
}

#define APPLY        \
    template <int M> \
    VANTOR_INLINE static void apply

template <int R>
struct load {
    static constexpr uint32_t modes = modesRead;
    APPLY(State& s, uint8_t v) {
        s.reg.setRegister(R, v);
        s.reg.updateFlagZN(v);
    }
    ACTION(ARGS) { readOperand<load, M>(s, line); }
};

template <int R>
struct store {
    static constexpr uint32_t modes = modesStore;
    ACTION(ARGS) { writeOperand<M>(s, line, s.reg.getRegister(R)); }
};

template <int S, int D>
struct transfer {
    static constexpr uint32_t modes = modesImplied;
    ACTION(ARGS) {
        uint8_t v = s.reg.getRegister(S);
        s.reg.setRegister(D, v);
        if constexpr (D != regSP) s.reg.updateFlagZN(v);  // TXS changes no flag
    }
};

template <bool Inc, bool ReadIndexedTwice>
struct incDec {
    static constexpr uint32_t modes = modesModify;
    ACTION(ARGS) {
        // The NMOS indexed read-modify-write cycle reads the operand twice: an INC of a
        // soft switch touches it twice before the write.
        constexpr bool twice = ReadIndexedTwice && (M == amAbsoluteX || M == amAbsoluteY);
        resolveModify<M, twice>(s, line, [&s](uint8_t v) {
            v = Inc ? uint8_t(v + 1) : uint8_t(v - 1);
            s.reg.updateFlagZN(v);
            return v;
        });
    }
};

template <bool Left, bool Rotate>
struct shift {
    static constexpr uint32_t modes = modesModify;
    ACTION(ARGS) {
        resolveModify<M>(s, line, [&s](uint8_t v) {
            uint8_t c = s.reg.getP() & flagC;
            uint8_t r, carry;
            if constexpr (Left) {
                r = uint8_t(v << 1 | (Rotate ? c : 0));
                carry = v >> 7;
            } else {
                r = uint8_t(v >> 1 | (Rotate ? c << 7 : 0));
                carry = v & 1;
            }
            setFlags(s, flagC | flagZ | flagN, uint8_t(carry | flagsZN(r)));
            return r;
        });
    }
};

template <logicOperation F>
struct logic {
    static constexpr uint32_t modes = modesRead;
    APPLY(State& s, uint8_t v) {
        uint8_t a = F(v, s.reg.getA());
        s.reg.setA(a);
        s.reg.updateFlagZN(a);
    }
    ACTION(ARGS) { readOperand<logic, M>(s, line); }
};

template <int R>
struct compare {
    static constexpr uint32_t modes = modesRead;
    ACTION(ARGS) { readOperand<compare, M>(s, line); }
    APPLY(State& s, uint8_t v) {
        uint8_t r = s.reg.getRegister(R);
        uint8_t d = uint8_t(r - v);
        setFlags(s, flagC | flagZ | flagN,
                 uint8_t((r >= v ? flagC : 0) | (d == 0 ? flagZ : 0) | (d & flagN)));
    }
};

// CLI, SEI and PLP change I after the chip has polled IRQ for the next instruction: that
// poll sees I as it was before them.
VANTOR_INLINE void keepIForPoll(State& s, const uint8_t* line) {
    s.irqPollCycle = s.cycles + uint64_t(uint32_t((*s.opcodes)[line[0]].cycles));
    s.irqPollMasked = s.reg.getFlag(flagI);
}

template <uint8_t F, bool V>
struct updateFlag {
    static constexpr uint32_t modes = modesImplied;
    ACTION(ARGS) {
        if constexpr (F == flagI) keepIForPoll(s, line);
        setFlags(s, F, V ? F : 0);
    }
};

template <uint8_t F, bool T>
struct branch {
    static constexpr uint32_t modes = bit(amRelative);
    JUMP(ARGS) {
        // Taken or not, a branch costs the cycles of its table entry.
        if (((s.reg.getP() & F) != 0) == T) return jumpTarget<M>(s, line, next);
        return next;
    }
};

template <int R>
struct push {
    static constexpr uint32_t modes = modesImplied;
    ACTION(ARGS) {
        uint8_t v = s.reg.getRegister(R);
        if constexpr (R == regP) v |= flagB | flag5;  // the pushed copy has B and bit 5 set
        pushByte(s, v);
    }
};

template <int R>
struct pull {
    static constexpr uint32_t modes = modesImplied;
    ACTION(ARGS) {
        if constexpr (R == regP) keepIForPoll(s, line);
        uint8_t v = pullByte(s);
        s.reg.setRegister(R, v);
        if constexpr (R != regP) s.reg.updateFlagZN(v);  // P takes the byte unchanged
    }
};

// C, Z, N and V after ADC or SBC: Z and N from the binary result, or from A when takeA.
VANTOR_INLINE void setFlagsAfter(State& s, const aluResult& r, bool takeA) {
    const uint8_t zn = flagsZN(takeA ? r.result : r.binary);
    setFlags(s, flagC | flagZ | flagV | flagN,
             uint8_t((r.carry ? flagC : 0) | zn | (r.overflow ? flagV : 0)));
}

template <bool Alt>
struct adc {
    static constexpr uint32_t modes = modesRead;
    ACTION(ARGS) { readOperand<adc, M>(s, line); }
    APPLY(State& s, const int v) {
        const aluResult r = addWithCarry(s.reg.getA(), v, s.reg.getP() & flagC,
                                         s.reg.getP() & flagD);
        s.reg.setA(r.result);
        // Z, N and V describe the binary sum on the NMOS part; the 65C02 takes Z and N
        // from the final (decimal) result.
        setFlagsAfter(s, r, Alt);
    }
};

template <bool Alt>
struct sbc {
    static constexpr uint32_t modes = modesRead;
    ACTION(ARGS) { readOperand<sbc, M>(s, line); }
    APPLY(State& s, const int v) {
        const aluResult r = subtractWithBorrow(s.reg.getA(), v, s.reg.getP() & flagC,
                                               s.reg.getP() & flagD);
        s.reg.setA(r.result);
        setFlagsAfter(s, r, Alt);
    }
};

struct bitTest {
    static constexpr uint32_t modes = modesRead;
    ACTION(ARGS) { readOperand<bitTest, M>(s, line); }
    APPLY(State& s, uint8_t v) {
        uint8_t z = (v & s.reg.getA()) == 0 ? flagZ : 0;
        if constexpr (M == amImmediate)
            setFlags(s, flagZ, z);
        else
            setFlags(s, flagZ | flagV | flagN, uint8_t(z | (v & (flagN | flagV))));
    }
};

struct jmp {
    static constexpr uint32_t modes =
        bit(amAbsolute) | bit(amIndirect) | bit(amAbsoluteIndexedIndirect) | bit(amRelative);
    JUMP(ARGS) { return jumpTarget<M>(s, line, next); }
};

struct jsr {
    static constexpr uint32_t modes = bit(amAbsolute);
    JUMP(ARGS) {
        const uint16_t target = resolveAddress<M>(s, line);
        // The pushed word is the JSR's address plus 2.
        pushWord(s, uint16_t(next - 1));
        return target;
    }
};

struct rts {
    static constexpr uint32_t modes = modesImplied;
    JUMP(ARGS) { return uint16_t(pullWord(s) + 1); }
};

struct rti {
    static constexpr uint32_t modes = modesImplied;
    JUMP(ARGS) {
        s.reg.setP(pullByte(s));
        return pullWord(s);
    }
};

template <bool Alt>
struct breakOp {
    static constexpr uint32_t modes = modesImplied;
    JUMP(ARGS) {
        // The return address skips the signature byte after the BRK.
        pushWord(s, uint16_t(next + 1));
        pushByte(s, s.reg.getP() | flagB | flag5);
        s.reg.setFlag(flagI);
        if constexpr (Alt) s.reg.clearFlag(flagD);  // the 65C02 leaves decimal mode
        return getWordTimed(s, 0xfffe);
    }
};

struct nop {
    static constexpr uint32_t modes = modesAll;
    ACTION(ARGS) {}
};

struct stz {
    static constexpr uint32_t modes = modesStore;
    ACTION(ARGS) { writeOperand<M>(s, line, 0); }
};

template <bool Set>
struct testAndModify {
    static constexpr uint32_t modes = bit(amZeroPage) | bit(amAbsolute);
    ACTION(ARGS) {
        resolveModify<M>(s, line, [&s](uint8_t m) {
            uint8_t a = s.reg.getA();
            setFlags(s, flagZ, (m & a) == 0 ? flagZ : 0);
            return Set ? uint8_t(m | a) : uint8_t(m & ~a);
        });
    }
};

template <int B, bool Set>
struct setBit {
    static constexpr uint32_t modes = bit(amZeroPage);
    ACTION(ARGS) {
        resolveModify<M>(s, line, [](uint8_t v) {
            return Set ? uint8_t(v | (1 << B)) : uint8_t(v & ~(1 << B));
        });
    }
};

template <int B, bool T>
struct branchOnBit {
    static constexpr uint32_t modes = bit(amZeroPageRelative);
    JUMP(ARGS) {
        const uint16_t target = jumpTarget<M>(s, line, next);
        uint8_t v = s.mem->read(line[1]);
        return (((v >> B) & 1) != 0) == T ? target : next;
    }
};

// WAI waits for an interrupt; STP stops the processor until a reset. The step that polls
// the lines does the waiting (State::interruptStep).
template <uint8_t Halt>
struct halt {
    static constexpr uint32_t modes = modesImplied;
    ACTION(ARGS) {
        s.halted = Halt;
        s.updateAttention();
    }
};

// The undocumented operations of the NMOS 6502. The read-modify-write ones combine a shift
// or an increment of memory with an operation on A, in the modes of the documented ones.
constexpr uint32_t modesCombined = bit(amZeroPage) | bit(amZeroPageX) | bit(amAbsolute) |
                                   bit(amAbsoluteX) | bit(amAbsoluteY) |
                                   bit(amZeroPageIndexedIndirect) | bit(amZeroPageIndirectIndexed);

// SLO: ASL, then ORA with the result.
struct slo {
    static constexpr uint32_t modes = modesCombined;
    ACTION(ARGS) {
        resolveModify<M>(s, line, [&s](uint8_t v) {
            const uint8_t r = uint8_t(v << 1);
            const uint8_t a = uint8_t(s.reg.getA() | r);
            s.reg.setA(a);
            setFlags(s, flagC | flagZ | flagN, uint8_t((v >> 7) | flagsZN(a)));
            return r;
        });
    }
};

// RLA: ROL, then AND with the result.
struct rla {
    static constexpr uint32_t modes = modesCombined;
    ACTION(ARGS) {
        resolveModify<M>(s, line, [&s](uint8_t v) {
            const uint8_t r = uint8_t(v << 1 | (s.reg.getP() & flagC));
            const uint8_t a = uint8_t(s.reg.getA() & r);
            s.reg.setA(a);
            setFlags(s, flagC | flagZ | flagN, uint8_t((v >> 7) | flagsZN(a)));
            return r;
        });
    }
};

// SRE: LSR, then EOR with the result.
struct sre {
    static constexpr uint32_t modes = modesCombined;
    ACTION(ARGS) {
        resolveModify<M>(s, line, [&s](uint8_t v) {
            const uint8_t r = uint8_t(v >> 1);
            const uint8_t a = uint8_t(s.reg.getA() ^ r);
            s.reg.setA(a);
            setFlags(s, flagC | flagZ | flagN, uint8_t((v & 1) | flagsZN(a)));
            return r;
        });
    }
};

// RRA: ROR, then ADC of the result with the carry the rotation left.
struct rra {
    static constexpr uint32_t modes = modesCombined;
    ACTION(ARGS) {
        resolveModify<M>(s, line, [&s](uint8_t v) {
            const uint8_t r = uint8_t(v >> 1 | (s.reg.getP() & flagC) << 7);
            setFlags(s, flagC, v & 1);
            adc<false>::template apply<M>(s, r);
            return r;
        });
    }
};

// DCP: DEC, then CMP with the result.
struct dcp {
    static constexpr uint32_t modes = modesCombined;
    ACTION(ARGS) {
        resolveModify<M>(s, line, [&s](uint8_t v) {
            const uint8_t r = uint8_t(v - 1);
            compare<regA>::template apply<M>(s, r);
            return r;
        });
    }
};

// ISC: INC, then SBC of the result.
struct isc {
    static constexpr uint32_t modes = modesCombined;
    ACTION(ARGS) {
        resolveModify<M>(s, line, [&s](uint8_t v) {
            const uint8_t r = uint8_t(v + 1);
            sbc<false>::template apply<M>(s, r);
            return r;
        });
    }
};

// SAX: stores A AND X; no flag changes.
struct sax {
    static constexpr uint32_t modes =
        bit(amZeroPage) | bit(amZeroPageY) | bit(amAbsolute) | bit(amZeroPageIndexedIndirect);
    ACTION(ARGS) { writeOperand<M>(s, line, uint8_t(s.reg.getA() & s.reg.getX())); }
};

// LAX: loads A and X with the operand.
struct lax {
    static constexpr uint32_t modes = bit(amZeroPage) | bit(amZeroPageY) | bit(amAbsolute) |
                                      bit(amAbsoluteY) | bit(amZeroPageIndexedIndirect) |
                                      bit(amZeroPageIndirectIndexed);
    APPLY(State& s, uint8_t v) {
        s.reg.setA(v);
        s.reg.setX(v);
        s.reg.updateFlagZN(v);
    }
    ACTION(ARGS) { readOperand<lax, M>(s, line); }
};

// The immediate operations.
constexpr uint32_t modesImmediate = bit(amImmediate);

// ANC: AND, with C a copy of N.
struct anc {
    static constexpr uint32_t modes = modesImmediate;
    ACTION(ARGS) {
        const uint8_t a = uint8_t(s.reg.getA() & line[1]);
        s.reg.setA(a);
        setFlags(s, flagC | flagZ | flagN, uint8_t(a >> 7 | flagsZN(a)));
    }
};

// ALR: AND, then LSR A.
struct alr {
    static constexpr uint32_t modes = modesImmediate;
    ACTION(ARGS) {
        const uint8_t t = uint8_t(s.reg.getA() & line[1]);
        const uint8_t a = uint8_t(t >> 1);
        s.reg.setA(a);
        setFlags(s, flagC | flagZ | flagN, uint8_t((t & 1) | flagsZN(a)));
    }
};

// ARR: AND, then ROR A, with C and V from bits 6 and 5 of the result. In decimal mode N and Z
// come from the rotated byte, V from its change in bit 6, and each digit of the AND that
// exceeds 4 (with its low bit added) is adjusted by 6, the high one setting C.
struct arr {
    static constexpr uint32_t modes = modesImmediate;
    ACTION(ARGS) {
        const uint8_t t = uint8_t(s.reg.getA() & line[1]);
        uint8_t r = uint8_t(t >> 1 | (s.reg.getP() & flagC) << 7);
        if (!s.reg.getFlag(flagD)) {
            const uint8_t v = ((r >> 6) ^ (r >> 5)) & 1;
            s.reg.setA(r);
            setFlags(s, flagC | flagZ | flagV | flagN,
                     uint8_t(((r >> 6) & 1) | flagsZN(r) | (v ? flagV : 0)));
            return;
        }
        const uint8_t zn = flagsZN(r);
        const bool v = ((t ^ r) & 0x40) != 0;
        if ((t & 0x0f) + (t & 0x01) > 5) r = uint8_t((r & 0xf0) | ((r + 6) & 0x0f));
        const bool c = (t & 0xf0) + (t & 0x10) > 0x50;
        if (c) r = uint8_t(r + 0x60);
        s.reg.setA(r);
        setFlags(s, flagC | flagZ | flagV | flagN, uint8_t((c ? flagC : 0) | zn | (v ? flagV : 0)));
    }
};

// SBX: X = (A AND X) - operand, without borrow, flags as CMP; decimal mode plays no part.
struct sbx {
    static constexpr uint32_t modes = modesImmediate;
    ACTION(ARGS) {
        const uint8_t t = uint8_t(s.reg.getA() & s.reg.getX());
        const uint8_t r = uint8_t(t - line[1]);
        s.reg.setX(r);
        setFlags(s, flagC | flagZ | flagN, uint8_t((t >= line[1] ? flagC : 0) | flagsZN(r)));
    }
};

// ANE and LXA depend on the part and on its temperature: A is ORed with a constant first.
// $EE is the value most parts show.
constexpr uint8_t unstableConstant = 0xee;

// ANE (XAA): A = (A OR constant) AND X AND operand.
struct ane {
    static constexpr uint32_t modes = modesImmediate;
    ACTION(ARGS) {
        const uint8_t a = uint8_t((s.reg.getA() | unstableConstant) & s.reg.getX() & line[1]);
        s.reg.setA(a);
        s.reg.updateFlagZN(a);
    }
};

// LXA: A = X = (A OR constant) AND operand.
struct lxa {
    static constexpr uint32_t modes = modesImmediate;
    ACTION(ARGS) {
        const uint8_t a = uint8_t((s.reg.getA() | unstableConstant) & line[1]);
        s.reg.setA(a);
        s.reg.setX(a);
        s.reg.updateFlagZN(a);
    }
};

// SHA, SHX, SHY and TAS store a register (A AND X for SHA; for TAS, SP after it takes
// A AND X) ANDed with the high byte of the base address plus one. When the index carries
// into the high byte, the stored value replaces that byte of the address.
enum { highA, highX, highY, highS };
template <int R>
struct storeHigh {
    static constexpr uint32_t modes =
        bit(amAbsoluteX) | bit(amAbsoluteY) | bit(amZeroPageIndirectIndexed);
    ACTION(ARGS) {
        uint16_t base;
        uint8_t index;
        if constexpr (M == amZeroPageIndirectIndexed) {
            base = getZeroPageWord(s.mem, line[1]);
            index = s.reg.getY();
        } else {
            base = getWordInLine(line);
            index = M == amAbsoluteX ? s.reg.getX() : s.reg.getY();
        }
        uint8_t v = R == highX   ? s.reg.getX()
                    : R == highY ? s.reg.getY()
                                 : uint8_t(s.reg.getA() & s.reg.getX());
        if constexpr (R == highS) s.reg.setSP(v);
        v = uint8_t(v & ((base >> 8) + 1));
        uint16_t address = uint16_t(base + index);
        if ((address ^ base) & 0xff00) address = uint16_t(v << 8 | (address & 0xff));
        s.mem->write(address, v);
    }
};

// LAS: A, X and SP take the operand AND SP.
struct las {
    static constexpr uint32_t modes = bit(amAbsoluteY);
    APPLY(State& s, uint8_t v) {
        v = uint8_t(v & s.reg.getSP());
        s.reg.setA(v);
        s.reg.setX(v);
        s.reg.setSP(v);
        s.reg.updateFlagZN(v);
    }
    ACTION(ARGS) { readOperand<las, M>(s, line); }
};

// The NOPs with a memory operand read it, as the chip does (a soft switch sees the read).
struct nopRead {
    static constexpr uint32_t modes = bit(amZeroPage) | bit(amZeroPageX) | bit(amAbsolute) |
                                      bit(amAbsoluteX) | bit(amImmediate) | bit(amImplied);
    APPLY(State&, uint8_t) {}
    ACTION(ARGS) {
        if constexpr (M != amImplied) readOperand<nopRead, M>(s, line);
    }
};

#undef ACTION
#undef JUMP
#undef ARGS
#undef APPLY

[[noreturn]] void badParameter(const char* builder) {
    stopProgram(strprintf("Assert failed. Bad parameter for %s", builder));
}

// Index of the single bit of a flag mask.
int flagIndex(uint8_t flag, const char* builder) {
    for (int i = 0; i < 8; i++)
        if (flag == (1 << i)) return i;
    badParameter(builder);
}

template <template <int, bool> class Op, bool V, size_t... I>
constexpr std::array<const actionFamily*, 8> bitFamilies(std::index_sequence<I...>) {
    return {&familyOf<Op<int(I), V>>...};
}

template <int B, bool V>
using updateFlagBit = updateFlag<uint8_t(1 << B), V>;
template <int B, bool V>
using branchBit = branch<uint8_t(1 << B), V>;

// One family per bit number 0..7 and value of the boolean.
template <template <int, bool> class Op>
const actionFamily& byBit(int b, bool v, const char* builder) {
    static constexpr auto off = bitFamilies<Op, false>(std::make_index_sequence<8>());
    static constexpr auto on = bitFamilies<Op, true>(std::make_index_sequence<8>());
    if (b < 0 || b > 7) badParameter(builder);
    return *(v ? on : off)[size_t(b)];
}

}  // namespace

constinit const actionFamily opADC = familyOf<adc<false>>;
constinit const actionFamily opSBC = familyOf<sbc<false>>;
constinit const actionFamily opBIT = familyOf<bitTest>;
constinit const actionFamily opJMP = familyOf<jmp>;
constinit const actionFamily opJSR = familyOf<jsr>;
constinit const actionFamily opRTI = familyOf<rti>;
constinit const actionFamily opRTS = familyOf<rts>;
constinit const actionFamily opBRK = familyOf<breakOp<false>>;
constinit const actionFamily opNOP = familyOf<nop>;
constinit const actionFamily opBRKAlt = familyOf<breakOp<true>>;
constinit const actionFamily opADCAlt = familyOf<adc<true>>;
constinit const actionFamily opSBCAlt = familyOf<sbc<true>>;
constinit const actionFamily opSTZ = familyOf<stz>;
constinit const actionFamily opTSB = familyOf<testAndModify<true>>;
constinit const actionFamily opTRB = familyOf<testAndModify<false>>;
constinit const actionFamily opWAI = familyOf<halt<haltWaiting>>;
constinit const actionFamily opSTP = familyOf<halt<haltStopped>>;
constinit const actionFamily opSLO = familyOf<slo>;
constinit const actionFamily opRLA = familyOf<rla>;
constinit const actionFamily opSRE = familyOf<sre>;
constinit const actionFamily opRRA = familyOf<rra>;
constinit const actionFamily opDCP = familyOf<dcp>;
constinit const actionFamily opISC = familyOf<isc>;
constinit const actionFamily opSAX = familyOf<sax>;
constinit const actionFamily opLAX = familyOf<lax>;
constinit const actionFamily opANC = familyOf<anc>;
constinit const actionFamily opALR = familyOf<alr>;
constinit const actionFamily opARR = familyOf<arr>;
constinit const actionFamily opSBX = familyOf<sbx>;
constinit const actionFamily opANE = familyOf<ane>;
constinit const actionFamily opLXA = familyOf<lxa>;
constinit const actionFamily opSHA = familyOf<storeHigh<highA>>;
constinit const actionFamily opSHX = familyOf<storeHigh<highX>>;
constinit const actionFamily opSHY = familyOf<storeHigh<highY>>;
constinit const actionFamily opTAS = familyOf<storeHigh<highS>>;
constinit const actionFamily opLAS = familyOf<las>;
constinit const actionFamily opNOPRead = familyOf<nopRead>;

const actionFamily& buildOpLoad(int regDst) {
    switch (regDst) {
        case regA:
            return familyOf<load<regA>>;
        case regX:
            return familyOf<load<regX>>;
        case regY:
            return familyOf<load<regY>>;
    }
    badParameter("buildOpLoad");
}

const actionFamily& buildOpStore(int regSrc) {
    switch (regSrc) {
        case regA:
            return familyOf<store<regA>>;
        case regX:
            return familyOf<store<regX>>;
        case regY:
            return familyOf<store<regY>>;
    }
    badParameter("buildOpStore");
}

const actionFamily& buildOpTransfer(int regSrc, int regDst) {
    switch (regSrc * 8 + regDst) {
        case regA * 8 + regX:
            return familyOf<transfer<regA, regX>>;
        case regA * 8 + regY:
            return familyOf<transfer<regA, regY>>;
        case regX * 8 + regA:
            return familyOf<transfer<regX, regA>>;
        case regY * 8 + regA:
            return familyOf<transfer<regY, regA>>;
        case regSP * 8 + regX:
            return familyOf<transfer<regSP, regX>>;
        case regX * 8 + regSP:
            return familyOf<transfer<regX, regSP>>;
    }
    badParameter("buildOpTransfer");
}

const actionFamily& buildOpIncDec(bool inc) {
    return inc ? familyOf<incDec<true, true>> : familyOf<incDec<false, true>>;
}

const actionFamily& buildOpIncDecReadOnce(bool inc) {
    return inc ? familyOf<incDec<true, false>> : familyOf<incDec<false, false>>;
}

const actionFamily& buildOpShift(bool isLeft, bool isRotate) {
    if (isLeft) return isRotate ? familyOf<shift<true, true>> : familyOf<shift<true, false>>;
    return isRotate ? familyOf<shift<false, true>> : familyOf<shift<false, false>>;
}

const actionFamily& buildOpLogic(logicOperation operation) {
    if (operation == operationAnd) return familyOf<logic<operationAnd>>;
    if (operation == operationOr) return familyOf<logic<operationOr>>;
    if (operation == operationXor) return familyOf<logic<operationXor>>;
    badParameter("buildOpLogic");
}

const actionFamily& buildOpCompare(int reg) {
    switch (reg) {
        case regA:
            return familyOf<compare<regA>>;
        case regX:
            return familyOf<compare<regX>>;
        case regY:
            return familyOf<compare<regY>>;
    }
    badParameter("buildOpCompare");
}

const actionFamily& buildOpUpdateFlag(uint8_t flag, bool value) {
    return byBit<updateFlagBit>(flagIndex(flag, "buildOpUpdateFlag"), value, "buildOpUpdateFlag");
}

const actionFamily& buildOpBranch(uint8_t flag, bool test) {
    return byBit<branchBit>(flagIndex(flag, "buildOpBranch"), test, "buildOpBranch");
}

const actionFamily& buildOpPush(int regSrc) {
    switch (regSrc) {
        case regA:
            return familyOf<push<regA>>;
        case regX:
            return familyOf<push<regX>>;
        case regY:
            return familyOf<push<regY>>;
        case regP:
            return familyOf<push<regP>>;
    }
    badParameter("buildOpPush");
}

const actionFamily& buildOpPull(int regDst) {
    switch (regDst) {
        case regA:
            return familyOf<pull<regA>>;
        case regX:
            return familyOf<pull<regX>>;
        case regY:
            return familyOf<pull<regY>>;
        case regP:
            return familyOf<pull<regP>>;
    }
    badParameter("buildOpPull");
}

const actionFamily& buildOpSetBit(int bitNumber, bool set) {
    return byBit<setBit>(bitNumber, set, "buildOpSetBit");
}

const actionFamily& buildOpBranchOnBit(int bitNumber, bool test) {
    return byBit<branchOnBit>(bitNumber, test, "buildOpBranchOnBit");
}
