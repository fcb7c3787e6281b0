// Real ProDOS on the real ][+ and enhanced //e ROMs, from the SmartPort card in slot 7:
// the 2.4.3 disk boots; a 32 MB volume made by the test boots into BASIC.SYSTEM, shows its
// full size, keeps a saved program in the host file and runs it after a fresh boot; a
// read-only image gives the write-protect error, a shrunk one an I/O error.
#include <gtest/gtest.h>

#include <filesystem>

#include "machine/traceProDOS.h"
#include "storage/cardHardDisk.h"
#include "tests/storage/storageTestUtil.h"

using namespace storagetest;

namespace {

const uint64_t bootBudget = 100'000'000;
constexpr uint32_t volumeBlocks = 65535;
constexpr uint32_t imageBlocks = 65536;

struct model {
    const char* label;
    std::vector<std::string> options;
};

model plus() {
    return {"Plus", realPlusOptions({"-disk2Slot", "-1", "-mhz", "0"})};
}

model enhanced() {
    return {
        "Enhanced",
        {"-model", "2enh", "-rom", testData("firmware/apple2e-enhanced.rom"), "-charRom",
         testData("firmware/apple2e-enhanced-video.rom"), "-memoryExpSlot", "-1",
         "-thunderClockCardSlot", "-1", "-fastChipSlot", "-1", "-disk2Slot", "-1", "-mhz", "0"}};
}

#define REQUIRE_REAL_FIRMWARE()                                                               \
    REQUIRE_TEST_DATA("firmware/apple2plus.rom", "firmware/apple2plus-video.rom",             \
                      "firmware/apple2e-enhanced.rom", "firmware/apple2e-enhanced-video.rom", \
                      "disks/prodos-2.4.3.po")

std::unique_ptr<Apple2> boot(const model& m, const std::vector<std::string>& extra,
                             scriptedKeyboard& kb) {
    std::vector<std::string> args = m.options;
    args.insert(args.end(), extra.begin(), extra.end());
    auto a = MainApple(args);
    if (a) {
        kb.attach(*a);
        powerOn(*a);
    }
    return a;
}

bool hardDiskIn(Apple2& a, int slot) {
    return std::dynamic_pointer_cast<cardHardDisk>(a.cards[size_t(slot)]) != nullptr;
}

enum class layout { raw, twoMg };

class ProdosHardDisk : public testing::TestWithParam<std::tuple<model, layout>> {
  protected:
    void SetUp() override {
        REQUIRE_REAL_FIRMWARE();
        disk = prodosDisk();
        auto volume = basicSystemVolume(disk, volumeBlocks, imageBlocks);
        ASSERT_FALSE(volume.empty()) << "PRODOS or BASIC.SYSTEM not found on the disk";
        offset = 0;
        if (std::get<1>(GetParam()) == layout::twoMg) {
            volume = with2mgHeader(volume, {.blocks = imageBlocks});
            offset = 64;
        }
        file = dir.write("hard.img", volume);
    }
    std::unique_ptr<Apple2> start(scriptedKeyboard& kb) {
        return boot(std::get<0>(GetParam()), {"-hd", file}, kb);
    }
    std::vector<uint8_t> volumeNow() {
        auto bytes = readFile(file);
        return {bytes.begin() + long(offset), bytes.end()};
    }
    tempFolder dir;
    std::vector<uint8_t> disk;
    std::string file;
    size_t offset = 0;
};

std::string caseName(const testing::TestParamInfo<std::tuple<model, layout>>& info) {
    return std::string(std::get<0>(info.param).label) +
           (std::get<1>(info.param) == layout::raw ? "Raw" : "TwoMg");
}

}  // namespace

TEST_P(ProdosHardDisk, BootsIntoBasicSystemWithTheFullVolume) {
    scriptedKeyboard kb;
    auto a = start(kb);
    ASSERT_TRUE(a);
    ASSERT_TRUE(promptAfterKeys(*a, kb)) << screenText(*a);
    kb.type("CAT\n");
    ASSERT_TRUE(promptAfterKeys(*a, kb)) << screenText(*a);
    EXPECT_TRUE(screenContains(*a, "/HARD")) << screenText(*a);
    // 65535 blocks in all: the directory, 16 bitmap blocks, PRODOS and BASIC.SYSTEM are used.
    EXPECT_TRUE(screenContains(*a, "BLOCKS FREE:65457     BLOCKS USED:   78")) << screenText(*a);
}

TEST_P(ProdosHardDisk, ASavedProgramIsInTheFileAndRunsAfterAFreshBoot) {
    {
        scriptedKeyboard kb;
        auto a = start(kb);
        ASSERT_TRUE(a);
        ASSERT_TRUE(promptAfterKeys(*a, kb)) << screenText(*a);
        kb.type("NEW\n10 PRINT \"HARD\";6*7\nSAVE HELLO\n");
        ASSERT_TRUE(promptAfterKeys(*a, kb)) << screenText(*a);
        EXPECT_FALSE(screenContains(*a, "ERR")) << screenText(*a);
        // The machine is still running: the file holds the program already.
        auto saved = readProdosFile(volumeNow(), "HELLO");
        ASSERT_TRUE(saved) << screenText(*a);
        EXPECT_EQ(saved->type, 0xFC);
        std::string text(saved->data.begin(), saved->data.end());
        EXPECT_NE(text.find("\"HARD\""), std::string::npos);
    }
    ASSERT_TRUE(readProdosFile(volumeNow(), "HELLO"));
    scriptedKeyboard kb;
    auto a = start(kb);
    ASSERT_TRUE(a);
    ASSERT_TRUE(promptAfterKeys(*a, kb)) << screenText(*a);
    kb.type("RUN HELLO\n");
    ASSERT_TRUE(promptAfterKeys(*a, kb)) << screenText(*a);
    EXPECT_TRUE(screenContains(*a, "HARD42")) << screenText(*a);
}

TEST_P(ProdosHardDisk, AReadOnlyImageIsWriteProtected) {
    makeReadOnly(dir, file);
    auto before = readFile(file);
    scriptedKeyboard kb;
    std::unique_ptr<Apple2> a;
    {
        unprivileged nobody;
        if (!nobody.effective()) GTEST_SKIP() << "cannot open files without root's rights";
        a = start(kb);
    }
    ASSERT_TRUE(a);
    ASSERT_TRUE(promptAfterKeys(*a, kb)) << screenText(*a);
    kb.type("10 PRINT 1\nSAVE HELLO\n");
    ASSERT_TRUE(promptAfterKeys(*a, kb)) << screenText(*a);
    EXPECT_TRUE(screenContains(*a, "WRITE PROTECTED")) << screenText(*a);
    EXPECT_EQ(readFile(file), before);
}

// The raw image held by another program's lock, the 2MG one locked by its header: ProDOS
// boots from either and refuses to save on it.
TEST_P(ProdosHardDisk, ALockedImageIsWriteProtected) {
    std::unique_ptr<lockedElsewhere> other;
    if (std::get<1>(GetParam()) == layout::twoMg) {
        auto bytes = readFile(file);
        bytes[19] |= 0x80;  // flags bit 31
        file = dir.write("hard.img", bytes);
    } else {
        other = std::make_unique<lockedElsewhere>(file);
        ASSERT_TRUE(other->locked);
    }
    auto before = readFile(file);
    scriptedKeyboard kb;
    testing::internal::CaptureStderr();
    auto a = start(kb);
    testing::internal::GetCapturedStderr();
    ASSERT_TRUE(a);
    ASSERT_TRUE(promptAfterKeys(*a, kb)) << screenText(*a);
    kb.type("10 PRINT 1\nSAVE HELLO\n");
    ASSERT_TRUE(promptAfterKeys(*a, kb)) << screenText(*a);
    EXPECT_TRUE(screenContains(*a, "WRITE PROTECTED")) << screenText(*a);
    EXPECT_EQ(readFile(file), before);
}

TEST_P(ProdosHardDisk, AShrunkImageGivesAnIOError) {
    scriptedKeyboard kb;
    auto a = start(kb);
    ASSERT_TRUE(a);
    ASSERT_TRUE(promptAfterKeys(*a, kb)) << screenText(*a);
    // Only the boot blocks are left.
    std::filesystem::resize_file(file, offset + 2 * 512);
    kb.type("CAT\n");
    ASSERT_TRUE(promptAfterKeys(*a, kb)) << screenText(*a);
    EXPECT_TRUE(screenContains(*a, "I/O ERROR")) << screenText(*a);
    kb.type("10 PRINT 1\nSAVE HELLO\n");
    ASSERT_TRUE(promptAfterKeys(*a, kb)) << screenText(*a);
    EXPECT_EQ(std::filesystem::file_size(file), offset + 2 * 512);
}

INSTANTIATE_TEST_SUITE_P(Volumes, ProdosHardDisk,
                         testing::Combine(testing::Values(plus(), enhanced()),
                                          testing::Values(layout::raw, layout::twoMg)),
                         caseName);

namespace {

class RealProdosDisk : public testing::TestWithParam<model> {};

}  // namespace

TEST_P(RealProdosDisk, BootsFromTheCardInSlotSeven) {
    REQUIRE_REAL_FIRMWARE();
    auto disk = prodosDisk();
    tempFolder dir;
    std::string file = dir.write("prodos.po", disk);
    scriptedKeyboard kb;
    auto a = boot(GetParam(), {"-hd", file}, kb);
    ASSERT_TRUE(a);
    ASSERT_TRUE(hardDiskIn(*a, 7));
    // The disk's program selector lists the volume, seen in slot 7, drive 1.
    EXPECT_TRUE(runUntilText(*a, bootBudget, "S7,D1:/PRODOS.2.4.3")) << screenText(*a);
    EXPECT_TRUE(screenContains(*a, "BASIC.SYSTEM")) << screenText(*a);
    EXPECT_EQ(readFile(file), disk);
}

INSTANTIATE_TEST_SUITE_P(Models, RealProdosDisk, testing::Values(plus(), enhanced()),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(ProdosSmartPortDisk, TheSlotFiveVolumeIsUsableBesideTheBootDisk) {
    REQUIRE_REAL_FIRMWARE();
    auto disk = prodosDisk();
    tempFolder dir;
    std::string boot35 = dir.write("hard.po", basicSystemVolume(disk, 280, 280));
    // An 800 KB 3.5-inch volume with one BASIC program on it.
    prodosFile program{"GREET", 0xFC, 0x0801, {}};
    std::string disk35 =
        dir.write("disk35.po", formatProdosVolume("D35", 1600, 1600, {}, {program}));
    scriptedKeyboard kb;
    auto a = boot(plus(), {"-hd", boot35, "-disk35", disk35}, kb);
    ASSERT_TRUE(a);
    ASSERT_TRUE(hardDiskIn(*a, 5));
    ASSERT_TRUE(promptAfterKeys(*a, kb)) << screenText(*a);
    kb.type("CAT /D35\n");
    ASSERT_TRUE(promptAfterKeys(*a, kb)) << screenText(*a);
    EXPECT_TRUE(screenContains(*a, "GREET")) << screenText(*a);
    EXPECT_TRUE(screenContains(*a, "BLOCKS FREE: 1592     BLOCKS USED:    8")) << screenText(*a);
    kb.type("10 PRINT \"IN SLOT\";5\nSAVE /D35/HELLO\n");
    ASSERT_TRUE(promptAfterKeys(*a, kb)) << screenText(*a);
    EXPECT_TRUE(readProdosFile(readFile(disk35), "HELLO")) << screenText(*a);
}
