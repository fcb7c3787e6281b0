// An IRQ through our monitor: its handler tells the IRQ from a BRK by the B bit pushed with
// P, keeps A in $45 and goes on through the vector at $03FE, as the real machines' monitors
// do; the program's handler returns with RTI.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "firmwareTestUtil.h"
#include "system/mainApple.h"

namespace {

class OwnMonitorIrq : public testing::TestWithParam<const char*> {};

TEST_P(OwnMonitorIrq, GoesThroughTheVectorAtPageThreeAndReturns) {
    auto a = MainApple({"-model", GetParam(), "-disk", "", "-mhz", "0"});
    ASSERT_TRUE(a);
    fwtest::powerOn(*a);
    ASSERT_TRUE(fwtest::runUntilText(*a, 40'000'000, "NO BOOTABLE DISK FOUND"))
        << fwtest::screenText(*a);
    auto& ram = *a->mmu->physicalMainRAM->data;
    const std::vector<uint8_t> program = {
        0xA9, 0x5A,        // $0300 LDA #$5A
        0x58,              // $0302 CLI
        0xE6, 0x07,        // $0303 INC $07
        0x4C, 0x03, 0x03,  // $0305 JMP $0303
    };
    // The handler counts in $06 and sets I in the P it returns to, as a card's handler
    // would silence its card; A comes back from $45.
    const std::vector<uint8_t> handler = {
        0xE6, 0x06,        // $0320 INC $06
        0xBA,              // TSX
        0xBD, 0x01, 0x01,  // LDA $0101,X
        0x09, 0x04,        // ORA #$04
        0x9D, 0x01, 0x01,  // STA $0101,X
        0xA5, 0x45,        // LDA $45
        0x40,              // RTI
    };
    std::copy(program.begin(), program.end(), ram.begin() + 0x300);
    std::copy(handler.begin(), handler.end(), ram.begin() + 0x320);
    ram[0x3FE] = 0x20;
    ram[0x3FF] = 0x03;
    ram[0x06] = 0;
    State& cpu = *a->cpu;
    cpu.reg.setPC(0x0300);
    const uint8_t sp = cpu.reg.getSP();
    cpu.ExecuteInstructionsUntil(1'000'000, stopAtCycle{cpu.GetCycles() + 100'000});
    EXPECT_EQ(ram[0x06], 0);
    EXPECT_GT(ram[0x07], 0);

    a->setIrq(1 << 4, true);
    cpu.ExecuteInstructionsUntil(1'000'000, stopAtCycle{cpu.GetCycles() + 100'000});
    a->setIrq(1 << 4, false);
    EXPECT_EQ(ram[0x06], 1);
    // Back in the loop, with A and the stack as they were and I set by the handler.
    const uint8_t count = ram[0x07];
    cpu.ExecuteInstructionsUntil(1'000'000, stopAtCycle{cpu.GetCycles() + 10'000});
    EXPECT_NE(ram[0x07], count);
    EXPECT_GE(cpu.reg.getPC(), 0x0303);
    EXPECT_LE(cpu.reg.getPC(), 0x0305);
    EXPECT_EQ(cpu.reg.getA(), 0x5A);
    EXPECT_EQ(cpu.reg.getSP(), sp);
    EXPECT_TRUE(cpu.reg.getFlag(flagI));
}

INSTANTIATE_TEST_SUITE_P(Models, OwnMonitorIrq, testing::Values("2plus", "2e", "2enh", "base64a"),
                         [](const testing::TestParamInfo<const char*>& i) {
                             return std::string(i.param);
                         });

}  // namespace
