// Real ProDOS 2.4.3 on the real enhanced //e ROMs, booted from a hard disk in slot 7, with
// a ThunderClock Plus in slot 4 giving a fixed host time: ProDOS's clock driver reads the
// same date and time through our firmware as through the card's own ROM, and stamps a
// saved file with it.
#include <gtest/gtest.h>

#include "cards/cardThunderClockPlus.h"
#include "system/assembly.h"
#include "tests/storage/storageTestUtil.h"

using namespace storagetest;

namespace {

// Thursday 25 December 2025, 21:07:05.
hostTime christmas() {
    hostTime t;
    t.year = 2025;
    t.month = 12;
    t.day = 25;
    t.weekday = 4;
    t.hour = 21;
    t.minute = 7;
    t.second = 5;
    return t;
}

struct romCase {
    const char* label;
    std::string rom;
};

class ThunderClockProdos : public testing::TestWithParam<romCase> {
  protected:
    void SetUp() override {
        REQUIRE_TEST_DATA("firmware/apple2e-enhanced.rom", "firmware/apple2e-enhanced-video.rom",
                          "disks/prodos-2.4.3.po");
        if (!GetParam().rom.empty() && !exists(GetParam().rom))
            GTEST_SKIP() << "no " << GetParam().rom;
        auto disk = prodosDisk();
        auto volume = basicSystemVolume(disk, 1600, 1600);
        ASSERT_FALSE(volume.empty());
        hd = dir.write("hard.po", volume);
        a = MainApple({"-model", "2enh", "-rom", testData("firmware/apple2e-enhanced.rom"),
                       "-charRom", testData("firmware/apple2e-enhanced-video.rom"), "-disk2Slot",
                       "-1", "-thunderClockCardSlot", "-1", "-fastChipSlot", "-1", "-memoryExpSlot",
                       "-1", "-hd", hd, "-mhz", "0"});
        ASSERT_TRUE(a);
        std::string rom =
            GetParam().rom.empty() ? "<internal>/ThunderclockPlusROM.bin" : GetParam().rom;
        AddThunderClockPlusCard(*a, 4, rom);
        dynamic_cast<cardThunderClockPlus*>(a->cards[4].get())->chip.now = &christmas;
        kb.attach(*a);
        powerOn(*a);
    }
    uint8_t ram(uint16_t address) { return (*a->mmu->physicalMainRAM->data)[address]; }
    tempFolder dir;
    std::string hd;
    scriptedKeyboard kb;
    std::unique_ptr<Apple2> a;
};

// ProDOS date: year (7 bits), month (4), day (5); time: minute byte, hour byte.
void expectChristmas(uint8_t d0, uint8_t d1, uint8_t minute, uint8_t hour) {
    unsigned date = unsigned(d0) | unsigned(d1) << 8;
    EXPECT_EQ(date & 0x1F, 25u);
    EXPECT_EQ((date >> 5) & 0x0F, 12u);
    EXPECT_EQ(date >> 9, 25u);
    EXPECT_EQ(minute, 7);
    EXPECT_EQ(hour, 21);
}

TEST_P(ThunderClockProdos, DateAndTimeInTheGlobalPageAndOnASavedFile) {
    ASSERT_TRUE(promptAfterKeys(*a, kb)) << screenText(*a);
    kb.type("NEW\n10 PRINT 1\nSAVE STAMPED\n");
    ASSERT_TRUE(promptAfterKeys(*a, kb)) << screenText(*a);
    EXPECT_FALSE(screenContains(*a, "ERR")) << screenText(*a);
    expectChristmas(ram(0xBF90), ram(0xBF91), ram(0xBF92), ram(0xBF93));
    // The file's entry in the volume directory: its creation date and time at +$18.
    auto image = readFile(hd);
    const uint8_t* key = image.data() + 2 * 512;
    bool found = false;
    for (int e = 1; e < 13; e++) {
        const uint8_t* entry = key + 4 + 0x27 * e;
        if ((entry[0] & 0x0F) == 7 && std::string(entry + 1, entry + 8) == "STAMPED") {
            found = true;
            expectChristmas(entry[0x18], entry[0x19], entry[0x1A], entry[0x1B]);
        }
    }
    EXPECT_TRUE(found);
    kb.type("CAT\n");
    ASSERT_TRUE(promptAfterKeys(*a, kb)) << screenText(*a);
    EXPECT_TRUE(screenContains(*a, "STAMPED         BAS       1  25-DEC-25")) << screenText(*a);
}

// With the host's own clock: the global page holds the host's local date and time, as read
// before or after the boot (a minute may turn over in between).
TEST_P(ThunderClockProdos, TheHostsTime) {
    dynamic_cast<cardThunderClockPlus*>(a->cards[4].get())->chip.now = &currentHostTime;
    hostTime before = currentHostTime();
    ASSERT_TRUE(promptAfterKeys(*a, kb)) << screenText(*a);
    hostTime after = currentHostTime();
    unsigned date = unsigned(ram(0xBF90)) | unsigned(ram(0xBF91)) << 8;
    auto same = [&](const hostTime& t) {
        return (date & 0x1F) == unsigned(t.day) && ((date >> 5) & 0x0F) == unsigned(t.month) &&
               ram(0xBF92) == t.minute && ram(0xBF93) == t.hour;
    };
    EXPECT_TRUE(same(before) || same(after))
        << std::hex << date << " " << int(ram(0xBF92)) << " " << int(ram(0xBF93));
}

INSTANTIATE_TEST_SUITE_P(
    Roms, ThunderClockProdos,
    testing::Values(romCase{"Ours", ""},
                    romCase{"Real", testData("firmware/thunderclockplus.rom")}),
    [](const testing::TestParamInfo<romCase>& i) { return std::string(i.param.label); });

}  // namespace
