// The console's language card and Saturn card: reads follow the state machines, writes
// only write-protect the RAM.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "consoleTestUtil.h"
#include "machine/apple2.h"
#include "vantorconsole/consoleCards.h"
#include "vantorconsole/consoleMachine.h"

namespace {

using consoleTest::bareOptions;
using consoleTest::makeRom;
using consoleTest::writeScratchFile;

struct cardCase {
    const char* name;
    const char* accesses;  // "R3" reads offset 3, "WB" writes offset 11, ...
    bool readRam;
    bool writeRam;
    bool altBank;
    int block;  // Saturn only
};

std::unique_ptr<Apple2> machineWithCard(bool saturn, int slot) {
    consoleOptions o = bareOptions(writeScratchFile("rom", makeRom(12288)), "");
    (saturn ? o.saturnCardSlot : o.languageCardSlot) = slot;
    return buildConsoleApple(o);
}

void play(Apple2& a, int slot, const std::string& accesses) {
    std::istringstream in(accesses);
    std::string step;
    while (in >> step) {
        int offset = std::stoi(step.substr(1), nullptr, 16);
        uint16_t address = uint16_t(0xC080 + 0x10 * slot + offset);
        if (step[0] == 'R') {
            EXPECT_EQ(a.mmu->Peek(address), 0) << step;
        } else {
            a.mmu->Poke(address, 0xFF);
        }
    }
}

void expectState(const Apple2& a, const cardCase& c) {
    EXPECT_EQ(a.mmu->lcActiveRead, c.readRam) << "read source";
    EXPECT_EQ(a.mmu->lcActiveWrite, c.writeRam) << "write enable";
    EXPECT_EQ(a.mmu->lcAltBank, c.altBank) << "bank";
}

class ConsoleLanguageCard : public testing::TestWithParam<cardCase> {};

TEST_P(ConsoleLanguageCard, FollowsTheStateMachine) {
    const cardCase& c = GetParam();
    std::unique_ptr<Apple2> a = machineWithCard(false, 0);
    play(*a, 0, c.accesses);
    expectState(*a, c);
    EXPECT_EQ(a->mmu->lcSelectedBlock, 0);
    auto* card = dynamic_cast<consoleLanguageCard*>(a->cards[0].get());
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(card->readState, c.readRam);
    EXPECT_EQ(card->writeState == 2, c.writeRam);
}

INSTANTIATE_TEST_SUITE_P(
    Sequences, ConsoleLanguageCard,
    testing::Values(
        // Power-up: ROM read, RAM write, second bank.
        cardCase{"Start", "", false, true, true, 0},
        // Offsets 0-7 pick the first bank, 8-15 the second.
        cardCase{"R3R3", "R3 R3", true, true, false, 0},
        cardCase{"RBRB", "RB RB", true, true, true, 0}, cardCase{"R7", "R7", true, true, false, 0},
        cardCase{"RF", "RF", true, true, true, 0}, cardCase{"R0", "R0", true, false, false, 0},
        cardCase{"R2", "R2", false, false, false, 0}, cardCase{"RA", "RA", false, false, true, 0},
        cardCase{"R9FromStart", "R9", false, true, true, 0},
        // Two reads of odd offsets enable writing, whichever they are.
        cardCase{"R0R1", "R0 R1", false, false, false, 0},
        cardCase{"R0R1R1", "R0 R1 R1", false, true, false, 0},
        cardCase{"R0R1R3", "R0 R1 R3", true, true, false, 0},
        cardCase{"R0R9RD", "R0 R9 RD", false, true, true, 0},
        // A write only write-protects: no bank, no read source, no counting.
        cardCase{"R3R3W8", "R3 R3 W8", true, false, false, 0},
        cardCase{"RBRBW0", "RB RB W0", true, false, true, 0},
        cardCase{"W3W3", "W3 W3", false, false, true, 0},
        cardCase{"R0R1W1R1", "R0 R1 W1 R1", false, false, false, 0},
        cardCase{"WBRBRB", "WB RB RB", true, true, true, 0}),
    [](const testing::TestParamInfo<cardCase>& info) { return info.param.name; });

class ConsoleSaturnCard : public testing::TestWithParam<cardCase> {};

TEST_P(ConsoleSaturnCard, FollowsTheStateMachine) {
    const cardCase& c = GetParam();
    std::unique_ptr<Apple2> a = machineWithCard(true, 4);
    EXPECT_EQ(a->mmu->physicalLangRAM.size(), 8u);
    play(*a, 4, c.accesses);
    expectState(*a, c);
    EXPECT_EQ(a->mmu->lcSelectedBlock, c.block);
}

INSTANTIATE_TEST_SUITE_P(Sequences, ConsoleSaturnCard,
                         testing::Values(cardCase{"Start", "", false, true, true, 0},
                                         cardCase{"R3R3", "R3 R3", true, true, false, 0},
                                         cardCase{"RBRB", "RB RB", true, true, true, 0},
                                         cardCase{"R0", "R0", true, false, false, 0},
                                         cardCase{"RA", "RA", false, false, true, 0},
                                         cardCase{"R0R1R1", "R0 R1 R1", false, true, false, 0},
                                         // Block selection leaves the rest alone.
                                         cardCase{"R5RE", "R5 RE", false, true, true, 6},
                                         cardCase{"RC", "RC", false, true, true, 4},
                                         cardCase{"RFR4", "RF R4", false, true, true, 0},
                                         cardCase{"R7", "R7", false, true, true, 3},
                                         // Writes never count, never select, only write-protect.
                                         cardCase{"W5", "W5", false, false, true, 0},
                                         cardCase{"R0W1W1", "R0 W1 W1", true, false, false, 0},
                                         cardCase{"W3W3", "W3 W3", false, false, true, 0},
                                         cardCase{"R3R3WC", "R3 R3 WC", true, false, false, 0}),
                         [](const testing::TestParamInfo<cardCase>& info) {
                             return info.param.name;
                         });

TEST(ConsoleLanguageCardMemory, BanksOverTheRom) {
    std::unique_ptr<Apple2> a = machineWithCard(false, 0);
    memoryManager& m = *a->mmu;
    uint8_t rom = m.Peek(0xD000);
    // Writing goes to the RAM's second bank while reads still see the ROM.
    m.Poke(0xD000, uint8_t(rom + 1));
    m.Poke(0xE000, 0x42);
    EXPECT_EQ(m.Peek(0xD000), rom);
    play(*a, 0, "RB RB");  // second bank, RAM read and write
    EXPECT_EQ(m.Peek(0xD000), uint8_t(rom + 1));
    EXPECT_EQ(m.Peek(0xE000), 0x42);
    play(*a, 0, "R3");  // first bank
    EXPECT_EQ(m.Peek(0xD000), 0);
    EXPECT_EQ(m.Peek(0xE000), 0x42);
    m.Poke(0xD000, 0x99);
    play(*a, 0, "WB");  // write-protect only
    m.Poke(0xD000, 0x11);
    EXPECT_EQ(m.Peek(0xD000), 0x99);
    play(*a, 0, "RA");  // ROM again
    EXPECT_EQ(m.Peek(0xD000), rom);
}

TEST(ConsoleSaturnCardMemory, BlocksAreSeparate) {
    std::unique_ptr<Apple2> a = machineWithCard(true, 0);
    memoryManager& m = *a->mmu;
    play(*a, 0, "RB RB");
    m.Poke(0xE000, 0x10);
    play(*a, 0, "RD");  // block 5
    EXPECT_EQ(m.Peek(0xE000), 0);
    m.Poke(0xE000, 0x15);
    play(*a, 0, "R4");  // block 0
    EXPECT_EQ(m.Peek(0xE000), 0x10);
    play(*a, 0, "RD");
    EXPECT_EQ(m.Peek(0xE000), 0x15);
}

}  // namespace
