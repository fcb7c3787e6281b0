// The 6522 VIA: register read-back, the timers' counts and periods, the interrupt flags and
// enables with the IRQ output, and the count from power-on.
#include <gtest/gtest.h>

#include <vector>

#include "cards/via6522.h"

namespace {

enum : uint8_t {
    ORB = 0,
    ORA = 1,
    DDRB = 2,
    DDRA = 3,
    T1CL = 4,
    T1CH = 5,
    T1LL = 6,
    T1LH = 7,
    T2CL = 8,
    T2CH = 9,
    SR = 10,
    ACR = 11,
    PCR = 12,
    IFR = 13,
    IER = 14,
    ORAQ = 15,
};

struct readBack {
    std::vector<std::pair<uint8_t, uint8_t>> writes;  // register, value
    uint8_t reg;
    uint8_t expected;
};

class viaReadBack : public testing::TestWithParam<readBack> {};

TEST_P(viaReadBack, ReadsWhatTheChipHolds) {
    via6522 v;
    uint64_t cycle = 10;
    for (auto [reg, value] : GetParam().writes) v.write(reg, value, cycle++);
    EXPECT_EQ(v.read(GetParam().reg, cycle), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Registers, viaReadBack,
    testing::Values(readBack{{{DDRB, 0x5A}}, DDRB, 0x5A}, readBack{{{DDRA, 0xA5}}, DDRA, 0xA5},
                    // Output pins read the register, input pins float high.
                    readBack{{{DDRB, 0x0F}, {ORB, 0x55}}, ORB, 0xF5},
                    readBack{{{DDRA, 0xF0}, {ORA, 0x55}}, ORA, 0x5F},
                    readBack{{{DDRA, 0xFF}, {ORA, 0x3C}}, ORAQ, 0x3C},
                    readBack{{{DDRA, 0xFF}, {ORAQ, 0xC3}}, ORA, 0xC3},
                    // T1C-L and T1L-L are one latch; T1L-H is the latch's high byte.
                    readBack{{{T1CL, 0x12}}, T1LL, 0x12}, readBack{{{T1LL, 0x34}}, T1LL, 0x34},
                    readBack{{{T1LH, 0x56}}, T1LH, 0x56},
                    readBack{{{T1CL, 0x78}, {T1CH, 0x9A}}, T1LH, 0x9A},
                    readBack{{{SR, 0xC3}}, SR, 0xC3}, readBack{{{ACR, 0x3C}}, ACR, 0x3C},
                    readBack{{{PCR, 0x99}}, PCR, 0x99},
                    // IER: bit 7 of a write sets or clears the bits given; it reads with bit 7 set.
                    readBack{{}, IER, 0x80}, readBack{{{IER, 0xC5}}, IER, 0xC5},
                    readBack{{{IER, 0xFF}, {IER, 0x41}}, IER, 0xBE}, readBack{{}, IFR, 0x00}));

// Timer 1 loaded with N at cycle W reads N at W + 1, 0 at W + N + 1 and $FFFF at W + N + 2,
// when its flag is set; it reloads N and times out again N + 2 cycles later.
struct period {
    uint16_t n;
    bool freeRunning;
};

class viaTimer1 : public testing::TestWithParam<period> {};

TEST_P(viaTimer1, TimesOutEveryNPlus2Cycles) {
    const auto [n, freeRunning] = GetParam();
    via6522 v;
    const uint64_t w = 1000;
    v.write(ACR, freeRunning ? 0x40 : 0x00, w - 2);
    v.write(T1CL, uint8_t(n), w - 1);
    v.write(T1CH, uint8_t(n >> 8), w);
    EXPECT_EQ(v.timer1(w + 1), n);
    EXPECT_EQ(v.timer1(w + 1 + n), 0);
    EXPECT_EQ(v.read(IFR, w + 1 + n), 0x00);
    EXPECT_EQ(v.timer1(w + 2 + n), 0xFFFF);
    EXPECT_EQ(v.read(IFR, w + 2 + n), 0x40);
    // The reload: N again, and the next time-out one period on.
    EXPECT_EQ(v.timer1(w + 3 + n), n);
    v.write(IFR, 0x40, w + 3 + n);
    const uint64_t second = w + 2 + n + (n + 2u);
    EXPECT_EQ(v.timer1(second - 1), 0);
    EXPECT_EQ(v.read(IFR, second - 1), 0x00);
    EXPECT_EQ(v.timer1(second), 0xFFFF);
    // A one-shot sets its flag once per load.
    EXPECT_EQ(v.read(IFR, second), freeRunning ? 0x40 : 0x00);
    // Far on, in step: 1000 periods later.
    const uint64_t far = second + 1000u * (n + 2u);
    EXPECT_EQ(v.timer1(far), 0xFFFF);
    EXPECT_EQ(v.timer1(far + 1), n);
}

INSTANTIATE_TEST_SUITE_P(Periods, viaTimer1,
                         testing::Values(period{0, false}, period{1, true}, period{2, false},
                                         period{100, true}, period{100, false},
                                         period{0x1234, true}, period{0xFFFF, false}));

// A new latch in free-running mode applies from the next reload on.
TEST(Via6522, Timer1LatchChangeTakesEffectAtTheReload) {
    via6522 v;
    v.write(ACR, 0x40, 0);
    v.write(T1CL, 50, 1);
    v.write(T1CH, 0, 2);  // reads 50 at 3, times out at 54
    v.write(T1LL, 20, 10);
    EXPECT_EQ(v.timer1(11), 42);
    EXPECT_EQ(v.timer1(54), 0xFFFF);
    EXPECT_EQ(v.timer1(55), 20);
    EXPECT_EQ(v.timer1(54 + 22), 0xFFFF);
}

TEST(Via6522, InterruptFlagsEnablesAndIrqOutput) {
    via6522 v;
    v.write(ACR, 0x40, 0);
    v.write(T1CL, 98, 1);
    v.write(T1CH, 0, 2);  // times out at 102, then every 100 cycles
    EXPECT_EQ(v.nextIrq(3), via6522::never) << "timer 1's interrupt is not enabled";
    EXPECT_FALSE(v.irq(200));
    EXPECT_EQ(v.read(IFR, 200), 0x40) << "the flag is set while its interrupt is disabled";
    v.write(IER, 0xC0, 201);
    EXPECT_TRUE(v.irq(201));
    EXPECT_EQ(v.read(IFR, 201), 0xC0);
    EXPECT_EQ(v.nextIrq(201), via6522::never) << "the output is held already";
    // Reading T1C-L clears the flag and releases the output.
    v.read(T1CL, 203);
    EXPECT_FALSE(v.irq(203));
    EXPECT_EQ(v.nextIrq(203), 302u);
    EXPECT_FALSE(v.irq(301));
    EXPECT_TRUE(v.irq(302));
    // Writing the flag's bit to IFR clears it too; disabling it releases the output.
    v.write(IFR, 0x40, 303);
    EXPECT_FALSE(v.irq(303));
    EXPECT_TRUE(v.irq(402));
    v.write(IER, 0x40, 403);
    EXPECT_FALSE(v.irq(403));
    EXPECT_EQ(v.read(IFR, 403), 0x40);
    // Timer 2's flag, enabled.
    v.write(IFR, 0x7F, 404);
    v.write(IER, 0xA0, 405);
    v.write(T2CL, 10, 406);
    v.write(T2CH, 0, 407);  // times out at 419
    EXPECT_EQ(v.nextIrq(408), 419u);
    EXPECT_FALSE(v.irq(418));
    EXPECT_TRUE(v.irq(419));
    EXPECT_EQ(v.read(IFR, 419), 0xA0);
    v.read(T2CL, 420);
    EXPECT_FALSE(v.irq(420));
    EXPECT_EQ(v.nextIrq(420), via6522::never) << "timer 2 is a one-shot";
}

// Timer 2 counts through zero ($FFFF, $FFFE...) and sets its flag at the first time-out only.
TEST(Via6522, Timer2CountsOnPastZero) {
    via6522 v;
    v.write(T2CL, 0x10, 99);
    v.write(T2CH, 0x00, 100);
    EXPECT_EQ(v.timer2(101), 0x10);
    EXPECT_EQ(v.timer2(117), 0x00);
    EXPECT_EQ(v.read(IFR, 117), 0x00);
    EXPECT_EQ(v.timer2(118), 0xFFFF);
    EXPECT_EQ(v.read(IFR, 118), 0x20);
    EXPECT_EQ(v.timer2(119), 0xFFFE);
    EXPECT_EQ(v.read(T2CL, 120), 0xFD);  // and clears the flag
    EXPECT_EQ(v.read(IFR, 118 + 65536), 0x00);
    EXPECT_EQ(v.timer2(118 + 65536), 0xFFFF);
}

// Both timers run from power-on, and through a reset: software finds the card by reading
// T1C-L twice.
TEST(Via6522, TimersCountFromPowerOnAndThroughReset) {
    via6522 v;
    const uint8_t first = v.read(T1CL, 1000);
    const uint8_t second = v.read(T1CL, 1008);
    EXPECT_EQ(uint8_t(first - second), 8);
    const uint16_t t2 = v.timer2(5000);
    EXPECT_EQ(v.timer2(5100), uint16_t(t2 - 100));
    v.write(DDRA, 0xFF, 5200);
    v.write(IER, 0xFF, 5201);
    v.reset(5300);
    EXPECT_EQ(v.timer2(5400), uint16_t(t2 - 400));
    EXPECT_EQ(v.read(DDRA, 5400), 0x00);
    EXPECT_EQ(v.read(IER, 5400), 0x80);
}

TEST(Via6522, SavedStateLoadsTheSameChip) {
    via6522 v;
    v.write(ACR, 0x40, 0);
    v.write(T1CL, 0x20, 1);
    v.write(T1CH, 0x01, 2);
    v.write(IER, 0xC0, 3);
    v.write(DDRB, 0x07, 4);
    v.write(ORB, 0x05, 5);
    v.irq(1000);
    stateWriter w;
    v.save(w);
    std::vector<uint8_t> bytes = std::move(w).flat();
    stateReader r(bytes, "VIA");
    via6522 u = via6522::load(r);
    r.end();
    for (uint64_t cycle : {1001u, 1290u, 5000u}) {
        EXPECT_EQ(u.timer1(cycle), v.timer1(cycle)) << cycle;
        EXPECT_EQ(u.irq(cycle), v.irq(cycle)) << cycle;
    }
    EXPECT_EQ(u.portBPins(), 0xFD);
    bytes[3] = 0xFF;  // DDRB is written, IFR with bit 7 is refused
    bytes[7] = 0x80;
    stateReader bad(bytes, "VIA");
    EXPECT_THROW(via6522::load(bad), stateError);
}

}  // namespace
