// Real DOS 3.3 and ProDOS disks on the real Apple ][+ firmware: boots, CATALOG, SAVE into
// the image and the run of the saved program on a fresh machine.
#include <gtest/gtest.h>

#include "floppy/cardDisk2.h"
#include "floppy/fileNib.h"
#include "machine/mainApple.h"
#include "tests/floppy/bootHarness.h"
#include "tests/floppy/floppyTestUtil.h"

using namespace floppytest;

namespace {

// Emulated cycles. A nibble image gives DOS a sync byte on every read, so its check for a
// spinning drive fails after each sector and every call waits the motor start-up time: a
// boot to the prompt takes about 40 million cycles.
const uint64_t bootBudget = 300'000'000;

struct firmware {
    std::string rom = testdata("firmware/apple2plus.rom");
    std::string charRom = testdata("firmware/apple2plus-video.rom");
    std::string diskRom = testdata("firmware/disk2.rom");
    bool present() const { return exists(rom) && exists(charRom) && exists(diskRom); }
};

// The graphical program's ][+ machine at full speed with fast disk, without the cards
// whose firmware comes from the embedded store. Without a language card the System
// Master's greeting program does not load Integer BASIC, which halves the boot.
std::unique_ptr<Apple2> plusMachine(const std::string& disk, scriptedKeyboard& kb,
                                    bool languageCard = false) {
    firmware f;
    auto a = MainApple({"-model",
                        "2plus",
                        "-rom",
                        f.rom,
                        "-charRom",
                        f.charRom,
                        "-diskRom",
                        f.diskRom,
                        "-disk",
                        disk,
                        "-mhz",
                        "0",
                        "-memoryExpSlot",
                        "-1",
                        "-thunderClockCardSlot",
                        "-1",
                        "-fastChipSlot",
                        "-1",
                        "-languageCardSlot",
                        languageCard ? "0" : "-1"});
    if (a) {
        a->SetKeyboardProvider(&kb);
        powerOn(*a);
    }
    return a;
}

class DosBoot : public testing::Test {
  protected:
    void SetUp() override {
        if (!firmware().present())
            GTEST_SKIP() << "Apple ][+ firmware not in " << testdata("firmware");
        master = testdata("disks/dos33-master.dsk");
        if (!exists(master)) GTEST_SKIP() << "no " << master;
        copy = dir.file("master.dsk");
        writeFile(copy, readFile(master));
    }
    tempDir dir;
    std::string master, copy;
};

}  // namespace

TEST_F(DosBoot, BootsAndCatalogs) {
    scriptedKeyboard kb;
    auto a = plusMachine(copy, kb);
    ASSERT_TRUE(a);
    ASSERT_TRUE(runToStablePrompt(*a, bootBudget)) << screenText(*a);
    // The catalog of the master fills the screen and waits for a key.
    kb.type("CATALOG\n");
    ASSERT_TRUE(runUntil(*a, a->cpu->GetCycles() + bootBudget, [&] {
        return screenContains(*a, " BOOT13");
    })) << screenText(*a);
    EXPECT_TRUE(screenContains(*a, "*A 003 HELLO")) << screenText(*a);
    EXPECT_TRUE(screenContains(*a, "DISK VOLUME 254")) << screenText(*a);
    EXPECT_EQ(readFile(copy), readFile(master));  // reading changes nothing
}

TEST_F(DosBoot, SaveWritesTheFileAndAFreshMachineRunsIt) {
    {
        scriptedKeyboard kb;
        auto a = plusMachine(copy, kb);
        ASSERT_TRUE(a);
        ASSERT_TRUE(runToStablePrompt(*a, bootBudget)) << screenText(*a);
        kb.type("NEW\n10 PRINT \"FLOPPY\";7*6\nSAVE PROBE\n");
        ASSERT_TRUE(runUntil(*a, a->cpu->GetCycles() + bootBudget, [&] {
            return kb.keys.empty() && atPrompt(*a);
        })) << screenText(*a);
        ASSERT_TRUE(runToStablePrompt(*a, bootBudget)) << screenText(*a);
        // DOS turned the motor off after the save: the image holds the file already.
        auto card = std::dynamic_pointer_cast<cardDisk2>(a->cards[6]);
        ASSERT_NE(card, nullptr);
        EXPECT_FALSE(card->drive[0].power);
    }
    auto changed = readFile(copy);
    ASSERT_NE(changed, readFile(master));

    scriptedKeyboard kb;
    auto a = plusMachine(copy, kb);
    ASSERT_TRUE(a);
    ASSERT_TRUE(runToStablePrompt(*a, bootBudget)) << screenText(*a);
    kb.type("CATALOG\n");
    ASSERT_TRUE(runUntil(*a, a->cpu->GetCycles() + bootBudget, [&] {
        return screenContains(*a, " BOOT13");
    })) << screenText(*a);
    kb.type(" ");  // the next page of the catalog
    ASSERT_TRUE(runUntil(*a, a->cpu->GetCycles() + bootBudget, [&] {
        return screenContains(*a, " A 002 PROBE") && atPrompt(*a);
    })) << screenText(*a);
    kb.type("RUN PROBE\n");
    ASSERT_TRUE(runUntil(*a, a->cpu->GetCycles() + bootBudget, [&] {
        return screenContains(*a, "FLOPPY42");
    })) << screenText(*a);
}

TEST_F(DosBoot, WozMasterBootsThroughTheBitReader) {
    std::string woz = testdata("disks/dos33-master.woz");
    if (!exists(woz)) GTEST_SKIP() << "no " << woz;
    scriptedKeyboard kb;
    auto a = plusMachine(woz, kb);
    ASSERT_TRUE(a);
    ASSERT_TRUE(runToStablePrompt(*a, bootBudget)) << screenText(*a);
    kb.type("CATALOG\n");
    ASSERT_TRUE(runUntil(*a, a->cpu->GetCycles() + bootBudget, [&] {
        return screenContains(*a, " BOOT13");
    })) << screenText(*a);
    EXPECT_TRUE(screenContains(*a, "*A 003 HELLO")) << screenText(*a);
    EXPECT_TRUE(screenContains(*a, "*I 003 APPLESOFT")) << screenText(*a);
}

TEST(ProdosBoot, StartsOnThePlusWithItsLanguageCard) {
    firmware f;
    std::string po = testdata("disks/prodos-2.4.3.po");
    if (!f.present() || !exists(po)) GTEST_SKIP() << "firmware or ProDOS disk not in testdata";
    tempDir dir;
    writeFile(dir.file("prodos.po"), readFile(po));
    scriptedKeyboard kb;
    auto a = plusMachine(dir.file("prodos.po"), kb, true);
    ASSERT_TRUE(a);
    EXPECT_TRUE(runUntil(*a, bootBudget, [&] { return screenContains(*a, "PRODOS 8 V2.4.3"); }))
        << screenText(*a);
}
