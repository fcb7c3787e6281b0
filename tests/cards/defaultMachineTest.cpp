// The whole default enhanced //e on the real ROMs, every card in its default slot (Memory
// Expansion 1, VidHD 2, FASTChip 3, ThunderClock Plus 4, Disk II 6, the RGB card, 8 MB of
// RAMWorks), boots DOS 3.3 and ProDOS from the floppy; a 6502 program reads the
// No-Slot-Clock through the main ROM and through a card's ROM.
#include <gtest/gtest.h>

#include "cards/cardFastChip.h"
#include "cards/cardMemoryExpansion.h"
#include "cards/cardThunderClockPlus.h"
#include "cards/noSlotClock.h"
#include "tests/storage/storageTestUtil.h"
#include "video/cardVidHD.h"

using namespace storagetest;

namespace {

const uint64_t bootBudget = 300'000'000;

std::vector<std::string> realEnhanced(const std::vector<std::string>& extra) {
    std::vector<std::string> args = {"-rom",     testData("firmware/apple2e-enhanced.rom"),
                                     "-charRom", testData("firmware/apple2e-enhanced-video.rom"),
                                     "-diskRom", testData("firmware/disk2.rom"),
                                     "-mhz",     "0"};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
}

struct bootCase {
    const char* label;
    const char* disk;
    const char* text;  // on the screen once booted
};
class DefaultMachine : public testing::TestWithParam<bootCase> {};

TEST_P(DefaultMachine, BootsWithEveryCard) {
    REQUIRE_TEST_DATA("firmware/apple2e-enhanced.rom", "firmware/apple2e-enhanced-video.rom",
                      "firmware/disk2.rom", GetParam().disk);
    tempFolder dir;
    std::string name = GetParam().disk;
    std::string disk = dir.write(name.substr(name.find('/') + 1), readFile(testData(name)));
    auto a = MainApple(realEnhanced({"-disk", disk}));
    ASSERT_TRUE(a);
    EXPECT_NE(dynamic_cast<cardMemoryExpansion*>(a->cards[1].get()), nullptr);
    EXPECT_NE(dynamic_cast<cardVidHD*>(a->cards[2].get()), nullptr);
    EXPECT_NE(dynamic_cast<cardFastChip*>(a->cards[3].get()), nullptr);
    EXPECT_NE(dynamic_cast<cardThunderClockPlus*>(a->cards[4].get()), nullptr);
    EXPECT_EQ(a->mmu->physicalExtRAM.size(), 128u);
    powerOn(*a);
    EXPECT_TRUE(runUntilText(*a, bootBudget, GetParam().text)) << screenText(*a);
}

INSTANTIATE_TEST_SUITE_P(
    Disks, DefaultMachine,
    testing::Values(bootCase{"Dos33", "disks/dos33-master.dsk", "DOS VERSION 3.3"},
                    bootCase{"Prodos", "disks/prodos-2.4.3.po", "S6,D1:/PRODOS.2.4.3"}),
    [](const testing::TestParamInfo<bootCase>& i) { return std::string(i.param.label); });

// Saturday 7 March 2026, 13:45:30.25.
hostTime saturday() {
    hostTime t;
    t.year = 2026;
    t.month = 3;
    t.day = 7;
    t.weekday = 6;
    t.hour = 13;
    t.minute = 45;
    t.second = 30;
    t.hundredths = 25;
    return t;
}

// LDA base+4 to wake the clock, the 64 pattern reads (LDA base or base+1), then 64 times
// LDA base+4 / LSR / ROR $00+byte, leaving the eight time bytes at $00-$07.
std::vector<uint8_t> nscProgram(uint16_t base) {
    std::vector<uint8_t> code;
    auto lda = [&](uint16_t address) {
        code.insert(code.end(), {0xAD, uint8_t(address), uint8_t(address >> 8)});
    };
    lda(uint16_t(base + 4));
    for (int step = 0; step < 64; step++) {
        bool bit = (nscPatternBytes[size_t(step / 8)] >> (step % 8)) & 1;
        lda(uint16_t(base + (bit ? 1 : 0)));
    }
    for (int i = 0; i < 64; i++) {
        lda(uint16_t(base + 4));
        code.insert(code.end(), {0x4A, 0x66, uint8_t(i / 8)});  // LSR, ROR $0n
    }
    const uint16_t end = uint16_t(0x0800 + code.size());
    code.insert(code.end(), {0x4C, uint8_t(end), uint8_t(end >> 8)});
    return code;
}

struct nscCase {
    const char* label;
    std::vector<std::string> options;
    uint16_t base;
};
class NoSlotClockProgram : public testing::TestWithParam<nscCase> {};

TEST_P(NoSlotClockProgram, ReadsTheHostTimeInBCD) {
    auto a = bareMachine(GetParam().options);
    ASSERT_TRUE(a);
    noSlotClockDS1216* nsc = nullptr;
    for (auto& h : a->mmu->cardsROM) {
        if (auto* c = dynamic_cast<noSlotClockDS1216*>(h.get())) nsc = c;
    }
    if (auto* c = dynamic_cast<noSlotClockDS1216*>(a->mmu->physicalROM[0].get())) nsc = c;
    ASSERT_NE(nsc, nullptr);
    nsc->now = &saturday;
    programResult r = runProgram(*a, 0x0800, nscProgram(GetParam().base));
    ASSERT_TRUE(r.finished);
    const std::vector<uint8_t> expected = {0x25, 0x30, 0x45, 0x13, 0x07, 0x07, 0x03, 0x26};
    for (size_t i = 0; i < expected.size(); i++) {
        EXPECT_EQ(a->mmu->Peek(uint16_t(i)), expected[i]) << "byte " << i;
    }
    EXPECT_EQ(nsc->state, noSlotClockDS1216::idle);
}

INSTANTIATE_TEST_SUITE_P(
    Roms, NoSlotClockProgram,
    testing::Values(nscCase{"MainRom", {"-nsc", "0"}, 0xF800},
                    nscCase{
                        "ThunderClockRom", {"-thunderClockCardSlot", "4", "-nsc", "4"}, 0xC480}),
    [](const testing::TestParamInfo<nscCase>& i) { return std::string(i.param.label); });

}  // namespace
