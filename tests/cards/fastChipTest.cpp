// The FASTChip card's knock sequence and speed registers, seen through its flags and the
// machine's count of fast-mode requests.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cards/cardFastChip.h"
#include "machine/apple2.h"
#include "system/mainApple.h"

namespace {

struct write {
    uint8_t reg;  // low byte of $C0xx
    uint8_t value;
};

std::unique_ptr<Apple2> fastChipMachine(bool fastDisk = true, int slot = 3) {
    std::vector<std::string> args = {"-disk2Slot",
                                     "-1",
                                     "-memoryExpSlot",
                                     "-1",
                                     "-vidHDSlot",
                                     "-1",
                                     "-thunderClockCardSlot",
                                     "-1",
                                     "-fastChipSlot",
                                     std::to_string(slot)};
    if (!fastDisk) args.push_back("-fastDisk=false");
    return MainApple(args);
}

cardFastChip& chip(Apple2& a, int slot = 3) {
    auto* c = dynamic_cast<cardFastChip*>(a.cards[size_t(slot)].get());
    EXPECT_NE(c, nullptr);
    return *c;
}

void play(Apple2& a, const std::vector<write>& writes) {
    for (const write& w : writes) a.mmu->Poke(uint16_t(0xC000 + w.reg), w.value);
}

const std::vector<write> unlockAndEnable = {
    {0x6A, 0x6A}, {0x6A, 0x6A}, {0x6A, 0x6A}, {0x6A, 0x6A}, {0x6B, 0x00}};

struct sequenceCase {
    const char* label;
    std::vector<write> writes;
    bool unlocked, enabled, accelerated;
    int requests;  // the machine's fast-mode requests afterwards
    bool fastDisk = true;
};

class FastChipSequence : public testing::TestWithParam<sequenceCase> {};

TEST_P(FastChipSequence, StateAfterTheWrites) {
    const sequenceCase& c = GetParam();
    auto a = fastChipMachine(c.fastDisk);
    play(*a, c.writes);
    cardFastChip& f = chip(*a);
    EXPECT_EQ(f.unlocked, c.unlocked);
    EXPECT_EQ(f.enabled, c.enabled);
    EXPECT_EQ(f.accelerated, c.accelerated);
    EXPECT_EQ(a->fastRequestsCounter, c.requests);
}

std::vector<write> operator+(std::vector<write> a, const std::vector<write>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FastChipSequence,
    testing::Values(
        sequenceCase{"atStart", {}, false, false, false, 0},
        sequenceCase{"threeKnocksDoNotUnlock",
                     {{0x6A, 0x6A}, {0x6A, 0x6A}, {0x6A, 0x6A}, {0x6B, 0}},
                     false,
                     false,
                     false,
                     0},
        sequenceCase{"fourKnocksThenEnable", unlockAndEnable, true, true, false, 0},
        sequenceCase{
            "anOtherValueStartsTheCountAgain",
            {{0x6A, 0x6A}, {0x6A, 0x6A}, {0x6A, 0x00}, {0x6A, 0x6A}, {0x6A, 0x6A}, {0x6A, 0x6A}},
            false,
            false,
            false,
            0},
        sequenceCase{"unlockedAfterTheLastFour",
                     {{0x6A, 0x6A},
                      {0x6A, 0x6A},
                      {0x6A, 0x00},
                      {0x6A, 0x6A},
                      {0x6A, 0x6A},
                      {0x6A, 0x6A},
                      {0x6A, 0x6A}},
                     true,
                     false,
                     false,
                     0},
        sequenceCase{"speedBeforeEnableIgnored",
                     {{0x6D, 40}, {0x6A, 0x6A}, {0x6A, 0x6A}, {0x6A, 0x6A}, {0x6A, 0x6A}},
                     true,
                     false,
                     false,
                     0},
        sequenceCase{"fastSpeed", unlockAndEnable + std::vector<write>{{0x6D, 40}}, true, true,
                     true, 1},
        sequenceCase{"tenIsFast", unlockAndEnable + std::vector<write>{{0x6D, 10}}, true, true,
                     true, 1},
        sequenceCase{"repeatedFastHoldsOneRequest",
                     unlockAndEnable + std::vector<write>{{0x6D, 40}, {0x6D, 255}}, true, true,
                     true, 1},
        sequenceCase{"nineGivesItBack", unlockAndEnable + std::vector<write>{{0x6D, 40}, {0x6D, 9}},
                     true, true, false, 0},
        sequenceCase{"nineTwiceNoFurtherRelease",
                     unlockAndEnable + std::vector<write>{{0x6D, 40}, {0x6D, 9}, {0x6D, 9}}, true,
                     true, false, 0},
        sequenceCase{"slowWhenNotFastChangesNothing",
                     unlockAndEnable + std::vector<write>{{0x6D, 0}}, true, true, false, 0},
        sequenceCase{"configOtherThanZeroIgnoresValue",
                     unlockAndEnable + std::vector<write>{{0x6E, 1}, {0x6F, 40}}, true, true, false,
                     0},
        sequenceCase{
            "configZeroSetsSpeed",
            unlockAndEnable + std::vector<write>{{0x6E, 1}, {0x6F, 40}, {0x6E, 0}, {0x6F, 40}},
            true, true, true, 1},
        sequenceCase{"lockingKeepsTheSpeed",
                     unlockAndEnable + std::vector<write>{{0x6D, 40}, {0x6A, 0x00}, {0x6D, 9}},
                     false, false, true, 1},
        sequenceCase{"reenabledSlowsDown",
                     unlockAndEnable + std::vector<write>{{0x6D, 40}, {0x6A, 0x00}} +
                         unlockAndEnable + std::vector<write>{{0x6D, 9}},
                     true, true, false, 0},
        sequenceCase{"withoutFastDiskNoRequest", unlockAndEnable + std::vector<write>{{0x6D, 40}},
                     true, true, true, 0, false},
        sequenceCase{"withoutFastDiskNoRelease",
                     unlockAndEnable + std::vector<write>{{0x6D, 40}, {0x6D, 1}}, true, true, false,
                     0, false}),
    [](const testing::TestParamInfo<sequenceCase>& i) { return std::string(i.param.label); });

TEST(FastChip, KnockCounterWrapsWithoutLocking) {
    auto a = fastChipMachine();
    std::vector<write> knocks(256, write{0x6A, 0x6A});
    play(*a, knocks);
    EXPECT_EQ(chip(*a).unlockCounter, 0);
    EXPECT_TRUE(chip(*a).unlocked);
}

TEST(FastChip, RegistersWriteOnlyAtFixedAddresses) {
    auto a = fastChipMachine();
    std::vector<std::string> before(a->io->softSwitchesRName.begin() + 0x6A,
                                    a->io->softSwitchesRName.begin() + 0x70);
    EXPECT_EQ(a->io->softSwitchesWName[0x6A], "FASTCHIP-LOCK");
    EXPECT_EQ(a->io->softSwitchesWName[0x6B], "FASTCHIP-ENABLE");
    EXPECT_EQ(a->io->softSwitchesWName[0x6D], "FASTCHIP-SPEED");
    EXPECT_EQ(a->io->softSwitchesWName[0x6E], "FASTCHIP-CONFIG");
    EXPECT_EQ(a->io->softSwitchesWName[0x6F], "FASTCHIP-CONFIG");
    for (int r = 0x6A; r < 0x70; r++) {
        EXPECT_EQ(a->io->softSwitchesRName[r].rfind("FASTCHIP", 0), std::string::npos) << r;
    }
    EXPECT_EQ(buildFastChipRom(), std::vector<uint8_t>(256, 0));
}

// In slot 1, out of the way of the IIe's own $C300 firmware: the slot page is zeros and
// the card takes none of its slot switches; the registers stay at $C06A-$C06F.
TEST(FastChip, InAnotherSlot) {
    auto a = fastChipMachine(true, 1);
    chip(*a, 1);
    for (int i = 0; i < 256; i += 17) EXPECT_EQ(a->mmu->Peek(uint16_t(0xC100 + i)), 0) << i;
    for (int i = 0; i < 16; i++) EXPECT_FALSE(a->io->softSwitchesW[0x90 + i]) << i;
    play(*a, unlockAndEnable + std::vector<write>{{0x6D, 40}});
    EXPECT_EQ(a->fastRequestsCounter, 1);
}

}  // namespace
