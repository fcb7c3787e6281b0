// Real DOS 3.3 and ProDOS disks on the real Apple ][+ firmware: boots, CATALOG, SAVE into
// the image and the run of the saved program on a fresh machine.
#include <gtest/gtest.h>

#include <functional>

#include "floppy/cardDisk2.h"
#include "floppy/fileNib.h"
#include "floppy/floppyStartup.h"
#include "harness/machineHarness.h"
#include "system/mainApple.h"
#include "tests/floppy/floppyTestUtil.h"

using namespace floppytest;

namespace {

// Emulated cycles: generous, for the SAVE and CATALOG cases.
const uint64_t bootBudget = 300'000'000;

// The master boots to its prompt within 12 seconds of the 1.0227 MHz machine, as on the
// hardware (about 10.5 s): the disk turns at its pace, so DOS finds the drive spinning and
// does not wait out a motor start before each call.
const uint64_t twelveSeconds = 12 * 1'022'714;

struct firmware {
    std::string rom = testData("firmware/apple2plus.rom");
    std::string charRom = testData("firmware/apple2plus-video.rom");
    std::string diskRom = testData("firmware/disk2.rom");
};

// The graphical program's ][+ machine at full speed with the real Disk II ROM.
std::unique_ptr<Apple2> plusMachine(const std::string& disk, scriptedKeyboard& kb,
                                    bool languageCard = false, bool fastDisk = true,
                                    bool exact = false) {
    auto a = MainApple(realPlusDiskOptions(disk, languageCard,
                                           {"-diskRom", firmware().diskRom, "-mhz", "0",
                                            std::string("-fastDisk=") + (fastDisk ? "1" : "0"),
                                            std::string("-exactCycles=") + (exact ? "1" : "0")}));
    if (a) {
        kb.attach(*a);
        powerOn(*a);
    }
    return a;
}

// Runs for at most the boot budget until `done` holds; a failure shows the screen.
template <typename F>
void runFor(Apple2& a, F done) {
    ASSERT_TRUE(runUntil(a, a.cpu->GetCycles() + bootBudget, done)) << screenText(a);
}

// Boots `disk` to the prompt and types CATALOG, until the first page of the master's
// catalog stands on the screen.
void bootAndCatalog(const std::string& disk, scriptedKeyboard& kb, std::unique_ptr<Apple2>& a) {
    a = plusMachine(disk, kb);
    ASSERT_TRUE(a);
    ASSERT_TRUE(runToStablePrompt(*a, bootBudget)) << screenText(*a);
    kb.type("CATALOG\n");
    runFor(*a, [&] { return screenContains(*a, " BOOT13"); });
}

class DosBoot : public testing::Test {
  protected:
    void SetUp() override {
        REQUIRE_TEST_DATA("firmware/apple2plus.rom", "firmware/apple2plus-video.rom",
                          "firmware/disk2.rom", "disks/dos33-master.dsk");
        master = testData("disks/dos33-master.dsk");
        copy = dir.file("master.dsk");
        writeFile(copy, readFile(master));
    }
    tempFolder dir;
    std::string master, copy;
};

}  // namespace

TEST_F(DosBoot, BootsAndCatalogs) {
    scriptedKeyboard kb;
    std::unique_ptr<Apple2> a;
    // The catalog of the master fills the screen and waits for a key.
    ASSERT_NO_FATAL_FAILURE(bootAndCatalog(copy, kb, a));
    EXPECT_TRUE(screenContains(*a, "*A 003 HELLO")) << screenText(*a);
    EXPECT_TRUE(screenContains(*a, "DISK VOLUME 254")) << screenText(*a);
    EXPECT_EQ(readFile(copy), readFile(master));  // reading changes nothing
}

class DosBootTime : public DosBoot, public testing::WithParamInterface<bool> {};

// With the language card (DOS loads Integer BASIC into it), fast disk on and off.
TEST_P(DosBootTime, PromptWithinTwelveEmulatedSeconds) {
    scriptedKeyboard kb;
    auto a = plusMachine(copy, kb, true, GetParam());
    ASSERT_TRUE(a);
    EXPECT_TRUE(runToStablePrompt(*a, twelveSeconds)) << screenText(*a);
    EXPECT_TRUE(screenContains(*a, "DOS VERSION 3.3")) << screenText(*a);
}

INSTANTIATE_TEST_SUITE_P(FastDisk, DosBootTime, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "on" : "off");
                         });

TEST_F(DosBoot, SaveWritesTheFileAndAFreshMachineRunsIt) {
    {
        scriptedKeyboard kb;
        auto a = plusMachine(copy, kb);
        ASSERT_TRUE(a);
        ASSERT_TRUE(runToStablePrompt(*a, bootBudget)) << screenText(*a);
        kb.type("NEW\n10 PRINT \"FLOPPY\";7*6\nSAVE PROBE\n");
        ASSERT_NO_FATAL_FAILURE(runFor(*a, [&] { return kb.empty() && atPrompt(*a); }));
        ASSERT_TRUE(runToStablePrompt(*a, bootBudget)) << screenText(*a);
        // DOS turned the motor off after the save: the image holds the file already.
        auto card = std::dynamic_pointer_cast<cardDisk2>(a->cards[6]);
        ASSERT_NE(card, nullptr);
        EXPECT_FALSE(card->drive[0].power);
    }
    auto changed = readFile(copy);
    ASSERT_NE(changed, readFile(master));

    scriptedKeyboard kb;
    std::unique_ptr<Apple2> a;
    ASSERT_NO_FATAL_FAILURE(bootAndCatalog(copy, kb, a));
    kb.type(" ");  // the next page of the catalog
    ASSERT_NO_FATAL_FAILURE(
        runFor(*a, [&] { return screenContains(*a, " A 002 PROBE") && atPrompt(*a); }));
    kb.type("RUN PROBE\n");
    ASSERT_NO_FATAL_FAILURE(runFor(*a, [&] { return screenContains(*a, "FLOPPY42"); }));
}

// The image file replaced behind the machine's back: DOS is told the disk is write-protected
// instead of being left to believe its SAVE worked, and the other file is left alone.
TEST_F(DosBoot, SaveIntoAReplacedImageEndsInWriteProtected) {
    scriptedKeyboard kb;
    auto a = plusMachine(copy, kb);
    ASSERT_TRUE(a);
    ASSERT_TRUE(runToStablePrompt(*a, bootBudget)) << screenText(*a);
    const std::vector<uint8_t> other(dskImageSize, 0xEE);
    writeFile(dir.file("other.dsk"), other);
    ASSERT_EQ(rename(dir.file("other.dsk").c_str(), copy.c_str()), 0);

    testing::internal::CaptureStderr();
    kb.type("NEW\n10 PRINT 1\nSAVE PROBE\n");
    runFor(*a, [&] { return kb.empty() && atPrompt(*a) && disksIdle(*a); });
    if (!screenContains(*a, "WRITE PROTECTED")) {
        kb.type("SAVE PROBE\n");
        runFor(*a, [&] { return kb.empty() && atPrompt(*a) && disksIdle(*a); });
    }
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(screenContains(*a, "WRITE PROTECTED")) << screenText(*a);
    EXPECT_NE(errors.find("can't be written to " + copy + ": the file was replaced"),
              std::string::npos)
        << errors;
    EXPECT_EQ(readFile(copy), other);
}

struct protectedImageCase {
    const char* name;
    // Makes the image unwritable for the next machine; what it returns keeps it so. Sets
    // `skip` when it cannot.
    std::function<std::shared_ptr<void>(const std::string& image, std::string& skip)> hold;
    const char* loadLine;  // said at load after the image's name
};

class DosBootProtected : public DosBoot, public testing::WithParamInterface<protectedImageCase> {};

// An image whose file cannot take writes: DOS is told that the disk is write-protected,
// instead of believing that its SAVE was kept, and the file stays as it was.
TEST_P(DosBootProtected, SaveEndsInWriteProtected) {
    std::string skip;
    std::shared_ptr<void> holder = GetParam().hold(copy, skip);
    if (!skip.empty()) GTEST_SKIP() << skip;
    scriptedKeyboard kb;
    testing::internal::CaptureStderr();
    auto a = plusMachine(copy, kb);
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_EQ(errors.rfind(copy + GetParam().loadLine, 0), 0u) << errors;
    EXPECT_NE(errors.find(": the disk is write-protected\n"), std::string::npos) << errors;
    ASSERT_TRUE(a);
    ASSERT_TRUE(runToStablePrompt(*a, bootBudget)) << screenText(*a);
    kb.type("NEW\n10 PRINT 1\nSAVE PROBE\n");
    runFor(*a, [&] { return screenContains(*a, "WRITE PROTECTED") && atPrompt(*a); });
    EXPECT_EQ(readFile(copy), readFile(master));
    EXPECT_TRUE(saveDisksAtExit(*a));  // nothing was written, nothing is lost
}

// A second machine of this program holds the image.
struct otherMachine {
    scriptedKeyboard kb;
    std::unique_ptr<Apple2> a;
};

INSTANTIATE_TEST_SUITE_P(
    Images, DosBootProtected,
    testing::Values(protectedImageCase{"InAnotherMachine",
                                       [](const std::string& image, std::string&) {
                                           auto other = std::make_shared<otherMachine>();
                                           other->a = plusMachine(image, other->kb);
                                           return std::shared_ptr<void>(other);
                                       },
                                       " is already in another drive"},
                    protectedImageCase{"ReadOnlyFile",
                                       [](const std::string& image, std::string& skip) {
                                           auto file = std::make_shared<readOnlyFile>(image);
                                           skip = file->why;
                                           return std::shared_ptr<void>(file);
                                       },
                                       " can't be opened for writing ("}),
    [](const testing::TestParamInfo<protectedImageCase>& info) { return info.param.name; });

TEST_F(DosBoot, WozMasterBootsThroughTheBitReader) {
    std::string woz = testData("disks/dos33-master.woz");
    REQUIRE_TEST_DATA("disks/dos33-master.woz");
    scriptedKeyboard kb;
    std::unique_ptr<Apple2> a;
    ASSERT_NO_FATAL_FAILURE(bootAndCatalog(woz, kb, a));
    EXPECT_TRUE(screenContains(*a, "*A 003 HELLO")) << screenText(*a);
    EXPECT_TRUE(screenContains(*a, "*I 003 APPLESOFT")) << screenText(*a);
}

struct exactBoot {
    const char* label;
    const char* image;
    const char* text;  // on the screen once it has started
};

class BootWithTheChipsTiming : public testing::TestWithParam<exactBoot> {};

// DOS 3.3 from a DSK and a WOZ image and ProDOS start with -exactCycles, fast disk off.
TEST_P(BootWithTheChipsTiming, Starts) {
    const exactBoot& b = GetParam();
    REQUIRE_TEST_DATA("firmware/apple2plus.rom", "firmware/apple2plus-video.rom",
                      "firmware/disk2.rom", std::string("disks/") + b.image);
    tempFolder dir;
    writeFile(dir.file(b.image), readFile(testData(std::string("disks/") + b.image)));
    scriptedKeyboard kb;
    auto a = plusMachine(dir.file(b.image), kb, true, false, true);
    ASSERT_TRUE(a);
    ASSERT_TRUE(a->cpu->exactCycles);
    EXPECT_TRUE(runUntil(*a, bootBudget, [&] { return screenContains(*a, b.text); }))
        << screenText(*a);
}

INSTANTIATE_TEST_SUITE_P(
    Images, BootWithTheChipsTiming,
    testing::Values(exactBoot{"Dos33", "dos33-master.dsk", "DOS VERSION 3.3"},
                    exactBoot{"Dos33Woz", "dos33-master.woz", "DOS VERSION 3.3"},
                    exactBoot{"Prodos", "prodos-2.4.3.po", "PRODOS 8 V2.4.3"}),
    [](const testing::TestParamInfo<exactBoot>& i) { return std::string(i.param.label); });

TEST(ProdosBoot, StartsOnThePlusWithItsLanguageCard) {
    firmware f;
    std::string po = testData("disks/prodos-2.4.3.po");
    REQUIRE_TEST_DATA("firmware/apple2plus.rom", "firmware/apple2plus-video.rom",
                      "firmware/disk2.rom", "disks/prodos-2.4.3.po");
    tempFolder dir;
    writeFile(dir.file("prodos.po"), readFile(po));
    scriptedKeyboard kb;
    auto a = plusMachine(dir.file("prodos.po"), kb, true);
    ASSERT_TRUE(a);
    EXPECT_TRUE(runUntil(*a, bootBudget, [&] { return screenContains(*a, "PRODOS 8 V2.4.3"); }))
        << screenText(*a);
}
