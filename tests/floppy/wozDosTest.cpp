// DOS 3.3 on WOZ disks with the real Apple ][+ firmware: INIT of a WOZ in drive 2 from the
// System Master, then that disk booted alone runs its greeting program.
#include <gtest/gtest.h>

#include "floppy/cardDisk2.h"
#include "floppy/fileWoz.h"
#include "harness/machineHarness.h"
#include "system/mainApple.h"
#include "tests/floppy/floppyTestUtil.h"
#include "tests/floppy/wozBuilder.h"

using namespace floppytest;

namespace {

const uint64_t budget = 400'000'000;

struct initCase {
    const char* name;
    int version;         // of the blank disk; 0: a copy of the master's WOZ
    bool tracks;         // the blank disk has its 35 tracks of zero bits, or no track at all
    bool exact = false;  // the chip's timing
};

// 35 tracks of zero bits, each under its quarter track and the two beside it, or none.
std::vector<uint8_t> blankWoz(int version, bool tracks) {
    wozSpec s;
    s.version = version;
    s.infoVersion = uint8_t(version);
    s.writeProtected = false;
    for (int t = 0; t < (tracks ? 35 : 0); t++) {
        s.tracks.push_back(bitStream(50304, 0));
        for (int q = 4 * t - 1; q <= 4 * t + 1; q++)
            if (q >= 0) s.tmap[size_t(q)] = uint8_t(t);
    }
    return buildWoz(s);
}

class WozInit : public testing::TestWithParam<initCase> {
  protected:
    void SetUp() override {
        for (const char* f : {"firmware/apple2plus.rom", "firmware/apple2plus-video.rom",
                              "firmware/disk2.rom", "disks/dos33-master.dsk"}) {
            if (!exists(testData(f))) GTEST_SKIP() << "no " << testData(f);
        }
        master = dir.write("master.dsk", readFile(testData("disks/dos33-master.dsk")));
        std::vector<uint8_t> woz;
        if (GetParam().version == 0) {
            std::string wozMaster = testData("disks/dos33-master.woz");
            if (!exists(wozMaster)) GTEST_SKIP() << "no " << wozMaster;
            woz = readFile(wozMaster);
            woz[12 + 8 + 2] = 0;  // the INFO chunk's write protection off
        } else {
            woz = blankWoz(GetParam().version, GetParam().tracks);
        }
        disk = dir.write("disk.woz", woz);
        before = woz;
    }

    std::unique_ptr<Apple2> machine(const std::vector<std::string>& disks, scriptedKeyboard& kb) {
        std::vector<std::string> extra = {"-diskRom", testData("firmware/disk2.rom"), "-mhz", "0"};
        if (GetParam().exact) extra.push_back("-exactCycles");
        if (disks.size() > 1) extra.insert(extra.end(), {"-diskb", disks[1]});
        auto a = MainApple(realPlusDiskOptions(disks[0], false, extra));
        if (a) {
            kb.attach(*a);
            powerOn(*a);
        }
        return a;
    }

    tempFolder dir;
    std::string master, disk;
    std::vector<uint8_t> before;
};

}  // namespace

TEST_P(WozInit, InitializedDiskBootsAndRunsHello) {
    {
        scriptedKeyboard kb;
        auto a = machine({master, disk}, kb);
        ASSERT_TRUE(a);
        ASSERT_TRUE(runToStablePrompt(*a, budget)) << screenText(*a);
        kb.type("NEW\n10 PRINT \"WOZ\";6*7\nINIT HELLO,D2\n");
        auto card = std::dynamic_pointer_cast<cardDisk2>(a->cards[6]);
        ASSERT_NE(card, nullptr);
        // The end of INIT: the prompt with drive 2 stopped (the card leaves drive 1 marked
        // turning once DOS has selected drive 2).
        ASSERT_TRUE(runUntil(*a, a->cpu->GetCycles() + budget, [&] {
            return kb.empty() && atPrompt(*a) && !card->drive[1].power;
        })) << screenText(*a);
        EXPECT_FALSE(screenContains(*a, "ERROR")) << screenText(*a);
        EXPECT_FALSE(screenContains(*a, "PROTECTED")) << screenText(*a);
        // DOS stopped the motor: the image file holds the disk already.
        EXPECT_FALSE(card->drive[1].disk->hasUnsavedChanges());
    }
    auto after = readFile(disk);
    if (GetParam().tracks) {
        ASSERT_EQ(after.size(), before.size());
    }
    EXPECT_NE(after, before);
    auto parsed = newFileWoz(after);
    EXPECT_EQ(parsed->version, GetParam().version == 0 ? 2 : GetParam().version);
    EXPECT_EQ(parsed->chunksCrc(),
              uint32_t(after[8] | after[9] << 8 | after[10] << 16 | uint32_t(after[11]) << 24));

    scriptedKeyboard kb;
    auto a = machine({disk}, kb);
    ASSERT_TRUE(a);
    EXPECT_TRUE(runUntilText(*a, budget, "WOZ42")) << screenText(*a);
}

INSTANTIATE_TEST_SUITE_P(
    Disks, WozInit,
    testing::Values(initCase{"BlankWoz2", 2, true}, initCase{"BlankWoz1", 1, true},
                    initCase{"MasterWozCopy", 0, true}, initCase{"WozWithoutTracks", 2, false},
                    initCase{"BlankWoz2ExactCycles", 2, true, true}),
    [](const testing::TestParamInfo<initCase>& info) { return std::string(info.param.name); });
