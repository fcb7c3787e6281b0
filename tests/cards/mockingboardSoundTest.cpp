// The Mockingboard's sound chips through their VIAs' ports: the bus functions, the
// registers as they read back, and the sound rendered at 48 kHz (tone frequencies by their
// zero crossings, amplitude levels, noise, the sixteen envelope shapes), with the card's
// IRQ output.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "cards/ay38910.h"
#include "cards/cardMockingboard.h"

namespace {

constexpr double cpuHz = 1022714.2857142857;

enum : uint8_t { ORB = 0, ORA = 1, DDRB = 2, DDRA = 3 };
// Port B: the chip's bus functions (PB0 BC1, PB1 BDIR, PB2 /RESET).
enum : uint8_t { busReset = 0, busInactive = 4, busRead = 5, busWrite = 6, busLatch = 7 };

// A card driven as a program drives it, one VIA access every 4 cycles.
struct board {
    std::unique_ptr<cardMockingboard> card = std::make_unique<cardMockingboard>();
    uint64_t cycle = 100;

    void via(int chip, uint8_t reg, uint8_t value) {
        card->write(uint8_t(chip * 0x80 + reg), value, cycle);
        cycle += 4;
    }
    uint8_t viaRead(int chip, uint8_t reg) {
        uint8_t v = card->read(uint8_t(chip * 0x80 + reg), cycle);
        cycle += 4;
        return v;
    }
    void ports(int chip) {
        via(chip, DDRA, 0xFF);
        via(chip, DDRB, 0x07);
        via(chip, ORB, busInactive);
    }
    void select(int chip, uint8_t reg) {
        via(chip, ORA, reg);
        via(chip, ORB, busLatch);
        via(chip, ORB, busInactive);
    }
    // Returns the cycle of the write.
    uint64_t set(int chip, uint8_t reg, uint8_t value) {
        select(chip, reg);
        via(chip, ORA, value);
        uint64_t at = cycle;
        via(chip, ORB, busWrite);
        via(chip, ORB, busInactive);
        return at;
    }
    uint8_t get(int chip, uint8_t reg) {
        select(chip, reg);
        via(chip, DDRA, 0x00);
        via(chip, ORB, busRead);
        uint8_t v = viaRead(chip, ORA);
        via(chip, ORB, busInactive);
        via(chip, DDRA, 0xFF);
        return v;
    }
    void tone(int chip, int channel, uint16_t period, uint8_t amplitude) {
        set(chip, uint8_t(2 * channel), uint8_t(period));
        set(chip, uint8_t(2 * channel + 1), uint8_t(period >> 8));
        set(chip, uint8_t(8 + channel), amplitude);
        set(chip, 7, uint8_t(0x3F & ~(1 << channel)));
    }
    // Both sides rendered from the card's start to `until`, in one call.
    std::vector<int16_t> render(uint64_t until) {
        std::vector<int16_t> out(size_t(double(until) * 48000 / cpuHz + 4) * 2);
        size_t frames = card->render(until, out.data(), out.size() / 2);
        out.resize(frames * 2);
        return out;
    }
};

std::vector<int> side(const std::vector<int16_t>& stereo, int which, size_t from, size_t count) {
    std::vector<int> out;
    for (size_t i = from; i < from + count && 2 * i + 1 < stereo.size(); i++)
        out.push_back(stereo[2 * i + size_t(which)]);
    return out;
}

int risingZeroCrossings(const std::vector<int>& x) {
    int n = 0;
    for (size_t i = 1; i < x.size(); i++)
        if (x[i - 1] < 0 && x[i] >= 0) n++;
    return n;
}

int peakToPeak(const std::vector<int>& x) {
    auto [lo, hi] = std::minmax_element(x.begin(), x.end());
    return *hi - *lo;
}

// The swing of a square wave of 12 samples a period, without the slow drift the coupling
// filter adds after a change of level: each sample against the mean of the two half a
// period away, which a straight line cancels.
int squareSwing(const std::vector<int>& x) {
    int swing = 0;
    for (size_t i = 6; i + 6 < x.size(); i++)
        swing = std::max(swing, std::abs(2 * x[i] - x[i - 6] - x[i + 6]) / 2);
    return swing;
}

size_t sampleAt(uint64_t cycle) {
    return size_t(double(cycle) * 48000 / cpuHz);
}

// ---- Registers through the bus ----

struct registerBits {
    uint8_t reg;
    uint8_t written;
    uint8_t mixer;  // R7, written after
    uint8_t readBack;
};

class mockingboardRegisters : public testing::TestWithParam<registerBits> {};

TEST_P(mockingboardRegisters, ReadBackAsTheChipDoes) {
    const registerBits p = GetParam();
    for (int chip : {0, 1}) {
        board b;
        b.ports(0);
        b.ports(1);
        b.set(chip, p.reg, p.written);
        if (p.reg != 7) b.set(chip, 7, p.mixer);
        EXPECT_EQ(b.get(chip, p.reg), p.readBack) << "chip " << chip;
        EXPECT_EQ(b.get(1 - chip, p.reg), p.reg >= 14 ? 0xFF : 0x00) << "the other chip";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Masks, mockingboardRegisters,
    testing::Values(registerBits{0, 0xFF, 0, 0xFF}, registerBits{1, 0xFF, 0, 0x0F},
                    registerBits{2, 0xA5, 0, 0xA5}, registerBits{3, 0xFF, 0, 0x0F},
                    registerBits{4, 0x5A, 0, 0x5A}, registerBits{5, 0xF3, 0, 0x03},
                    registerBits{6, 0xFF, 0, 0x1F}, registerBits{7, 0xC9, 0, 0xC9},
                    registerBits{8, 0xFF, 0, 0x1F}, registerBits{9, 0xEA, 0, 0x0A},
                    registerBits{10, 0x3F, 0, 0x1F}, registerBits{11, 0xFF, 0, 0xFF},
                    registerBits{12, 0x81, 0, 0x81}, registerBits{13, 0xFF, 0, 0x0F},
                    // The I/O ports read their own register as outputs, $FF as inputs.
                    registerBits{14, 0x12, 0x40, 0x12}, registerBits{14, 0x12, 0x00, 0xFF},
                    registerBits{15, 0x34, 0x80, 0x34}, registerBits{15, 0x34, 0x40, 0xFF}));

TEST(MockingboardBus, LatchWriteReadAndReset) {
    board b;
    b.ports(0);
    b.set(0, 2, 0x77);
    // A register number with any of the high four bits set deselects the chip.
    b.select(0, 0x12);
    b.via(0, ORA, 0x55);
    b.via(0, ORB, busWrite);
    b.via(0, ORB, busInactive);
    EXPECT_EQ(b.get(0, 2), 0x77);
    // While the write lasts, the register follows the data bus.
    b.select(0, 3);
    b.via(0, ORB, busWrite);
    b.via(0, ORA, 0x01);
    b.via(0, ORA, 0x02);
    b.via(0, ORB, busInactive);
    EXPECT_EQ(b.get(0, 3), 0x02);
    // Inactive: port A reads its pins floating high.
    b.via(0, DDRA, 0x00);
    EXPECT_EQ(b.viaRead(0, ORA), 0xFF);
    // /RESET low clears every register.
    b.ports(0);
    b.via(0, ORB, busReset);
    b.via(0, ORB, busInactive);
    EXPECT_EQ(b.get(0, 2), 0x00);
    EXPECT_EQ(b.get(0, 3), 0x00);
}

// ---- Rendered sound ----

struct toneCase {
    int chip;
    int channel;
    uint16_t period;
};

class mockingboardTone : public testing::TestWithParam<toneCase> {};

// A tone of period TP sounds at clock / (16 TP), on its chip's side only.
TEST_P(mockingboardTone, FrequencyByZeroCrossings) {
    const toneCase t = GetParam();
    board b;
    b.ports(t.chip);
    b.tone(t.chip, t.channel, t.period, 15);
    const uint64_t start = b.cycle;
    std::vector<int16_t> s = b.render(start + uint64_t(cpuHz * 1.1));
    const size_t from = sampleAt(start) + 2400;  // the coupling filter settled
    const double expected = cpuHz / (16.0 * t.period);
    const int crossings = risingZeroCrossings(side(s, t.chip, from, 48000));
    EXPECT_NEAR(crossings, expected, 1.5) << "period " << t.period;
    EXPECT_LT(peakToPeak(side(s, 1 - t.chip, from, 48000)), 2) << "the other side is silent";
}

INSTANTIATE_TEST_SUITE_P(Periods, mockingboardTone,
                         testing::Values(toneCase{0, 0, 1000}, toneCase{0, 1, 256},
                                         toneCase{0, 2, 64}, toneCase{1, 0, 20},
                                         toneCase{1, 1, 0x0FFF}, toneCase{1, 2, 100}));

// 16 logarithmic levels, 3 dB apart, level 0 silent: a square wave's swing on each.
TEST(MockingboardSound, AmplitudeLevels) {
    std::vector<int> swing(16);
    for (int level = 0; level < 16; level++) {
        board b;
        b.ports(0);
        b.tone(0, 0, 64, uint8_t(level));
        const uint64_t start = b.cycle;
        std::vector<int16_t> s = b.render(start + 50000);
        swing[size_t(level)] = peakToPeak(side(s, 0, sampleAt(start) + 1200, 960));
    }
    EXPECT_LT(swing[0], 2);
    for (int level = 1; level < 16; level++) {
        const double expected =
            double(ay38910::amplitude[size_t(level)]) / double(ay38910::amplitude[15]) * swing[15];
        EXPECT_NEAR(swing[size_t(level)], expected, expected * 0.03 + 2) << "level " << level;
    }
    EXPECT_NEAR(double(swing[14]) / swing[15], 1 / std::sqrt(2.0), 0.02);
    EXPECT_GT(swing[15], 9000);
    EXPECT_LT(swing[15], 11000);
}

// Noise alone: an irregular signal whose transitions follow the noise period.
TEST(MockingboardSound, NoiseFollowsItsPeriod) {
    std::vector<int> counts;
    for (uint8_t period : {31, 15, 7}) {
        board b;
        b.ports(1);
        b.set(1, 6, period);
        b.set(1, 10, 15);
        b.set(1, 7, 0x1F);  // noise on channel C only
        const uint64_t start = b.cycle;
        std::vector<int16_t> s = b.render(start + uint64_t(cpuHz * 1.1));
        std::vector<int> right = side(s, 1, sampleAt(start) + 2400, 48000);
        EXPECT_GT(peakToPeak(right), 5000);
        // The shift register moves clock / (16 NP) times a second and changes its output
        // every other move on average: a rising crossing every four moves, roughly.
        const double shifts = cpuHz / (16.0 * period);
        const int crossings = risingZeroCrossings(right);
        EXPECT_GT(crossings, shifts / 4 * 0.6) << "period " << int(period);
        EXPECT_LT(crossings, shifts / 4 * 1.4) << "period " << int(period);
        counts.push_back(crossings);
        EXPECT_LT(peakToPeak(side(s, 0, sampleAt(start) + 2400, 48000)), 2);
    }
}

// The envelope's 16 shapes, four ramps each: '\' falls 15..0, '/' rises 0..15, '_' holds 0,
// '^' holds 15.
const char* const shapes[16] = {"\\___", "\\___", "\\___",    "\\___", "/___",   "/___",
                                "/___",  "/___",  "\\\\\\\\", "\\___", "\\/\\/", "\\^^^",
                                "////",  "/^^^",  "/\\/\\",   "/___"};

std::vector<int> shapeLevels(const char* ramps) {
    std::vector<int> out;
    for (const char* r = ramps; *r; r++)
        for (int i = 0; i < 16; i++) {
            switch (*r) {
                case '\\':
                    out.push_back(15 - i);
                    break;
                case '/':
                    out.push_back(i);
                    break;
                case '_':
                    out.push_back(0);
                    break;
                default:
                    out.push_back(15);
                    break;
            }
        }
    return out;
}

// The level nearest to a swing, on the logarithmic scale.
int levelOf(int swing, int fullSwing) {
    if (swing < fullSwing / 400) return 0;
    int best = 1;
    double bestDistance = 1e9;
    for (int level = 1; level < 16; level++) {
        const double s =
            double(ay38910::amplitude[size_t(level)]) / ay38910::amplitude[15] * fullSwing;
        const double d = std::abs(std::log(swing / s));
        if (d < bestDistance) {
            bestDistance = d;
            best = level;
        }
    }
    return best;
}

class mockingboardEnvelope : public testing::TestWithParam<int> {};

// A 4 kHz tone under the envelope, 6400 cycles a step: each step's level from the tone's
// swing in the middle of the step.
TEST_P(mockingboardEnvelope, ShapeAsLevelSequence) {
    const int shape = GetParam();
    const std::vector<int> expected = shapeLevels(shapes[shape]);
    constexpr uint64_t stepCycles = 16 * 400;
    board b;
    b.ports(0);
    b.tone(0, 1, 16, 0x10);
    b.set(0, 11, 400 & 0xFF);
    b.set(0, 12, 400 >> 8);
    const uint64_t start = b.set(0, 13, uint8_t(shape));
    std::vector<int16_t> s = b.render(start + stepCycles * (expected.size() + 1));
    // The full swing, measured on the same tone at level 15.
    board full;
    full.ports(0);
    full.tone(0, 1, 16, 15);
    std::vector<int16_t> f = full.render(full.cycle + 100000);
    const int fullSwing = squareSwing(side(f, 0, sampleAt(full.cycle) + 3000, 400));
    std::vector<int> seen;
    for (size_t k = 0; k < expected.size(); k++) {
        const uint64_t middle = start + k * stepCycles + stepCycles / 2;
        seen.push_back(levelOf(squareSwing(side(s, 0, sampleAt(middle) - 18, 36)), fullSwing));
    }
    EXPECT_EQ(seen, expected) << "shape " << shape;
}

INSTANTIATE_TEST_SUITE_P(AllShapes, mockingboardEnvelope, testing::Range(0, 16));

// Rendering in pieces of any size gives the samples of one render.
TEST(MockingboardSound, RenderInPiecesIsTheSame) {
    auto program = [](board& b) {
        b.ports(0);
        b.ports(1);
        b.tone(0, 0, 300, 12);
        b.tone(1, 2, 77, 0x10);
        b.set(1, 11, 40);
        b.set(1, 13, 10);
    };
    board whole, pieces;
    program(whole);
    program(pieces);
    const uint64_t until = 300000;
    std::vector<int16_t> one = whole.render(until);
    std::vector<int16_t> parts;
    std::vector<int16_t> buffer(2 * 700);
    uint64_t at = 0;
    for (uint64_t piece = 1; at < until; piece = piece * 3 % 9973 + 1) {
        at = std::min(until, at + piece);
        for (;;) {
            size_t frames = pieces.card->render(at, buffer.data(), 700);
            parts.insert(parts.end(), buffer.begin(), buffer.begin() + long(frames * 2));
            if (frames < 700) break;
        }
    }
    EXPECT_EQ(parts, one);
    EXPECT_GT(peakToPeak(side(one, 1, 0, one.size() / 2)), 1000);
}

// ---- The IRQ output ----

TEST(MockingboardIrq, TimerOneOfEitherViaDrivesTheSlotLine) {
    board b;
    std::vector<std::pair<uint64_t, bool>> changes;
    b.card->onIrqChange = [&](bool held) { changes.emplace_back(b.cycle, held); };
    EXPECT_EQ(b.card->nextIrqChange(b.cycle), cardMockingboard::never);
    // The second VIA: free-running every 1000 + 2 cycles, its interrupt enabled.
    b.via(1, 11, 0x40);
    b.via(1, 14, 0xC0);
    b.via(1, 4, 0xE8);
    const uint64_t loaded = b.cycle;
    b.via(1, 5, 0x03);
    const uint64_t first = loaded + 1000 + 2;
    EXPECT_EQ(b.card->nextIrqChange(b.cycle), first);
    EXPECT_FALSE(b.card->irqAsserted(first - 1));
    b.cycle = first;
    EXPECT_TRUE(b.card->irqAsserted(first));
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0], std::make_pair(first, true));
    EXPECT_EQ(b.card->nextIrqChange(first), cardMockingboard::never);
    // The handler reads T1C-L: the line is released at that access.
    b.cycle = first + 50;
    b.viaRead(1, 4);
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_EQ(changes[1], std::make_pair(first + 50, false));
    EXPECT_EQ(b.card->nextIrqChange(b.cycle), first + 1002);
    // The first VIA's timer 1 holds the same line.
    b.via(0, 14, 0xC0);
    b.via(0, 4, 10);
    b.via(0, 5, 0);
    const uint64_t other = b.cycle - 4 + 12;
    EXPECT_EQ(b.card->nextIrqChange(b.cycle), other);
    EXPECT_TRUE(b.card->irqAsserted(other));
    EXPECT_EQ(changes.size(), 3u);
}

}  // namespace
