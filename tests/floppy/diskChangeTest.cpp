// Changing the disk in a drive while the machine runs: a bad image leaves the drive as it
// was, the old disk is written back before the new one goes in, and an ejected image lets
// go of its file and its lock.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "common/errors.h"
#include "floppy/cardDisk2.h"
#include "floppy/fileNib.h"
#include "floppy/fileWoz.h"
#include "floppy/floppyStartup.h"
#include "machine/apple2.h"
#include "tests/floppy/floppyTestUtil.h"
#include "tests/floppy/wozBuilder.h"

using namespace floppytest;

namespace {

// Whether another process could take the image's write lock now.
bool lockIsFree(const std::string& path) {
    pid_t pid = fork();
    if (pid == 0) {
        int fd = open(path.c_str(), O_RDWR);
        _exit(fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0 ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

diskette16sectorWritable* writable(cardDisk2Drive& d) {
    return dynamic_cast<diskette16sectorWritable*>(d.disk.get());
}

class DriveWithDisk : public testing::Test {
  protected:
    void SetUp() override {
        first = dir.write("first.dsk", randomBytes(dskImageSize, 1));
        second = dir.write("second.dsk", randomBytes(dskImageSize, 2));
        insertDisketteImage(card, 0, first);
    }
    tempFolder dir;
    cardDisk2 card;
    std::string first, second;
};

}  // namespace

TEST_F(DriveWithDisk, StartUpAndChangeRecordTheImageName) {
    EXPECT_EQ(card.drive[0].imagePath, first);
    EXPECT_TRUE(card.drive[1].imagePath.empty());
    insertDisketteImage(card, 1, second);
    EXPECT_EQ(card.drive[1].imagePath, second);
    ejectDiskette(card, 0);
    EXPECT_EQ(card.drive[0].disk, nullptr);
    EXPECT_TRUE(card.drive[0].imagePath.empty());
    EXPECT_EQ(card.drive[1].imagePath, second);
}

TEST_F(DriveWithDisk, OldDiskIsWrittenBackBeforeTheChange) {
    writeSector0(*writable(card.drive[0]), 5, 0x55);
    EXPECT_NE(readFile(first)[5 * 4096], 0x55);  // still in memory
    insertDisketteImage(card, 0, second);
    auto saved = readFile(first);
    EXPECT_EQ(saved[5 * 4096], 0x55);
    EXPECT_EQ(saved[5 * 4096 + 255], 0x55);
    EXPECT_EQ(card.drive[0].imagePath, second);
}

TEST_F(DriveWithDisk, EjectWritesBackAndReleasesTheLock) {
    EXPECT_FALSE(lockIsFree(first));
    writeSector0(*writable(card.drive[0]), 9, 0x99);
    ejectDiskette(card, 0);
    EXPECT_EQ(readFile(first)[9 * 4096], 0x99);
    EXPECT_TRUE(lockIsFree(first));
    ejectDiskette(card, 0);  // an empty drive stays empty
    EXPECT_EQ(card.drive[0].disk, nullptr);
}

TEST_F(DriveWithDisk, ChangedImageReleasesItsLockAndTheNewOneTakesIt) {
    insertDisketteImage(card, 0, second);
    EXPECT_TRUE(lockIsFree(first));
    EXPECT_FALSE(lockIsFree(second));
}

// The same image again: the new medium reads what the old one wrote and keeps the lock
// that the old one let go.
TEST_F(DriveWithDisk, SameImageAgainReadsWhatWasWrittenAndStaysWritable) {
    writeSector0(*writable(card.drive[0]), 2, 0x22);
    testing::internal::CaptureStderr();
    insertDisketteImage(card, 0, first);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    auto* d = writable(card.drive[0]);
    ASSERT_NE(d, nullptr);
    EXPECT_GE(d->nib->fd, 0);
    EXPECT_FALSE(d->nib->lockedByAnother);
    EXPECT_EQ(nibDecodeTrack(d->nib->trackSpan(2), *d->nib->logicalOrder).data[0], 0x22);
}

// One image in both drives: the second finds it locked, as with a second program, and is
// write-protected; the load says where the lock is.
TEST_F(DriveWithDisk, SameImageInTheOtherDriveIsWriteProtected) {
    testing::internal::CaptureStderr();
    insertDisketteImage(card, 1, first);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              first + " is already in another drive: the disk is write-protected\n");
    EXPECT_TRUE(writable(card.drive[1])->nib->lockedByAnother);
    EXPECT_TRUE(card.drive[1].disk->writeProtected());
    EXPECT_FALSE(card.drive[0].disk->writeProtected());
    EXPECT_GE(writable(card.drive[0])->nib->fd, 0);
}

// A track that cannot be saved would be lost with the disk: the disk stays in until the
// save succeeds.
TEST_F(DriveWithDisk, DiskWhoseWriteBackFailsStaysInTheDrive) {
    std::shared_ptr<diskette> before = card.drive[0].disk;
    writeSector0(*writable(card.drive[0]), 6, 0x66);
    ASSERT_EQ(truncate(first.c_str(), 1000), 0);
    const std::string stays = first + " can't be written back: it stays in drive 1";
    for (auto change : {std::function<void()>([&] { insertDisketteImage(card, 0, second); }),
                        std::function<void()>([&] { ejectDiskette(card, 0); })}) {
        testing::internal::CaptureStderr();
        try {
            change();
            ADD_FAILURE() << "changed";
        } catch (const startupError& e) {
            EXPECT_EQ(std::string(e.what()), stays);
        }
        EXPECT_NE(testing::internal::GetCapturedStderr().find("truncated to 1000 bytes"),
                  std::string::npos);
        EXPECT_EQ(card.drive[0].disk, before);
        EXPECT_EQ(card.drive[0].imagePath, first);
    }
    // Room again: the track goes in with the change.
    ASSERT_EQ(truncate(first.c_str(), dskImageSize), 0);
    testing::internal::CaptureStderr();
    ejectDiskette(card, 0);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(card.drive[0].disk, nullptr);
    EXPECT_EQ(readFile(first)[6 * 4096], 0x66);
}

TEST_F(DriveWithDisk, MotorRunningOverAChangeSavesTheOldTrackAndSpinsTheNewDisk) {
    card.setMotor(true, 0);
    writeSector0(*writable(card.drive[0]), 7, 0x77);
    insertDisketteImage(card, 0, second);
    EXPECT_EQ(readFile(first)[7 * 4096], 0x77);
    EXPECT_TRUE(card.drive[0].power);  // the drive's motor, not the disk's
    card.setMotor(false, 0);
    EXPECT_FALSE(card.drive[0].power);
}

TEST_F(DriveWithDisk, WozDiskChangedInLateStartsTurningThen) {
    wozSpec spec;
    bitStream bits;
    for (int i = 0; i < 100; i++) appendByte(bits, 0xFF, 10);
    spec.tracks = {bits};
    spec.tmap[0] = 0;
    std::string woz = dir.write("game.woz", buildWoz(spec));
    insertDisketteImage(card, 0, woz);
    auto* d = dynamic_cast<disketteWoz*>(card.drive[0].disk.get());
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->cycle, 0u);  // no machine: cycle 0
    card.drive[0].disk->insertedAt(4'000'000'000ull);
    EXPECT_EQ(d->cycle, 4'000'000'000ull);
    d->read(0, 4'000'000'040ull);
    EXPECT_EQ(d->position, 10u);  // ten cells, not a billion
}

namespace {

struct badChange {
    const char* name;
    std::function<std::string(const tempFolder&)> make;  // the file's path
    std::string message;                                 // empty: the system's own text
};

class BadChange : public testing::TestWithParam<badChange> {};

}  // namespace

TEST_P(BadChange, GivesTheStartUpMessageAndLeavesTheDriveAsItWas) {
    tempFolder dir;
    std::string good = dir.write("good.dsk", randomBytes(dskImageSize, 3));
    cardDisk2 card;
    insertDisketteImage(card, 0, good);
    std::shared_ptr<diskette> before = card.drive[0].disk;
    writeSector0(*writable(card.drive[0]), 4, 0x44);

    std::string path = GetParam().make(dir);
    std::string startUp;
    try {
        loadDiskette(path);
    } catch (const startupError& e) {
        startUp = e.what();
    }
    ASSERT_FALSE(startUp.empty()) << "the start-up takes it";
    if (!GetParam().message.empty()) {
        std::string message = GetParam().message;
        if (size_t at = message.find('@'); at != std::string::npos)
            message.replace(at, 1, dir.prefix());
        EXPECT_EQ(startUp, message);
    }

    try {
        insertDisketteImage(card, 0, path);
        ADD_FAILURE() << "no error";
    } catch (const startupError& e) {
        EXPECT_EQ(std::string(e.what()), startUp);
    }
    EXPECT_EQ(card.drive[0].disk, before);
    EXPECT_EQ(card.drive[0].imagePath, good);
    EXPECT_FALSE(lockIsFree(good));
    // Written back all the same: the change began with it.
    EXPECT_EQ(readFile(good)[4 * 4096], 0x44);
}

INSTANTIATE_TEST_SUITE_P(
    Images, BadChange,
    testing::Values(
        badChange{"OneByteTooMany",
                  [](const tempFolder& d) { return d.pattern("big.dsk", dskImageSize + 1); },
                  "Diskette format not supported: @big.dsk is 143361 bytes, starting 00 01 02 03 "
                  "04 05 06 07; a floppy image is a DSK, DO or PO of 143360 bytes, a NIB of "
                  "232960 bytes or a WOZ file (WOZ1 or WOZ2 header)"},
        badChange{"Empty", [](const tempFolder& d) { return d.write("empty.dsk", {}); },
                  "Diskette format not supported: @empty.dsk is 0 bytes; a floppy image is a DSK, "
                  "DO or PO of 143360 bytes, a NIB of 232960 bytes or a WOZ file (WOZ1 or WOZ2 "
                  "header)"},
        badChange{"Missing", [](const tempFolder& d) { return d.file("missing.dsk"); }, ""},
        badChange{"Folder", [](const tempFolder& d) { return d.prefix(); }, ""},
        badChange{"ThreeAndAHalfInchWoz",
                  [](const tempFolder& d) {
                      wozSpec s;
                      s.diskType = 2;
                      s.tracks = {bitStream(64, 1)};
                      s.tmap[0] = 0;
                      return d.write("big.woz", buildWoz(s));
                  },
                  "Only 5.25 disks are supported"},
        badChange{"ThirteenSectorWoz",
                  [](const tempFolder& d) {
                      wozSpec s;
                      s.bootSectorFormat = 2;
                      s.tracks = {bitStream(64, 1)};
                      s.tmap[0] = 0;
                      return d.write("old.woz", buildWoz(s));
                  },
                  "Woz 13 sector disks are not supported"},
        badChange{"WozWithoutTracks",
                  [](const tempFolder& d) {
                      wozSpec s;
                      s.withTrks = false;
                      return d.write("notrks.woz", buildWoz(s));
                  },
                  "Chunk TRKS missing from WOZ file"}),
    [](const testing::TestParamInfo<badChange>& i) { return i.param.name; });

TEST(DiskChange, FindsTheDiskIICard) {
    Apple2 a;
    EXPECT_EQ(findDisk2(a), nullptr);
    auto c = std::make_shared<cardDisk2>();
    a.insertCard(c, 6);
    EXPECT_EQ(findDisk2(a), c.get());
}
