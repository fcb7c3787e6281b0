// The Disk II controller: head stepping, motors, drive select and the Q6/Q7 data path,
// through the card's soft switches in the I/O page.
#include <gtest/gtest.h>

#include "core6502/execute.h"
#include "floppy/cardDisk2.h"
#include "floppy/fileNib.h"
#include "machine/apple2.h"
#include "system/assembly.h"
#include "system/models.h"
#include "tests/floppy/floppyTestUtil.h"

using namespace floppytest;

namespace {

// A medium that records what the controller asks of it.
class recordingDiskette : public diskette {
  public:
    int powerOns = 0, powerOffs = 0, flushes = 0;
    std::vector<std::pair<int, uint64_t>> reads;
    std::vector<std::pair<int, uint8_t>> writes;
    std::vector<uint64_t> writeEnds;
    uint8_t next = 0x80;
    bool protectedNow = false;

    bool writeProtected() const override { return protectedNow; }
    void powerOff(uint64_t) override { powerOffs++; }
    void powerOn(uint64_t) override { powerOns++; }
    uint8_t read(int qt, uint64_t cycle) override {
        reads.push_back({qt, cycle});
        return next++;
    }
    void write(int qt, uint8_t v, uint64_t) override { writes.push_back({qt, v}); }
    void writeEnd(uint64_t cycle) override { writeEnds.push_back(cycle); }
    void flush() override { flushes++; }
};

// A machine with a processor (for the cycle count) and the card in slot 6.
class Disk2Machine : public testing::Test {
  protected:
    void SetUp() override {
        a.setup(true, 0, true, false);
        a.cpu = std::make_unique<State>(NewNMOS6502(a.mmu.get()));
        rom.resize(256);
        for (int i = 0; i < 256; i++) rom[i] = uint8_t(i ^ 0x5A);
        writeFile(dir.file("disk2.rom"), rom);
        AddDisk2(a, 6, dir.file("disk2.rom"), "", "");
        card = std::dynamic_pointer_cast<cardDisk2>(a.cards[6]);
        ASSERT_NE(card, nullptr);
        for (auto& d : media) {
            d = std::make_shared<recordingDiskette>();
        }
        card->drive[0].insertDiskette(media[0]);
        card->drive[1].insertDiskette(media[1]);
    }
    uint8_t rd(int offset) { return a.mmu->Peek(uint16_t(0xC0E0 + offset)); }
    void wr(int offset, uint8_t v) { a.mmu->Poke(uint16_t(0xC0E0 + offset), v); }
    int head(int d = 0) const { return card->drive[d].tracksStep; }

    tempFolder dir;
    Apple2 a;
    std::vector<uint8_t> rom;
    std::shared_ptr<cardDisk2> card;
    std::array<std::shared_ptr<recordingDiskette>, 2> media;
};

}  // namespace

TEST(CogPositions, MatchTheMagnets) {
    const int expected[16] = {-1, 0, 2, 1, 4, -1, 3, 2, 6, 7, -1, 0, 5, 6, 4, -1};
    for (int p = 0; p < 16; p++) EXPECT_EQ(cogPositions[p], expected[p]) << "phases " << p;
}

// Each step: the phase switch read (phase, on) and the head position after it.
struct stepRow {
    int phase;
    bool on;
    int head;
};

struct stepCase {
    const char* name;
    int startHead;
    uint8_t startPhases;
    std::vector<stepRow> steps;
};

class Stepping : public testing::TestWithParam<stepCase> {};

TEST_P(Stepping, HeadFollowsTheMagnets) {
    cardDisk2 c;
    c.drive[0].tracksStep = GetParam().startHead;
    c.drive[0].phases = GetParam().startPhases;
    for (size_t i = 0; i < GetParam().steps.size(); i++) {
        const auto& s = GetParam().steps[i];
        c.moveStep(s.phase, s.on);
        ASSERT_EQ(c.drive[0].tracksStep, s.head) << GetParam().name << ", step " << i;
    }
    EXPECT_EQ(c.drive[1].tracksStep, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Sequences, Stepping,
    testing::Values(stepCase{"worked sequence inwards",
                             0,
                             0,
                             {{0, true, 0},
                              {1, true, 1},
                              {0, false, 2},
                              {2, true, 3},
                              {1, false, 4},
                              {3, true, 5},
                              {2, false, 6},
                              {0, true, 7},
                              {3, false, 8},
                              {1, true, 9},
                              {0, false, 10}}},
                    stepCase{"same pattern outwards",
                             8,
                             0x01,
                             {{3, true, 7},
                              {0, false, 6},
                              {2, true, 5},
                              {3, false, 4},
                              {1, true, 3},
                              {2, false, 2},
                              {0, true, 1},
                              {1, false, 0}}},
                    stepCase{"whole tracks two phases at a time",
                             0,
                             0x01,
                             {{1, true, 1}, {0, false, 2}, {2, true, 3}, {1, false, 4}}},
                    stepCase{"clamped at track 34",
                             136,
                             0x01,
                             {{1, true, 136}, {0, false, 136}, {2, true, 136}, {1, false, 136}}},
                    stepCase{"clamped at track 0",
                             0,
                             0x01,
                             {{3, true, 0}, {0, false, 0}, {2, true, 0}, {3, false, 0}}},
                    stepCase{"opposite magnets 0 and 2 do not pull",
                             0,
                             0x01,
                             {{2, true, 0}, {0, false, 0}}},  // then phase 2 alone: delta 4, stays
                    stepCase{"opposite magnets 1 and 3", 2, 0x02, {{3, true, 2}}},
                    stepCase{"all four and none",
                             4,
                             0x04,
                             {{0, true, 4},
                              {1, true, 2},
                              {3, true, 2},
                              {0, false, 4},
                              {1, false, 5},
                              {2, false, 6},
                              {3, false, 6}}},
                    stepCase{"from phase 0 alone straight to phase 2 alone",
                             16,
                             0x01,
                             {{2, true, 16}, {0, false, 16}}}));

TEST_F(Disk2Machine, SwitchesAreRegisteredWithTheirNames) {
    const char* names[16] = {"PHASE0OFF",  "PHASE0ON",  "PHASE1OFF", "PHASE1ON",
                             "PHASE2OFF",  "PHASE2ON",  "PHASE3OFF", "PHASE3ON",
                             "Q4DRIVEOFF", "Q4DRIVEON", "Q5SELECT1", "Q5SELECT2",
                             "Q6Q7",       "Q6Q7",      "Q6Q7",      "Q6Q7"};
    for (int i = 0; i < 16; i++) {
        EXPECT_EQ(a.io->softSwitchesRName[0xE0 + i], names[i]);
        EXPECT_TRUE(a.io->softSwitchesR[0xE0 + i]);
        EXPECT_EQ(bool(a.io->softSwitchesW[0xE0 + i]), i >= 12) << i;
    }
    EXPECT_EQ(a.mmu->Peek(0xC600), rom[0]);
    EXPECT_EQ(a.mmu->Peek(0xC6FF), rom[255]);
}

TEST_F(Disk2Machine, PhaseSwitchesStepTheSelectedDriveOnly) {
    rd(1);  // phase 0 on
    rd(3);
    EXPECT_EQ(head(), 1);
    rd(0xB);  // drive 2
    rd(5);
    EXPECT_EQ(head(1), 0);  // its magnets: phase 2 alone, at the opposite position
    EXPECT_EQ(card->drive[1].phases, 0x04);
    EXPECT_EQ(card->drive[0].phases, 0x03);
    rd(0xA);
    rd(0);
    EXPECT_EQ(head(), 2);
}

TEST_F(Disk2Machine, EvenOffsetsReturnTheLatchOddOffsetsZero) {
    // Load $A5 into the latch: Q6 on (sense), then Q7 on with a write.
    rd(0xD);
    wr(0xF, 0xA5);
    EXPECT_EQ(card->dataLatch, 0xA5);
    rd(0xE);  // Q7 off: Q6 on, Q7 off senses write protect: latch 0
    wr(0xF, 0xA5);
    for (int i = 0; i < 8; i++) EXPECT_EQ(rd(2 * i + 1) == 0, true) << "odd offset " << 2 * i + 1;
    wr(0xF, 0x5C);           // loading again after the motor switches
    EXPECT_EQ(rd(2), 0x5C);  // PHASE1OFF
    EXPECT_EQ(rd(3), 0x00);  // PHASE1ON
    EXPECT_EQ(rd(0xA), 0x5C);
    EXPECT_EQ(rd(8), 0x5C);
}

TEST_F(Disk2Machine, DataPath) {
    a.cpu->cycles = 1234;
    // Read state: every access to $C reads the medium once, motor on or off.
    uint8_t v = rd(0xC);
    ASSERT_EQ(media[0]->reads.size(), 1u);
    EXPECT_EQ(v, 0x80);
    EXPECT_EQ(media[0]->reads[0].second, 1234u);
    EXPECT_EQ(rd(0xC), 0x81);
    EXPECT_EQ(rd(0xE), 0x82);  // Q7 off, still reading
    EXPECT_EQ(rd(0xD), 0x00);  // Q6 on, Q7 off: sense, returns 0 at an odd offset
    EXPECT_EQ(card->dataLatch, 0x00);
    EXPECT_EQ(rd(0xE), 0x00);  // not write-protected
    // Load then shift out: a write to $D with Q7 on loads, a read of $C writes it.
    wr(0xF, 0x11);
    EXPECT_EQ(card->dataLatch, 0x11);
    wr(0xD, 0x96);
    EXPECT_EQ(card->dataLatch, 0x96);
    rd(0xC);
    ASSERT_EQ(media[0]->writes.size(), 1u);
    EXPECT_EQ(media[0]->writes[0].second, 0x96);
    EXPECT_EQ(card->dataLatch, 0x96);
    // The head position goes with every access.
    rd(1);
    rd(3);
    rd(0xC);
    EXPECT_EQ(media[0]->writes.back().first, 1);
    // Leaving write mode tells the medium, once.
    EXPECT_TRUE(media[0]->writeEnds.empty());
    a.cpu->cycles = 2000;
    rd(0xE);
    rd(0xE);
    EXPECT_EQ(media[0]->writeEnds, std::vector<uint64_t>{2000});
    EXPECT_EQ(media[1]->reads.size(), 0u);
    EXPECT_EQ(media[1]->writes.size(), 0u);
}

// A medium whose file stopped taking saves shows as write-protected: bit 7 of the sense.
TEST_F(Disk2Machine, WriteProtectSenseFollowsTheSelectedMedium) {
    media[1]->protectedNow = true;
    rd(0xD);
    EXPECT_EQ(rd(0xE), 0x00);
    rd(0xB);  // drive 2
    EXPECT_EQ(rd(0xE), 0x80);
    EXPECT_EQ(rd(0xD), 0x00);  // odd offset
    EXPECT_EQ(card->dataLatch, 0x80);
    rd(0xA);
    EXPECT_EQ(rd(0xE), 0x00);
}

TEST_F(Disk2Machine, EmptyDriveLeavesTheLatch) {
    card->drive[0].disk.reset();
    EXPECT_EQ(rd(0xC), 0x00);
    rd(0xD);
    wr(0xF, 0xA5);
    EXPECT_EQ(card->dataLatch, 0x00);
    wr(0xD, 0x77);
    EXPECT_EQ(rd(0xE), 0x00);
    EXPECT_TRUE(card->q6);
    EXPECT_TRUE(!card->q7);
}

// One motor line for both drives: the selected drive turns, and selecting the other while
// the motor runs stops the first and starts the second.
TEST_F(Disk2Machine, TheMotorTurnsTheSelectedDrive) {
    rd(9);
    rd(9);
    EXPECT_EQ(media[0]->powerOns, 1);
    EXPECT_EQ(a.fastRequestsCounter, 1);
    rd(0xB);  // drive 2
    EXPECT_EQ(media[0]->powerOffs, 1);
    EXPECT_EQ(media[1]->powerOns, 1);
    EXPECT_FALSE(card->drive[0].power);
    EXPECT_TRUE(card->drive[1].power);
    EXPECT_EQ(a.fastRequestsCounter, 1);
    rd(0xB);
    EXPECT_EQ(media[1]->powerOns, 1);
    rd(8);
    EXPECT_EQ(media[1]->powerOffs, 1);
    EXPECT_EQ(a.fastRequestsCounter, 0);
    rd(0xA);  // the motor is off: nothing turns
    EXPECT_EQ(media[0]->powerOns, 1);
    rd(8);
    EXPECT_EQ(media[0]->powerOffs, 1);
    EXPECT_FALSE(card->drive[0].power);
    EXPECT_FALSE(card->drive[1].power);
    EXPECT_EQ(a.fastRequestsCounter, 0);
}

TEST_F(Disk2Machine, WithoutFastDiskTheMotorRequestsNothing) {
    a.fastMode = false;
    rd(9);
    EXPECT_EQ(a.fastRequestsCounter, 0);
    EXPECT_TRUE(card->drive[0].power);
    rd(8);
    EXPECT_EQ(a.fastRequestsCounter, 0);
}

TEST_F(Disk2Machine, FlushReachesBothMedia) {
    a.flushCards();
    EXPECT_EQ(media[0]->flushes, 1);
    EXPECT_EQ(media[1]->flushes, 1);
}

// A written track must reach the file when the machine stops, even with the motor on.
TEST(Disk2DataSafety, StopCommitsTheWrittenTrack) {
    tempFolder dir;
    std::vector<uint8_t> romImage(256, 0x60);
    writeFile(dir.file("disk2.rom"), romImage);
    // A main ROM whose reset vector points at a loop: JMP $D000.
    std::vector<uint8_t> mainRom(0x3000, 0);
    mainRom[0] = 0x4C;
    mainRom[1] = 0x00;
    mainRom[2] = 0xD0;
    mainRom[0x2FFC] = 0x00;
    mainRom[0x2FFD] = 0xD0;
    writeFile(dir.file("main.rom"), mainRom);
    auto image = randomBytes(dskImageSize, 17);
    writeFile(dir.file("d.dsk"), image);

    Apple2 a;
    a.setup(true, 0, true, false);
    a.cpu = std::make_unique<State>(NewNMOS6502(a.mmu.get()));
    LoadRom(a, dir.file("main.rom"));
    AddDisk2(a, 6, dir.file("disk2.rom"), dir.file("d.dsk"), "");
    auto card = std::dynamic_pointer_cast<cardDisk2>(a.cards[6]);
    auto medium = std::dynamic_pointer_cast<diskette16sectorWritable>(card->drive[0].disk);
    ASSERT_NE(medium, nullptr);

    // Rewrite sector 0 of track 0 through the switches as DOS would, motor on.
    std::vector<uint8_t> track(image.begin(), image.begin() + 4096);
    std::fill(track.begin(), track.begin() + 256, 0xC3);
    auto enc = nibEncodeTrack(track, defaultVolume, 0, dos33SectorsLogicalOrder);
    a.mmu->Peek(0xC0E9);
    medium->position = 0;
    a.mmu->Peek(0xC0ED);
    a.mmu->Poke(0xC0EF, enc[0]);
    a.mmu->Peek(0xC0EC);
    for (int i = 1; i < 416; i++) {
        a.mmu->Poke(0xC0ED, enc[i]);
        a.mmu->Peek(0xC0EC);
    }
    a.mmu->Peek(0xC0EE);
    EXPECT_EQ(readFile(dir.file("d.dsk")), image);

    a.SendCommand(cmdStop);
    a.Run();
    auto saved = readFile(dir.file("d.dsk"));
    EXPECT_EQ(std::vector<uint8_t>(saved.begin(), saved.begin() + 256),
              std::vector<uint8_t>(256, 0xC3));
    EXPECT_EQ(std::vector<uint8_t>(saved.begin() + 256, saved.end()),
              std::vector<uint8_t>(image.begin() + 256, image.end()));
}
