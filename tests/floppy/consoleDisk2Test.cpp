// The console program's own Disk II drive: half-track stepping, its image size rules,
// DOS 3.3 order whatever the name, and the write-back into the image file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <tuple>

#include "common/errors.h"
#include "core6502/execute.h"
#include "floppy/fileNib.h"
#include "floppy/floppyStartup.h"
#include "harness/machineHarness.h"
#include "machine/apple2.h"
#include "tests/floppy/floppyTestUtil.h"
#include "tests/floppy/wozBuilder.h"
#include "vantorconsole/consoleDisk2.h"
#include "vantorconsole/consoleMachine.h"

using namespace floppytest;

namespace {

class ConsoleDrive : public testing::Test {
  protected:
    void SetUp() override {
        a.setup(true, 0, true, false);
        a.io->consoleMode = true;
        a.cpu = std::make_unique<State>(NewNMOS6502Console(a.mmu.get()));
        writeFile(dir.file("disk2.rom"), std::vector<uint8_t>(256, 0xEA));
    }
    std::shared_ptr<cardConsoleDisk2> install(const std::string& disk) {
        addConsoleDisk2(a, 6, dir.file("disk2.rom"), disk);
        return std::dynamic_pointer_cast<cardConsoleDisk2>(a.cards[6]);
    }
    uint8_t rd(int offset) { return a.mmu->Peek(uint16_t(0xC0E0 + offset)); }
    void wr(int offset, uint8_t v) { a.mmu->Poke(uint16_t(0xC0E0 + offset), v); }

    tempFolder dir;
    Apple2 a;
};

}  // namespace

struct halfStepCase {
    const char* name;
    int startHalfTrack;
    int startPhase;
    std::vector<int> switches;  // offsets read, in order
    int halfTrack;
    int track;
};

class ConsoleStepping : public testing::TestWithParam<halfStepCase> {};

TEST_P(ConsoleStepping, PhaseOnMovesHalfTracks) {
    cardConsoleDisk2 c;
    c.heads[0].halfTrack = GetParam().startHalfTrack;
    c.heads[0].currentPhase = GetParam().startPhase;
    for (int offset : GetParam().switches)
        if (offset & 1) c.phaseOn(offset >> 1);
    EXPECT_EQ(c.heads[0].halfTrack, GetParam().halfTrack) << GetParam().name;
    EXPECT_EQ(c.drive[0].tracksStep / 4, GetParam().track) << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(
    Sequences, ConsoleStepping,
    testing::Values(
        halfStepCase{"phases 1, 2, 3 reach half track 3, track 1", 0, 0, {3, 5, 7}, 3, 1},
        halfStepCase{"phase 0 to 2 is one step in", 0, 0, {5}, 1, 0},
        halfStepCase{"back one", 4, 2, {3}, 3, 1},
        halfStepCase{"same phase stays", 4, 2, {5, 5}, 4, 2},
        halfStepCase{"clamped at 0", 0, 0, {7, 5, 3, 1}, 0, 0},
        halfStepCase{"clamped at 68", 68, 0, {3, 5, 7, 1}, 68, 34}));

TEST_F(ConsoleDrive, PhaseOffSwitchesOnlyReturnTheLatch) {
    auto c = install("");
    rd(3);
    EXPECT_EQ(c->heads[0].halfTrack, 1);
    c->dataLatch = 0x3C;
    for (int off : {0, 2, 4, 6}) EXPECT_EQ(rd(off), 0x3C);
    EXPECT_EQ(c->heads[0].halfTrack, 1);
    EXPECT_EQ(c->heads[0].currentPhase, 1);
    EXPECT_EQ(rd(5), 0);
    EXPECT_EQ(c->heads[0].halfTrack, 2);
}

TEST_F(ConsoleDrive, MotorCountsFastModeRequests) {
    auto c = install("");
    rd(9);
    rd(9);
    EXPECT_EQ(a.fastRequestsCounter, 1);
    rd(8);
    EXPECT_EQ(a.fastRequestsCounter, 0);
}

struct consoleSizeCase {
    size_t size;
    bool woz;
    const char* error;
};

class ConsoleDiskSize : public ConsoleDrive, public testing::WithParamInterface<consoleSizeCase> {};

TEST_P(ConsoleDiskSize, OnlyNibbleAndSectorImages) {
    std::vector<uint8_t> data;
    if (GetParam().woz) {
        wozSpec s;
        s.tracks.push_back(bitStream(80, 1));
        s.tmap[0] = 0;
        data = buildWoz(s);
    } else {
        data.assign(GetParam().size, 0);
    }
    writeFile(dir.file("disk.img"), data);
    try {
        install(dir.file("disk.img"));
        EXPECT_STREQ(GetParam().error, "");
    } catch (const startupError& e) {
        EXPECT_STREQ(e.what(), GetParam().error);
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, ConsoleDiskSize,
                         testing::Values(consoleSizeCase{232960, false, ""},
                                         consoleSizeCase{143360, false, ""},
                                         consoleSizeCase{133120, false, "Invalid disk size"},
                                         consoleSizeCase{0, false, "Invalid disk size"},
                                         consoleSizeCase{143361, false, "Invalid disk size"},
                                         consoleSizeCase{0, true, "Invalid disk size"}));

TEST_F(ConsoleDrive, MissingFilesStopWithTheFileError) {
    try {
        install(dir.file("none.dsk"));
        FAIL();
    } catch (const startupError& e) {
        EXPECT_EQ(std::string(e.what()).rfind("open " + dir.file("none.dsk") + ": ", 0), 0u)
            << e.what();
    }
    EXPECT_THROW(addConsoleDisk2(a, 6, dir.file("none.rom"), ""), startupError);
}

// A FIFO without a writer or a device as the disk or its ROM is refused, not waited on.
TEST_F(ConsoleDrive, OnlyRegularFilesAreRead) {
    const std::string fifo = dir.file("fifo.dsk");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (const auto& [rom, disk, named] :
         {std::tuple{dir.file("disk2.rom"), fifo, fifo},
          {dir.file("disk2.rom"), std::string("/dev/zero"), std::string("/dev/zero")},
          {fifo, std::string(""), fifo}}) {
        try {
            addConsoleDisk2(a, 6, rom, disk);
            ADD_FAILURE() << named << " was read";
        } catch (const startupError& e) {
            EXPECT_EQ(std::string(e.what()).rfind("read " + named + ": not a regular file (", 0),
                      0u)
                << e.what();
        }
    }
}

// An image named .po is still read in DOS 3.3 order, and what the program writes reaches
// the file when the motor stops, in that order too.
TEST_F(ConsoleDrive, DosOrderAndWriteBack) {
    auto image = randomBytes(dskImageSize, 31);
    writeFile(dir.file("game.po"), image);
    auto c = install(dir.file("game.po"));
    auto medium = std::dynamic_pointer_cast<diskette16sector>(c->drive[0].disk);
    ASSERT_NE(medium, nullptr);

    // Step to track 1 (half track 2) and read one revolution.
    rd(3);
    rd(5);
    ASSERT_EQ(c->heads[0].halfTrack, 2);
    rd(9);
    // One read as each byte comes in: the disk turns with the cycle count.
    std::vector<uint8_t> bytes;
    for (int i = 0; i < nibBytesPerTrack; i++) {
        a.cpu->cycles += nibCyclesPerByte;
        bytes.push_back(rd(0xC));
    }
    auto decoded = nibDecodeTrack(bytes, dos33SectorsLogicalOrder);
    ASSERT_TRUE(decoded.ok());
    EXPECT_EQ(decoded.data, std::vector<uint8_t>(image.begin() + 4096, image.begin() + 8192));

    auto* writable = dynamic_cast<diskette16sectorWritable*>(medium.get());
    ASSERT_NE(writable, nullptr);
    EXPECT_FALSE(writable->writeProtected());
    writeSector0(*writable, 1, 0x11);
    EXPECT_EQ(readFile(dir.file("game.po")), image);
    rd(8);  // the motor stops: the track is saved
    std::vector<uint8_t> expected = image;
    std::fill(expected.begin() + 4096, expected.begin() + 4096 + 256, 0x11);
    EXPECT_EQ(readFile(dir.file("game.po")), expected);
    EXPECT_TRUE(saveDisksAtExit(a));
}

// The console's drive turns at the drive's pace too: DOS 3.3 finds it spinning between two
// calls and the master boots to its prompt, with the language card, within 12 seconds of
// the 1.0227 MHz machine (with the disk at one byte a read it took about 77).
TEST(ConsoleDosBoot, PromptWithinTwelveEmulatedSeconds) {
    consoleOptions o;
    o.rom = testData("firmware/apple2plus.rom");
    o.charRom = testData("firmware/apple2plus-video.rom");
    o.diskRom = testData("firmware/disk2.rom");
    const std::string master = testData("disks/dos33-master.dsk");
    REQUIRE_TEST_DATA("firmware/apple2plus.rom", "firmware/apple2plus-video.rom",
                      "firmware/disk2.rom", "disks/dos33-master.dsk");
    tempFolder dir;
    o.disk = dir.write("master.dsk", readFile(master));
    o.mhz = 0;
    auto a = buildConsoleApple(o);
    ASSERT_TRUE(a);
    powerOn(*a);
    EXPECT_TRUE(runToStablePrompt(*a, 12 * 1'022'714)) << screenText(*a);
    EXPECT_TRUE(screenContains(*a, "DOS VERSION 3.3")) << screenText(*a);
}
