// DOS 3.3 INIT on the real firmware: a blank image in drive 2 formatted from the System
// Master, then booted alone, its greeting program run; on the Apple ][+ and the enhanced
// //e, fast disk on and off, into a sector image and into a nibble image.
#include <gtest/gtest.h>

#include "floppy/cardDisk2.h"
#include "floppy/fileNib.h"
#include "harness/machineHarness.h"
#include "system/mainApple.h"
#include "tests/floppy/floppyTestUtil.h"

using namespace floppytest;

namespace {

const uint64_t budget = 400'000'000;

struct initCase {
    const char* name;
    const char* model;
    const char* rom;
    const char* charRom;
    bool fastDisk;
    bool nib;            // the blank disk as a nibble image
    bool exact = false;  // the chip's timing: DOS's write loops take their real count
};

class DosInit : public testing::TestWithParam<initCase> {
  protected:
    void SetUp() override {
        for (const std::string& f :
             {testData(std::string("firmware/") + GetParam().rom),
              testData(std::string("firmware/") + GetParam().charRom),
              testData("firmware/disk2.rom"), testData("disks/dos33-master.dsk"),
              testData("disks/blank.dsk")})
            if (!exists(f)) GTEST_SKIP() << "no " << f;
    }
    std::unique_ptr<Apple2> machine(const std::string& disk, const std::string& diskB) {
        const initCase& c = GetParam();
        std::vector<std::string> args = {"-model",
                                         c.model,
                                         "-rom",
                                         testData(std::string("firmware/") + c.rom),
                                         "-charRom",
                                         testData(std::string("firmware/") + c.charRom),
                                         "-diskRom",
                                         testData("firmware/disk2.rom"),
                                         "-memoryExpSlot",
                                         "-1",
                                         "-thunderClockCardSlot",
                                         "-1",
                                         "-fastChipSlot",
                                         "-1",
                                         "-mhz",
                                         "0",
                                         c.fastDisk ? "-fastDisk=1" : "-fastDisk=0",
                                         "-disk",
                                         disk};
        if (!diskB.empty()) args.insert(args.end(), {"-diskb", diskB});
        if (c.exact) args.push_back("-exactCycles");
        auto a = MainApple(args);
        if (a) {
            kb.attach(*a);
            powerOn(*a);
        }
        return a;
    }
    // The keys taken, the prompt there with the motors off, and both still so 500,000
    // cycles later.
    bool settled(Apple2& a) {
        const uint64_t limit = a.cpu->GetCycles() + budget;
        while (runUntil(a, limit, [&] { return kb.empty() && disksIdle(a) && atBasicPrompt(a); })) {
            const std::string seen = steadyScreen(a);
            if (!runUntil(a, a.cpu->GetCycles() + 500000,
                          [&] { return !disksIdle(a) || steadyScreen(a) != seen; }))
                return true;
        }
        return false;
    }
    tempFolder dir;
    scriptedKeyboard kb;
};

TEST_P(DosInit, TheFormattedDiskBootsAndRunsItsGreeting) {
    const std::string master = dir.file("master.dsk");
    writeFile(master, readFile(testData("disks/dos33-master.dsk")));
    const auto blankSectors = readFile(testData("disks/blank.dsk"));
    const std::string blank = dir.file(GetParam().nib ? "blank.nib" : "blank.dsk");
    if (GetParam().nib)
        writeFile(blank, newFileDsk(blankSectors, "blank.dsk", false)->data);
    else
        writeFile(blank, blankSectors);
    const auto before = readFile(blank);
    {
        auto a = machine(master, blank);
        ASSERT_TRUE(a);
        ASSERT_TRUE(settled(*a)) << screenText(*a);
        testing::internal::CaptureStdout();
        kb.type("NEW\n10 PRINT \"FORMATTED\";6*7\nINIT HELLO,D2\n");
        const bool done = settled(*a);
        const std::string out = testing::internal::GetCapturedStdout();
        ASSERT_TRUE(done) << screenText(*a);
        EXPECT_EQ(out, "");
        EXPECT_FALSE(screenContains(*a, "ERROR")) << screenText(*a);
        auto card = std::dynamic_pointer_cast<cardDisk2>(a->cards[6]);
        ASSERT_NE(card, nullptr);
        EXPECT_FALSE(card->drive[1].disk->writeProtected());
        // DOS stopped the motor: everything is in the file already.
        EXPECT_FALSE(card->drive[1].disk->hasUnsavedChanges());
    }
    EXPECT_NE(readFile(blank), before);

    auto a = machine(blank, "");
    ASSERT_TRUE(a);
    ASSERT_TRUE(settled(*a)) << screenText(*a);
    EXPECT_TRUE(screenContains(*a, "FORMATTED42")) << screenText(*a);
    kb.type("HOME\nRUN HELLO\n");
    ASSERT_TRUE(settled(*a)) << screenText(*a);
    EXPECT_TRUE(screenContains(*a, "FORMATTED42")) << screenText(*a);
}

const char* plusRom = "apple2plus.rom";
const char* plusChars = "apple2plus-video.rom";
const char* enhRom = "apple2e-enhanced.rom";
const char* enhChars = "apple2e-enhanced-video.rom";

INSTANTIATE_TEST_SUITE_P(
    Machines, DosInit,
    testing::Values(
        initCase{"plus_dsk", "2plus", plusRom, plusChars, true, false},
        initCase{"plus_dsk_slowDisk", "2plus", plusRom, plusChars, false, false},
        initCase{"plus_nib", "2plus", plusRom, plusChars, true, true},
        initCase{"plus_nib_slowDisk", "2plus", plusRom, plusChars, false, true},
        initCase{"enhanced_dsk", "2enh", enhRom, enhChars, true, false},
        initCase{"enhanced_dsk_slowDisk", "2enh", enhRom, enhChars, false, false},
        initCase{"enhanced_nib", "2enh", enhRom, enhChars, true, true},
        initCase{"enhanced_nib_slowDisk", "2enh", enhRom, enhChars, false, true},
        initCase{"plus_dsk_slowDisk_exactCycles", "2plus", plusRom, plusChars, false, false, true},
        initCase{"enhanced_nib_slowDisk_exactCycles", "2enh", enhRom, enhChars, false, true, true}),
    [](const testing::TestParamInfo<initCase>& info) { return std::string(info.param.name); });

}  // namespace
