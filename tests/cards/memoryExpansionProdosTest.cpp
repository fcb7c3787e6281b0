// Real ProDOS 2.4.3 on the real enhanced //e ROMs, booted from a hard disk in slot 7, with
// our Memory Expansion firmware in slot 1: the card is a 1 MB volume, formatted by the
// firmware on the first call after power-on, where a saved program stays and loads back.
#include <gtest/gtest.h>

#include "cards/cardMemoryExpansion.h"
#include "tests/storage/storageTestUtil.h"

using namespace storagetest;

namespace {

class MemoryExpansionProdos : public testing::Test {
  protected:
    void SetUp() override {
        REQUIRE_TEST_DATA("firmware/apple2e-enhanced.rom", "firmware/apple2e-enhanced-video.rom",
                          "disks/prodos-2.4.3.po");
        auto disk = prodosDisk();
        auto volume = basicSystemVolume(disk, 1600, 1600);
        ASSERT_FALSE(volume.empty());
        std::string hd = dir.write("hard.po", volume);
        a = MainApple({"-model", "2enh", "-rom", testData("firmware/apple2e-enhanced.rom"),
                       "-charRom", testData("firmware/apple2e-enhanced-video.rom"), "-disk2Slot",
                       "-1", "-thunderClockCardSlot", "-1", "-fastChipSlot", "-1", "-memoryExpSlot",
                       "1", "-hd", hd, "-mhz", "0"});
        ASSERT_TRUE(a);
        kb.attach(*a);
        powerOn(*a);
    }
    cardMemoryExpansion& card() { return *dynamic_cast<cardMemoryExpansion*>(a->cards[1].get()); }
    tempFolder dir;
    scriptedKeyboard kb;
    std::unique_ptr<Apple2> a;
};

TEST_F(MemoryExpansionProdos, TheCardIsAnEmptyMegabyteVolume) {
    ASSERT_TRUE(promptAfterKeys(*a, kb)) << screenText(*a);
    kb.type("CAT /MEMCARD\n");
    ASSERT_TRUE(promptAfterKeys(*a, kb)) << screenText(*a);
    EXPECT_TRUE(screenContains(*a, "/MEMCARD")) << screenText(*a);
    EXPECT_TRUE(screenContains(*a, "BLOCKS FREE: 2041     BLOCKS USED:    7")) << screenText(*a);
    EXPECT_FALSE(screenContains(*a, "ERR")) << screenText(*a);
}

TEST_F(MemoryExpansionProdos, ASavedProgramIsOnTheCardAndLoadsBack) {
    ASSERT_TRUE(promptAfterKeys(*a, kb)) << screenText(*a);
    kb.type("NEW\n10 PRINT \"CARD\";6*7\nSAVE /MEMCARD/HELLO\nNEW\n");
    ASSERT_TRUE(promptAfterKeys(*a, kb)) << screenText(*a);
    EXPECT_FALSE(screenContains(*a, "ERR")) << screenText(*a);
    // The card's memory is the volume's image, block b at b x 512.
    auto saved = readProdosFile(card().ram, "HELLO");
    ASSERT_TRUE(saved) << screenText(*a);
    EXPECT_EQ(saved->type, 0xFC);
    std::string text(saved->data.begin(), saved->data.end());
    EXPECT_NE(text.find("\"CARD\""), std::string::npos);
    kb.type("HOME\nRUN /MEMCARD/HELLO\n");
    ASSERT_TRUE(promptAfterKeys(*a, kb)) << screenText(*a);
    EXPECT_TRUE(screenContains(*a, "CARD42")) << screenText(*a);
    kb.type("CAT /MEMCARD\n");
    ASSERT_TRUE(promptAfterKeys(*a, kb)) << screenText(*a);
    EXPECT_TRUE(screenContains(*a, "HELLO")) << screenText(*a);
}

// The firmware formats an empty card only: a volume already there is kept.
TEST_F(MemoryExpansionProdos, AVolumeAlreadyOnTheCardIsKept) {
    auto image =
        formatProdosVolume("KEPT", 2048, 2048, {}, {prodosFile{"GREET", 0xFC, 0x0801, {}}});
    ASSERT_EQ(image.size(), card().ram.size());
    card().ram = image;
    ASSERT_TRUE(promptAfterKeys(*a, kb)) << screenText(*a);
    kb.type("CAT /KEPT\n");
    ASSERT_TRUE(promptAfterKeys(*a, kb)) << screenText(*a);
    EXPECT_TRUE(screenContains(*a, "GREET")) << screenText(*a);
}

}  // namespace
