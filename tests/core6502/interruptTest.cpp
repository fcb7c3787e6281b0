// The IRQ and NMI lines, WAI and STP, on both processors, one instruction at a time and in
// batches: each case runs a few steps, changes the lines, runs a few more, and looks at the
// registers, the stack and the cycle count.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "core6502/cmos65c02.h"
#include "core6502/nmos6502.h"
#include "flatMemory.h"

namespace {

// A read or a write of $C080 raises IRQ for source 4, as a card's register might.
class raisingMemory : public flatMemory {
  public:
    raisingMemory() { unmap(0xC0); }
    uint8_t Peek(uint16_t a) override {
        if (a == 0xC080 && cpu) cpu->setIrq(4, true);
        return flatMemory::Peek(a);
    }
    void Poke(uint16_t a, uint8_t v) override {
        if (a == 0xC080 && cpu) cpu->setIrq(4, true);
        flatMemory::Poke(a, v);
    }
    State* cpu = nullptr;
};

enum lineChange { noChange, irqOn, irqOff, irqTwoSourcesOneOff, nmiOn, nmiPulse };

struct interruptCase {
    const char* name;
    bool cmos;
    uint8_t p;                  // P at the start
    uint8_t sp;                 // SP at the start
    std::vector<uint8_t> code;  // at $0200
    int stepsBefore;            // steps before the lines change
    lineChange change;
    int stepsAfter;
    uint16_t pc;       // afterwards
    uint8_t spAfter;   // afterwards
    int pushedReturn;  // the word pushed by the interrupt, -1 for none
    uint8_t pushedP;   // the P pushed with it
    uint8_t pAfter;    // P afterwards
    uint64_t cycles;   // afterwards
};

// IRQ goes to $0300, NMI to $0400, both to NOPs; $0500 holds NOPs for RTI to return to.
// The stack at $01FD-$01FF holds a frame for RTI: P $20 (I clear), return $0500.
const interruptCase cases[] = {
    {"IrqMaskedByI", false, 0x24, 0xFF, {0xEA, 0xEA}, 0, irqOn, 2, 0x0202, 0xFF, -1, 0, 0x24, 4},
    {"IrqTakenWithBClearOnTheStack",
     false,
     0xF3,
     0xFF,
     {0xEA},
     0,
     irqOn,
     1,
     0x0300,
     0xFC,
     0x0200,
     0xE3,
     0xF7,
     7},
    {"IrqKeepsDOnTheNMOS",
     false,
     0x28,
     0xFF,
     {0xEA},
     0,
     irqOn,
     1,
     0x0300,
     0xFC,
     0x0200,
     0x28,
     0x2C,
     7},
    {"IrqClearsDOnThe65C02",
     true,
     0x28,
     0xFF,
     {0xEA},
     0,
     irqOn,
     1,
     0x0300,
     0xFC,
     0x0200,
     0x28,
     0x24,
     7},
    {"CliLetsOneMoreInstructionRun",
     false,
     0x24,
     0xFF,
     {0x58, 0xEA, 0xEA},
     0,
     irqOn,
     2,
     0x0202,
     0xFF,
     -1,
     0,
     0x20,
     4},
    {"CliThenTheIrqAfterTheNextInstruction",
     false,
     0x24,
     0xFF,
     {0x58, 0xEA, 0xEA},
     0,
     irqOn,
     3,
     0x0300,
     0xFC,
     0x0202,
     0x20,
     0x24,
     11},
    {"PlpLetsOneMoreInstructionRun",
     false,
     0x24,
     0xFC,
     {0x28, 0xEA, 0xEA},
     0,
     irqOn,
     3,
     0x0300,
     0xFA,
     0x0202,
     0x20,
     0x24,
     13},
    {"RtiUnmasksAtOnce",
     false,
     0x24,
     0xFC,
     {0x40},
     0,
     irqOn,
     2,
     0x0300,
     0xFC,
     0x0500,
     0x20,
     0x24,
     13},
    {"SeiRightAfterCliStillTakesIt",
     false,
     0x24,
     0xFF,
     {0x58, 0x78, 0xEA},
     0,
     irqOn,
     3,
     0x0300,
     0xFC,
     0x0202,
     0x24,
     0x24,
     11},
    {"LoweredIrqIsNotTaken",
     false,
     0x24,
     0xFF,
     {0x58, 0xEA, 0xEA},
     1,
     irqOff,
     2,
     0x0203,
     0xFF,
     -1,
     0,
     0x20,
     6},
    {"SharedIrqHeldByTheOtherSource",
     false,
     0x24,
     0xFF,
     {0x58, 0xEA, 0xEA},
     0,
     irqTwoSourcesOneOff,
     3,
     0x0300,
     0xFC,
     0x0202,
     0x20,
     0x24,
     11},
    {"NmiIgnoresIAndIsTakenOncePerEdge",
     false,
     0x24,
     0xFF,
     {0xEA},
     0,
     nmiOn,
     3,
     0x0402,
     0xFC,
     0x0200,
     0x24,
     0x24,
     11},
    {"NmiPulse65C02",
     true,
     0x2C,
     0xFF,
     {0xEA},
     1,
     nmiPulse,
     1,
     0x0400,
     0xFC,
     0x0201,
     0x2C,
     0x24,
     9},
    {"WaiWaitsThenTakesTheIrq",
     true,
     0x20,
     0xFF,
     {0xCB, 0xEA},
     5,
     irqOn,
     1,
     0x0300,
     0xFC,
     0x0201,
     0x20,
     0x24,
     14},
    {"WaiWithIMaskedGoesOnAfterIt",
     true,
     0x24,
     0xFF,
     {0xCB, 0xEA},
     3,
     irqOn,
     1,
     0x0202,
     0xFF,
     -1,
     0,
     0x24,
     7},
    {"WaiWokenByNmi",
     true,
     0x24,
     0xFF,
     {0xCB, 0xEA},
     2,
     nmiPulse,
     1,
     0x0400,
     0xFC,
     0x0201,
     0x24,
     0x24,
     11},
    {"StpIgnoresTheLines",
     true,
     0x20,
     0xFF,
     {0xDB, 0xEA},
     3,
     irqOn,
     2,
     0x0201,
     0xFF,
     -1,
     0,
     0x20,
     7},
    {"StpIgnoresNmi", true, 0x20, 0xFF, {0xDB, 0xEA}, 1, nmiPulse, 3, 0x0201, 0xFF, -1, 0, 0x20, 6},
};

struct run {
    raisingMemory m;
    State s;
    run(const interruptCase& c, bool exact) : s(c.cmos ? NewCMOS65c02(&m) : NewNMOS6502(&m)) {
        if (exact) enableExactCycles(s);
        m.cpu = &s;
        m.ram[0xFFFE] = 0x00;
        m.ram[0xFFFF] = 0x03;
        m.ram[0xFFFA] = 0x00;
        m.ram[0xFFFB] = 0x04;
        for (uint16_t a : {0x0300, 0x0400, 0x0500}) m.load(a, {0xEA, 0xEA, 0xEA, 0xEA});
        m.load(0x01FD, {0x20, 0x00, 0x05});
        m.load(0x0200, c.code);
        s.reg.setPC(0x0200);
        s.reg.setP(c.p);
        s.reg.setSP(c.sp);
    }
};

void PrintTo(const interruptCase& c, std::ostream* os) {
    *os << c.name;
}

void change(State& s, lineChange c) {
    switch (c) {
        case noChange:
            break;
        case irqOn:
            s.setIrq(1, true);
            break;
        case irqOff:
            s.setIrq(1, true);
            s.setIrq(1, false);
            break;
        case irqTwoSourcesOneOff:
            s.setIrq(1 | 2, true);
            s.setIrq(1, false);
            break;
        case nmiOn:
            s.setNmi(1, true);
            break;
        case nmiPulse:
            s.pulseNmi();
            break;
    }
}

class Interrupts : public testing::TestWithParam<interruptCase> {};

TEST_P(Interrupts, OneByOneAndInBatches) {
    const interruptCase& c = GetParam();
    // The cases' instructions take the same cycles with the chip's timing.
    for (int round = 0; round < 4; round++) {
        const bool batch = round & 1, exact = round & 2;
        SCOPED_TRACE(std::string(batch ? "in batches" : "one by one") +
                     (exact ? ", the chip's timing" : ""));
        run r(c, exact);
        ASSERT_EQ(r.s.interpreted(), true);
        auto steps = [&](int n) {
            if (batch)
                r.s.ExecuteInstructions(n);
            else
                for (int i = 0; i < n; i++) r.s.ExecuteInstruction();
        };
        steps(c.stepsBefore);
        change(r.s, c.change);
        steps(c.stepsAfter);
        EXPECT_EQ(r.s.reg.getPC(), c.pc);
        EXPECT_EQ(r.s.reg.getSP(), c.spAfter);
        EXPECT_EQ(r.s.reg.getP(), c.pAfter);
        EXPECT_EQ(r.s.GetCycles(), c.cycles);
        if (c.pushedReturn >= 0) {
            const uint16_t top = uint16_t(0x100 + c.spAfter);
            EXPECT_EQ(r.m.ram[top + 3u], uint8_t(c.pushedReturn >> 8));
            EXPECT_EQ(r.m.ram[top + 2u], uint8_t(c.pushedReturn));
            EXPECT_EQ(r.m.ram[top + 1u], c.pushedP);
        } else {
            EXPECT_EQ(r.m.ram[0x01FF], 0x05);  // the RTI frame is untouched
            EXPECT_EQ(r.m.ram[0x01FE], 0x00);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Lines, Interrupts, testing::ValuesIn(cases),
                         [](const testing::TestParamInfo<interruptCase>& i) {
                             return std::string(i.param.name);
                         });

// A read through Peek or a write through Poke in the middle of a batch raises IRQ: the batch
// ends after that instruction, the interrupt is taken before the next one, and the steps
// count as before.
TEST(InterruptsInABatch, ARaisingAccessEndsTheBatchAfterItsInstruction) {
    for (uint8_t opcode : {uint8_t(0xAD), uint8_t(0x8D)}) {  // LDA, STA
        for (bool cmos : {false, true}) {
            SCOPED_TRACE(std::string(opcode == 0xAD ? "LDA" : "STA") + (cmos ? " 65C02" : " NMOS"));
            interruptCase c{};
            c.cmos = cmos;
            c.p = 0x20;
            c.sp = 0xFF;
            // INX ; LDA/STA $C080 ; INX ; INX
            c.code = {0xE8, opcode, 0x80, 0xC0, 0xE8, 0xE8};
            run r(c, false);
            // INX, the access, the interrupt, the handler's first NOP.
            EXPECT_EQ(r.s.ExecuteInstructionsUntil(4, stopAtCycle{UINT64_MAX}), 4);
            EXPECT_EQ(r.s.reg.getX(), 1);
            EXPECT_EQ(r.s.reg.getPC(), 0x0301);
            EXPECT_EQ(r.m.ram[0x01FE], 0x04);  // returns to the second INX
            EXPECT_EQ(r.s.GetCycles(), 2u + 4 + 7 + 2);
            EXPECT_EQ(r.s.irqLines, 4u);
        }
    }
}

// STP holds until a reset, which also ends a wait; the lines stay as the cards hold them.
TEST(InterruptsInABatch, ResetEndsStpAndWai) {
    for (uint8_t code : {0xDB, 0xCB}) {
        interruptCase c{};
        c.cmos = true;
        c.p = 0x24;
        c.sp = 0xFF;
        c.code = {code};
        run r(c, false);
        r.m.ram[0xFFFC] = 0x00;
        r.m.ram[0xFFFD] = 0x05;
        r.s.ExecuteInstructions(10);
        EXPECT_EQ(r.s.reg.getPC(), 0x0201);
        EXPECT_EQ(r.s.halted, code == 0xDB ? haltStopped : haltWaiting);
        r.s.Reset();
        r.s.ExecuteInstructions(2);
        EXPECT_EQ(r.s.reg.getPC(), 0x0502);
    }
}

// No line held: nothing changes for a program, and the batch interpreter serves it.
TEST(InterruptsInABatch, QuietLinesLeaveTheProcessorAlone) {
    flatMemory m;
    State s = NewNMOS6502(&m);
    EXPECT_FALSE(s.attention);
    s.setIrq(8, true);
    EXPECT_TRUE(s.attention);
    s.setIrq(8, false);
    s.setNmi(2, true);
    s.setNmi(2, false);
    EXPECT_TRUE(s.nmiLatched);  // the edge was latched
    s.Reset();
    EXPECT_FALSE(s.attention);
}

}  // namespace
