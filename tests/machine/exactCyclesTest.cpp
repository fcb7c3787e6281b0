// The chip's timing (-exactCycles) on a whole machine: a tone loop clicks the speaker at the
// rate the chip's arithmetic gives, and a machine state keeps the option and the processor's
// interrupt lines and wait.
#include <gtest/gtest.h>

#include "core6502/execute.h"
#include "machine/apple2.h"
#include "system/machineState.h"
#include "system/mainApple.h"
#include "machineTestUtil.h"

using namespace machinetest;

namespace {

struct toneLoop {
    const char* label;
    const char* model;
    bool exact;
    uint16_t at;   // where LDA $C030 / DEY / BNE lies
    int interval;  // cycles from one click to the next
};

std::ostream& operator<<(std::ostream& os, const toneLoop& t) {
    return os << t.label;
}

class ToneLoop : public testing::TestWithParam<toneLoop> {};

// LDA $C030 (4) / DEY (2) / BNE back (2 with the table's count; 3 taken, 4 into another page,
// on the chip).
TEST_P(ToneLoop, ClicksAtTheChipsRate) {
    const toneLoop& t = GetParam();
    std::vector<std::string> args = {"-model", t.model, "-mhz", "0", "-disk", ""};
    if (t.exact) args.push_back("-exactCycles");
    auto a = MainApple(args);
    ASSERT_TRUE(a);
    fakeSpeaker spk;
    a->SetSpeakerProvider(&spk);
    const uint16_t next = uint16_t(t.at + 6);
    const uint8_t program[] = {0xAD, 0x30, 0xC0, 0x88, 0xD0, uint8_t(t.at - next)};
    for (size_t i = 0; i < sizeof program; i++) a->mmu->Poke(uint16_t(t.at + i), program[i]);
    a->cpu->reg.setY(0);
    a->cpu->reg.setPC(t.at);
    // Each click is stamped with the cycle count of its LDA.
    const uint64_t start = a->cpu->GetCycles();
    a->cpu->ExecuteInstructionsUntil(3 * 200, stopAtCycle{start + 200 * 8});
    ASSERT_GE(spk.clicks.size(), 100u);
    for (size_t i = 1; i < 100; i++)
        ASSERT_EQ(spk.clicks[i] - spk.clicks[i - 1], uint64_t(t.interval)) << "click " << i;
}

INSTANTIATE_TEST_SUITE_P(
    Timings, ToneLoop,
    testing::Values(toneLoop{"TableCounts", "2plus", false, 0x0300, 8},
                    toneLoop{"TableCountsAcrossPages", "2plus", false, 0x02FD, 8},
                    toneLoop{"NMOS", "2plus", true, 0x0300, 9},
                    toneLoop{"NMOSBranchAcrossPages", "2plus", true, 0x02FD, 10},
                    toneLoop{"CMOS", "2enh", true, 0x0300, 9},
                    toneLoop{"CMOSBranchAcrossPages", "2enh", true, 0x02FD, 10}),
    [](const testing::TestParamInfo<toneLoop>& i) { return std::string(i.param.label); });

// The option, the lines held, the latched NMI and the wait come back with the state.
TEST(MachineStateProcessor, KeepsTheTimingTheLinesAndTheWait) {
    for (bool exact : {false, true}) {
        std::vector<std::string> args = {"-model", "2enh", "-mhz", "0", "-disk", ""};
        if (exact) args.push_back("-exactCycles");
        auto a = MainApple(args);
        ASSERT_TRUE(a);
        a->cpu->setIrq(0x5, true);
        a->cpu->pulseNmi();
        a->cpu->halted = haltWaiting;
        a->cpu->irqPollCycle = 1234;
        a->cpu->irqPollMasked = true;
        auto b = NewMachineFromState(EncodeMachineState(*a));
        ASSERT_TRUE(b);
        EXPECT_EQ(b->cpu->exactCycles, exact);
        EXPECT_EQ(b->cpu->opcodes->at(0x2C).cycles, exact ? 4 : 3);
        EXPECT_EQ(b->cpu->irqLines, 0x5u);
        EXPECT_TRUE(b->cpu->nmiLatched);
        EXPECT_EQ(b->cpu->halted, haltWaiting);
        EXPECT_EQ(b->cpu->irqPollCycle, 1234u);
        EXPECT_TRUE(b->cpu->irqPollMasked);
        EXPECT_TRUE(b->cpu->attention);
    }
}

}  // namespace
