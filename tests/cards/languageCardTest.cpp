// The language card and Saturn card switch state machines, seen through the four memory
// manager flags they drive, and their effect on $D000-$FFFF.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cards/cardLanguage.h"
#include "cards/cardSaturn.h"
#include "machine/apple2.h"
#include "machine/memoryRange.h"
#include "system/assembly.h"

namespace {

enum cardKind { languageCard, saturnCard };

struct access {
    bool write;
    int offset;
};
constexpr access R(int n) {
    return {false, n};
}
constexpr access W(int n) {
    return {true, n};
}

struct lcState {
    bool read;
    bool write;
    bool altBank;
    int block;
};

struct stateCase {
    const char* label;
    cardKind kind;
    int slot;
    std::vector<access> accesses;
    lcState expected;
};

void plug(Apple2& a, cardKind kind, int slot) {
    if (kind == languageCard) {
        AddLanguageCard(a, slot);
    } else {
        AddSaturnCard(a, slot);
    }
}

class CardStateMachine : public testing::TestWithParam<stateCase> {};

TEST_P(CardStateMachine, FlagsAfterAccesses) {
    const stateCase& c = GetParam();
    Apple2 a;
    plug(a, c.kind, c.slot);
    for (const access& x : c.accesses) {
        uint16_t address = uint16_t(0xC080 + 0x10 * c.slot + x.offset);
        if (x.write) {
            a.mmu->Poke(address, 0xFF);
        } else {
            EXPECT_EQ(a.mmu->Peek(address), 0);
        }
    }
    const memoryManager& m = *a.mmu;
    EXPECT_EQ(m.lcActiveRead, c.expected.read);
    EXPECT_EQ(m.lcActiveWrite, c.expected.write);
    EXPECT_EQ(m.lcAltBank, c.expected.altBank);
    EXPECT_EQ(int(m.lcSelectedBlock), c.expected.block);
}

INSTANTIATE_TEST_SUITE_P(
    LanguageCard, CardStateMachine,
    testing::Values(
        // Power-up: ROM read, RAM write, second bank.
        stateCase{"initial", languageCard, 0, {}, {false, true, true, 0}},
        stateCase{"readC083Twice", languageCard, 0, {R(2), R(3), R(3)}, {true, true, true, 0}},
        stateCase{"readC08BTwice", languageCard, 0, {R(2), R(11), R(11)}, {true, true, false, 0}},
        stateCase{"readC083Once", languageCard, 0, {R(2), R(3)}, {true, false, true, 0}},
        // A write between the two reads cancels the first.
        stateCase{
            "readWriteRead", languageCard, 0, {R(2), R(1), W(1), R(1)}, {false, false, true, 0}},
        stateCase{
            "writesNeverArm", languageCard, 0, {R(2), W(1), W(1), W(3)}, {true, false, true, 0}},
        // Once armed, a write to an odd offset leaves writing on.
        stateCase{
            "armedThenOddWrite", languageCard, 0, {R(2), R(1), R(1), W(1)}, {false, true, true, 0}},
        stateCase{"armedThenC080", languageCard, 0, {R(1), R(1), R(0)}, {true, false, true, 0}},
        stateCase{
            "armedThenC080Write", languageCard, 0, {R(1), R(1), W(0)}, {true, false, true, 0}},
        stateCase{
            "differentOddOffsets", languageCard, 0, {R(2), R(1), R(3)}, {true, true, true, 0}},
        stateCase{"readC082", languageCard, 0, {R(2)}, {false, false, true, 0}},
        stateCase{"readC08A", languageCard, 0, {R(10)}, {false, false, false, 0}},
        stateCase{"readC088", languageCard, 0, {R(8)}, {true, false, false, 0}},
        stateCase{"readC089Twice", languageCard, 0, {R(10), R(9), R(9)}, {false, true, false, 0}},
        // Offsets 4-7 and 12-15 repeat 0-3 and 8-11.
        stateCase{"mirrorC087", languageCard, 0, {R(6), R(7), R(7)}, {true, true, true, 0}},
        stateCase{"mirrorC08F", languageCard, 0, {R(14), R(15), R(15)}, {true, true, false, 0}},
        stateCase{"mirrorC08C", languageCard, 0, {R(12)}, {true, false, false, 0}},
        stateCase{"counterSaturatesAtTwo",
                  languageCard,
                  0,
                  {R(2), R(1), R(1), R(1), R(1)},
                  {false, true, true, 0}},
        stateCase{"inSlot5", languageCard, 5, {R(2), R(11), R(11)}, {true, true, false, 0}}),
    [](const testing::TestParamInfo<stateCase>& info) { return std::string(info.param.label); });

INSTANTIATE_TEST_SUITE_P(
    SaturnCard, CardStateMachine,
    testing::Values(
        stateCase{"initial", saturnCard, 0, {}, {false, true, true, 0}},
        // Offsets 0-3 select the first bank, the other way round from the language card.
        stateCase{"writeC083Twice", saturnCard, 0, {R(2), W(3), W(3)}, {true, true, false, 0}},
        stateCase{"readC083Once", saturnCard, 0, {R(2), R(3)}, {true, false, false, 0}},
        stateCase{"readC08BTwice", saturnCard, 0, {R(2), R(11), R(11)}, {true, true, true, 0}},
        // A write counts like a read and never cancels.
        stateCase{"readWriteArm", saturnCard, 0, {R(2), R(1), W(1)}, {false, true, false, 0}},
        stateCase{"readC080", saturnCard, 0, {R(0)}, {true, false, false, 0}},
        stateCase{"readC088", saturnCard, 0, {R(8)}, {true, false, true, 0}},
        stateCase{"readC08A", saturnCard, 0, {R(10)}, {false, false, true, 0}},
        stateCase{"readC082", saturnCard, 0, {R(2)}, {false, false, false, 0}},
        // Block selection leaves the read/write state alone.
        stateCase{"blocks5Then14", saturnCard, 0, {R(5), R(14)}, {false, true, true, 6}},
        stateCase{"blockWrite", saturnCard, 0, {R(2), R(3), W(13)}, {true, false, false, 5}},
        stateCase{"block0", saturnCard, 0, {R(7), R(4)}, {false, true, true, 0}},
        stateCase{"block3", saturnCard, 0, {R(7)}, {false, true, true, 3}},
        stateCase{"block4", saturnCard, 0, {R(12)}, {false, true, true, 4}},
        stateCase{"block7", saturnCard, 0, {W(15)}, {false, true, true, 7}},
        stateCase{"blockThenArm", saturnCard, 0, {R(2), R(6), R(9), R(9)}, {false, true, true, 2}},
        stateCase{"inSlot2", saturnCard, 2, {R(13), R(10), R(11), W(11)}, {true, true, true, 5}}),
    [](const testing::TestParamInfo<stateCase>& info) { return std::string(info.param.label); });

struct nameCase {
    cardKind kind;
    const char* readName;
    const char* writeName;
    size_t blocks;
};

class CardRegistration : public testing::TestWithParam<nameCase> {};

TEST_P(CardRegistration, SixteenNamedSwitchesAndRamBlocks) {
    const nameCase& c = GetParam();
    for (int slot : {0, 3, 7}) {
        Apple2 a;
        plug(a, c.kind, slot);
        for (int i = 0; i < 16; i++) {
            uint8_t address = uint8_t(0x80 + 0x10 * slot + i);
            EXPECT_EQ(a.io->softSwitchesRName[address], c.readName) << slot << " " << i;
            EXPECT_EQ(a.io->softSwitchesWName[address], c.writeName) << slot << " " << i;
            EXPECT_EQ(a.io->peek(uint16_t(0xC000 + address)), 0);
        }
        // Neither card has a ROM.
        EXPECT_FALSE(a.mmu->cardsROM[slot]);
        EXPECT_EQ(a.mmu->physicalLangRAM.size(), c.blocks);
        EXPECT_EQ(a.mmu->physicalLangAltRAM.size(), c.blocks);
        ASSERT_TRUE(a.cards[slot]);
    }
}

INSTANTIATE_TEST_SUITE_P(Both, CardRegistration,
                         testing::Values(nameCase{languageCard, "LANGCARDR", "LANGCARDW", 1},
                                         nameCase{saturnCard, "SATURNR", "SATURNW", 8}));

// $D000-$FFFF over a ROM of known bytes.
class LanguageCardMemory : public testing::Test {
  protected:
    void SetUp() override {
        auto bytes = newBytes(0x3000);
        for (size_t i = 0; i < bytes->size(); i++) (*bytes)[i] = uint8_t(0xA0 + (i >> 12));
        a.mmu->setPhysicalROM(0, newMemoryRangeROM(0xD000, bytes, "Main ROM"));
    }
    uint8_t peek(uint16_t address) { return a.mmu->Peek(address); }
    void poke(uint16_t address, uint8_t v) { a.mmu->Poke(address, v); }
    Apple2 a;
};

TEST_F(LanguageCardMemory, StartsReadingRomWritingTheSecondBank) {
    AddLanguageCard(a, 0);
    poke(0xD000, 0x11);
    poke(0xE000, 0x22);
    EXPECT_EQ(peek(0xD000), 0xA0);  // still the ROM
    EXPECT_EQ(peek(0xE000), 0xA1);
    peek(0xC083);
    peek(0xC083);  // read RAM, second bank
    EXPECT_EQ(peek(0xD000), 0x11);
    EXPECT_EQ(peek(0xE000), 0x22);
    peek(0xC08B);
    peek(0xC08B);  // read RAM, first bank
    EXPECT_EQ(peek(0xD000), 0x00);
    EXPECT_EQ(peek(0xE000), 0x22);  // $E000-$FFFF has one bank
    poke(0xD000, 0x33);
    peek(0xC083);  // back to the second bank
    EXPECT_EQ(peek(0xD000), 0x11);
    peek(0xC080);  // read RAM, write protected
    poke(0xD000, 0x44);
    EXPECT_EQ(peek(0xD000), 0x11);
    peek(0xC082);  // ROM again
    EXPECT_EQ(peek(0xD000), 0xA0);
    EXPECT_EQ(peek(0xFFFF), 0xA2);
}

TEST_F(LanguageCardMemory, SaturnBlocksHoldTheirOwnBytes) {
    AddSaturnCard(a, 0);
    peek(0xC08B);
    peek(0xC08B);  // read and write RAM
    poke(0xE000, 0x55);
    peek(0xC085);  // block 1
    EXPECT_EQ(peek(0xE000), 0x00);
    poke(0xE000, 0x66);
    peek(0xC08F);  // block 7
    EXPECT_EQ(peek(0xE000), 0x00);
    peek(0xC084);  // block 0
    EXPECT_EQ(peek(0xE000), 0x55);
    peek(0xC085);
    EXPECT_EQ(peek(0xE000), 0x66);
}

TEST_F(LanguageCardMemory, LastCardAssignedOwnsTheRam) {
    AddLanguageCard(a, 0);
    AddSaturnCard(a, 1);
    EXPECT_EQ(a.mmu->physicalLangRAM.size(), 8u);
    // Both drive the same flags.
    peek(0xC082);
    EXPECT_FALSE(a.mmu->lcActiveRead);
    peek(0xC090);
    EXPECT_TRUE(a.mmu->lcActiveRead);
    EXPECT_FALSE(a.mmu->lcAltBank);
    peek(0xC083);
    EXPECT_TRUE(a.mmu->lcAltBank);
}

}  // namespace
