// The floppy steps of the start-up: the woz option, the positional image, and bad images
// ending the start-up with their message and status 1.
#include <gtest/gtest.h>

#include "floppy/cardDisk2.h"
#include "floppy/fileNib.h"
#include "floppy/fileWoz.h"
#include "floppy/floppyStartup.h"
#include "harness/machineHarness.h"
#include "system/mainApple.h"
#include "tests/floppy/floppyTestUtil.h"
#include "tests/floppy/wozBuilder.h"

using namespace floppytest;

namespace {

struct startResult {
    int status;
    std::unique_ptr<Apple2> machine;
    std::string out, err;
};

startResult start(const std::vector<std::string>& args) {
    startResult r;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    r.status = runMainApple(args, r.machine);
    r.out = testing::internal::GetCapturedStdout();
    r.err = testing::internal::GetCapturedStderr();
    return r;
}

std::vector<std::string> plusArgs() {
    return realPlusOptions({"-diskRom", testData("firmware/disk2.rom")});
}

#define REQUIRE_PLUS_FIRMWARE()                                                   \
    REQUIRE_TEST_DATA("firmware/apple2plus.rom", "firmware/apple2plus-video.rom", \
                      "firmware/disk2.rom")

std::shared_ptr<diskette> drive(Apple2& a, int d) {
    auto card = std::dynamic_pointer_cast<cardDisk2>(a.cards[6]);
    return card ? card->drive[d].disk : nullptr;
}

wozSpec smallWoz() {
    wozSpec s;
    s.tracks.push_back(bitStream(800, 1));
    s.tmap[0] = 0;
    return s;
}

}  // namespace

TEST(WozOption, PrintsTheDescriptionAndBuildsNoMachine) {
    tempFolder dir;
    writeFile(dir.file("a.woz"), buildWoz(smallWoz()));
    auto r = start({"-woz", dir.file("a.woz")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.machine, nullptr);
    EXPECT_EQ(r.out.rfind("Woz image:\n  Version: 2\n", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("    Track 0.00: 0 (800 bits, 512 bytes)\n"), std::string::npos) << r.out;
}

TEST(WozOption, BadFileStopsWithItsMessage) {
    tempFolder dir;
    auto s = smallWoz();
    s.withTmap = false;
    writeFile(dir.file("a.woz"), buildWoz(s));
    auto r = start({"-woz", dir.file("a.woz")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Chunk TMAP missing from WOZ file\n");
    r = start({"-woz", dir.file("none.woz")});
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(r.err.empty());
}

// What the message of an image in no floppy format ends with.
#define NOT_A_FLOPPY                                                                            \
    "; a floppy image is a DSK, DO or PO of 143360 bytes, a NIB of 232960 bytes or a WOZ file " \
    "(WOZ1 or WOZ2 header)"

struct badImageCase {
    const char* name;
    std::vector<uint8_t> data;
    const char* message;  // nullptr: starts
};

class BadImage : public testing::TestWithParam<badImageCase> {};

TEST_P(BadImage, StopsTheStartUpWithItsMessage) {
    REQUIRE_PLUS_FIRMWARE();
    tempFolder dir;
    std::string path = dir.file(std::string(GetParam().name) + ".img");
    writeFile(path, GetParam().data);
    auto args = plusArgs();
    args.insert(args.end(), {"-disk", path});
    auto r = start(args);
    if (GetParam().message) {
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.machine, nullptr);
        std::string message = GetParam().message;
        if (size_t at = message.find('@'); at != std::string::npos) message.replace(at, 1, path);
        EXPECT_EQ(r.err, message + "\n");
    } else {
        EXPECT_EQ(r.status, 0) << r.err;
        ASSERT_NE(r.machine, nullptr);
        EXPECT_NE(drive(*r.machine, 0), nullptr);
    }
}

std::vector<badImageCase> badImages() {
    std::vector<badImageCase> c;
    c.push_back({"short", std::vector<uint8_t>(143359, 0),
                 "Diskette format not supported: @ is 143359 bytes, starting 00 00 00 00 00 00 "
                 "00 00" NOT_A_FLOPPY});
    c.push_back({"long", std::vector<uint8_t>(232961, 0),
                 "Diskette format not supported: @ is 232961 bytes, starting 00 00 00 00 00 00 "
                 "00 00" NOT_A_FLOPPY});
    c.push_back({"empty", {}, "Diskette format not supported: @ is 0 bytes" NOT_A_FLOPPY});
    auto good = buildWoz(smallWoz());
    auto badHeader = good;
    badHeader[3] = '9';
    c.push_back({"badheader", badHeader,
                 "Diskette format not supported: @ is 2048 bytes, starting 57 4F 5A 39 FF 0A 0D "
                 "0A" NOT_A_FLOPPY});
    c.push_back({"truncated", std::vector<uint8_t>(good.begin(), good.end() - 1),
                 "Invalid chunk in WOZ file"});
    auto zero = good;
    put32(zero, 16, 0);
    c.push_back({"zerochunk", zero, "Invalid chunk in WOZ file"});
    auto past = good;
    put32(past, 252, 1u << 30);
    c.push_back({"pastend", past, "Invalid chunk in WOZ file"});
    for (int m = 0; m < 3; m++) {
        auto s = smallWoz();
        (m == 0 ? s.withInfo : m == 1 ? s.withTmap : s.withTrks) = false;
        const char* names[] = {"noinfo", "notmap", "notrks"};
        const char* msgs[] = {"Chunk INFO missing from WOZ file",
                              "Chunk TMAP missing from WOZ file",
                              "Chunk TRKS missing from WOZ file"};
        c.push_back({names[m], buildWoz(s), msgs[m]});
    }
    auto s13 = smallWoz();
    s13.bootSectorFormat = 2;
    c.push_back({"thirteen", buildWoz(s13), "Woz 13 sector disks are not supported"});
    auto s35 = smallWoz();
    s35.diskType = 2;
    c.push_back({"threeandahalf", buildWoz(s35), "Only 5.25 disks are supported"});
    // A track map entry naming a record that TRKS does not hold.
    auto beyond = smallWoz();
    beyond.tmap[4] = 200;
    c.push_back({"tmapbeyond", buildWoz(beyond), "Invalid track map in WOZ file"});
    // An entry naming an empty record is a quarter track without data: it loads.
    auto empty = smallWoz();
    empty.tmap[4] = 77;
    c.push_back({"tmapempty", buildWoz(empty), nullptr});
    return c;
}

INSTANTIATE_TEST_SUITE_P(Images, BadImage, testing::ValuesIn(badImages()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(BadImage, MissingFileStopsTheStartUp) {
    REQUIRE_PLUS_FIRMWARE();
    auto args = plusArgs();
    args.insert(args.end(), {"-disk", "/nonexistent/disk.dsk"});
    auto r = start(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("/nonexistent/disk.dsk"), std::string::npos) << r.err;
    args = plusArgs();
    args.insert(args.end(), {"-diskRom", "/nonexistent/disk2.rom"});
    r = start(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("/nonexistent/disk2.rom"), std::string::npos) << r.err;
}

TEST(PositionalImage, FloppyImagesGoToDriveOne) {
    REQUIRE_PLUS_FIRMWARE();
    tempFolder dir;
    writeFile(dir.file("game.po"), std::vector<uint8_t>(dskImageSize, 0));
    writeFile(dir.file("game.woz"), buildWoz(smallWoz()));
    writeFile(dir.file("other.dsk"), std::vector<uint8_t>(dskImageSize, 0));

    auto args = plusArgs();
    args.insert(args.end(), {"-diskb", dir.file("other.dsk"), dir.file("game.po")});
    auto r = start(args);
    ASSERT_EQ(r.status, 0) << r.err;
    auto d1 = std::dynamic_pointer_cast<diskette16sectorWritable>(drive(*r.machine, 0));
    ASSERT_NE(d1, nullptr);
    EXPECT_EQ(d1->nib->filename, dir.file("game.po"));
    EXPECT_EQ(d1->nib->logicalOrder, &prodosSectorsLogicalOrder);
    auto d2 = std::dynamic_pointer_cast<diskette16sectorWritable>(drive(*r.machine, 1));
    ASSERT_NE(d2, nullptr);
    EXPECT_EQ(d2->nib->filename, dir.file("other.dsk"));

    args = plusArgs();
    args.push_back(dir.file("game.woz"));
    r = start(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(std::dynamic_pointer_cast<disketteWoz>(drive(*r.machine, 0)), nullptr);
}

TEST(PositionalImage, OtherFilesAreNotDiskettes) {
    tempFolder dir;
    writeFile(dir.file("hd.2mg"), std::vector<uint8_t>(64 + 512 * 280, 0));
    EXPECT_FALSE(isDiskette(dir.file("hd.2mg")));
    EXPECT_FALSE(isDiskette(dir.file("missing")));
}
