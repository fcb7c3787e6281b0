// Write-back of sector images when things go wrong: one writer per image (the lock), saves
// that fail because the disk is full or the file was deleted, replaced or truncated, and
// what the end of a run does with the tracks that still cannot be saved.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <thread>

#include "floppy/cardDisk2.h"
#include "floppy/fileNib.h"
#include "floppy/floppyStartup.h"
#include "machine/apple2.h"
#include "tests/floppy/floppyTestUtil.h"

using namespace floppytest;

namespace {

std::shared_ptr<diskette16sectorWritable> loadWritable(const std::string& path) {
    return std::dynamic_pointer_cast<diskette16sectorWritable>(loadDiskette(path));
}

std::string lockedReason(bool here) {
    return here ? "already in another drive" : "in use by another program";
}

// The lock held by this process (another drive) or by another program.
std::string lockedLine(const std::string& path, bool here) {
    return path + " is " + lockedReason(here) + ": the disk is write-protected\n";
}

std::string failureLine(int track, const std::string& path, const std::string& reason) {
    return "Track " + std::to_string(track) + " can't be written to " + path + ": " + reason +
           "; kept in memory, the disk is now write-protected\n";
}

class ImageFile : public testing::Test {
  protected:
    void SetUp() override {
        image = randomBytes(dskImageSize, 23);
        path = dir.file("disk.dsk");
        writeFile(path, image);
    }
    tempFolder dir;
    std::string path;
    std::vector<uint8_t> image;
};

// Two machines of one process: the second finds the image locked, and its drive tells the
// program that the disk is write-protected.
TEST_F(ImageFile, SecondMediumOfTheSameImageIsWriteProtected) {
    auto first = loadWritable(path);
    ASSERT_NE(first, nullptr);
    EXPECT_GE(first->nib->fd, 0);
    testing::internal::CaptureStderr();
    auto second = loadWritable(path);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), lockedLine(path, true));
    ASSERT_NE(second, nullptr);
    EXPECT_TRUE(second->nib->lockedByAnother);
    EXPECT_TRUE(second->writeProtected());
    EXPECT_FALSE(first->writeProtected());

    // A program that writes all the same keeps its track pending, not in the file.
    writeSector0(*second, 3, 0x33);
    testing::internal::CaptureStderr();
    second->powerOff(0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), failureLine(3, path, lockedReason(true)));
    EXPECT_TRUE(second->hasUnsavedChanges());
    EXPECT_EQ(nibDecodeTrack(second->nib->trackSpan(3), dos33SectorsLogicalOrder).data[0], 0x33);

    writeSector0(*first, 4, 0x44);
    first->powerOff(0);
    auto now = readFile(path);
    EXPECT_EQ(now[4 * 4096], 0x44);
    EXPECT_EQ(now[3 * 4096], image[3 * 4096]);  // nothing of the second

    // Once the first is gone, the image can be opened for writing again.
    first.reset();
    testing::internal::CaptureStderr();
    second.reset();
    testing::internal::GetCapturedStderr();
    auto third = loadWritable(path);
    EXPECT_FALSE(third->nib->lockedByAnother);
    EXPECT_GE(third->nib->fd, 0);
}

// Forks a child that runs `child` and returns its exit status.
int inChild(const std::function<int()>& child) {
    pid_t pid = fork();
    if (pid == 0) _exit(child());
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(ImageFile, AnotherProcessCannotTakeTheLockWhileAMachineHoldsIt) {
    auto medium = loadWritable(path);
    ASSERT_GE(medium->nib->fd, 0);
    auto tryLock = [&] {
        int fd = open(path.c_str(), O_RDWR);
        return flock(fd, LOCK_EX | LOCK_NB) == 0 ? 0 : (errno == EWOULDBLOCK ? 1 : 2);
    };
    EXPECT_EQ(inChild(tryLock), 1);
    medium.reset();
    EXPECT_EQ(inChild(tryLock), 0);
}

TEST_F(ImageFile, ImageLockedByAnotherProcessOpensReadOnly) {
    int ready[2], done[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(done), 0);
    pid_t pid = fork();
    if (pid == 0) {
        int fd = open(path.c_str(), O_RDWR);
        char c = flock(fd, LOCK_EX) == 0 ? 'L' : 'E';
        (void)!write(ready[1], &c, 1);
        (void)!read(done[0], &c, 1);  // hold the lock until told
        _exit(0);
    }
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    ASSERT_EQ(c, 'L');
    testing::internal::CaptureStderr();
    auto medium = loadWritable(path);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), lockedLine(path, false));
    EXPECT_TRUE(medium->nib->lockedByAnother);
    EXPECT_TRUE(medium->writeProtected());
    (void)!write(done[1], "x", 1);
    waitpid(pid, nullptr, 0);
    for (int fd : {ready[0], ready[1], done[0], done[1]}) close(fd);

    // The other program has let go, but what it wrote in the meantime is not ours to
    // overwrite: the disk stays write-protected.
    writeSector0(*medium, 1, 0x11);
    testing::internal::CaptureStderr();
    medium->flush();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), failureLine(1, path, lockedReason(false)));
    EXPECT_TRUE(medium->writeProtected());
    EXPECT_EQ(readFile(path), image);
    medium->takeUnsavedChanges();
}

struct failureCase {
    const char* name;
    // Spoils the image file at `path` (a sibling file may be made in `dir`).
    std::function<void(const std::string& path, const std::string& dir)> spoil;
    const char* reason;
    // What the name holds afterwards, which the failed saves must leave alone.
    std::function<void(const std::string& path, const std::vector<uint8_t>& image)> check;
};

class SaveFailure : public ImageFile, public testing::WithParamInterface<failureCase> {};

TEST_P(SaveFailure, IsReportedKeptInMemoryRetriedAndWriteProtects) {
    auto d = loadWritable(path);
    ASSERT_NE(d, nullptr);
    EXPECT_FALSE(d->writeProtected());
    GetParam().spoil(path, dir.path);

    writeSector0(*d, 5, 0x55);
    testing::internal::CaptureStderr();
    d->powerOff(0);
    const std::string line = failureLine(5, path, GetParam().reason);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), line);
    EXPECT_TRUE(d->writeProtected());
    EXPECT_TRUE(d->nib->supportsWrite);
    // The emulated program still reads what it wrote.
    EXPECT_EQ(nibDecodeTrack(d->nib->trackSpan(5), dos33SectorsLogicalOrder).data[0], 0x55);

    // Tried again at the next commit (a write on another track) and at stop.
    writeSector0(*d, 6, 0x66);
    testing::internal::CaptureStderr();
    d->write(4 * 7, 0xFF, 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              line + failureLine(6, path, GetParam().reason));
    testing::internal::CaptureStderr();
    d->flush();
    EXPECT_EQ(
        testing::internal::GetCapturedStderr(),
        line + failureLine(6, path, GetParam().reason) + failureLine(7, path, GetParam().reason));
    EXPECT_TRUE(d->writeProtected());
    GetParam().check(path, image);
    testing::internal::CaptureStderr();
    d.reset();
    testing::internal::GetCapturedStderr();
}

void writeOther(const std::string& at) {
    writeFile(at, std::vector<uint8_t>(dskImageSize, 0xEE));
}

void checkOther(const std::string& path, const std::vector<uint8_t>&) {
    EXPECT_EQ(readFile(path), std::vector<uint8_t>(dskImageSize, 0xEE));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SaveFailure,
    testing::Values(
        failureCase{"Deleted", [](const std::string& p, const std::string&) { unlink(p.c_str()); },
                    "the file is gone",
                    [](const std::string& p, const std::vector<uint8_t>&) {
                        EXPECT_FALSE(std::filesystem::exists(p));
                    }},
        // Another disk's file renamed over the name must not receive our tracks.
        failureCase{"RenamedOver",
                    [](const std::string& p, const std::string& d) {
                        writeOther(d + "/other.dsk");
                        rename((d + "/other.dsk").c_str(), p.c_str());
                    },
                    "the file was replaced", checkOther},
        failureCase{"WrittenAnew",
                    [](const std::string& p, const std::string&) {
                        unlink(p.c_str());
                        writeOther(p);
                    },
                    "the file was replaced", checkOther},
        failureCase{"Truncated",
                    [](const std::string& p, const std::string&) { truncate(p.c_str(), 1000); },
                    "the file was truncated to 1000 bytes",
                    [](const std::string& p, const std::vector<uint8_t>& image) {
                        EXPECT_EQ(readFile(p),
                                  std::vector<uint8_t>(image.begin(), image.begin() + 1000));
                    }},
        failureCase{"Emptied",
                    [](const std::string& p, const std::string&) { truncate(p.c_str(), 0); },
                    "the file was truncated to 0 bytes",
                    [](const std::string& p, const std::vector<uint8_t>&) {
                        EXPECT_TRUE(readFile(p).empty());
                    }}),
    [](const testing::TestParamInfo<failureCase>& info) { return info.param.name; });

// The disk fills up: the tracks stay pending, and once there is room again the next save
// writes them all; nothing the program wrote is lost.
TEST_F(ImageFile, FullDiskFailsWithItsReasonAndRetriesUntilThereIsRoom) {
    auto d = loadWritable(path);
    ASSERT_NE(d, nullptr);
    {
        fileSizeLimit full(5 * dskBytesPerTrack);  // tracks 0 to 4 fit
        writeSector0(*d, 4, 0x44);
        d->powerOff(0);
        EXPECT_FALSE(d->writeProtected());
        writeSector0(*d, 9, 0x99);
        testing::internal::CaptureStderr();
        d->powerOff(0);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), failureLine(9, path, "File too large"));
        EXPECT_TRUE(d->writeProtected());
        testing::internal::CaptureStderr();
        d->flush();
        EXPECT_EQ(testing::internal::GetCapturedStderr(), failureLine(9, path, "File too large"));
    }
    EXPECT_EQ(readFile(path)[9 * 4096], image[9 * 4096]);
    testing::internal::CaptureStderr();
    d->flush();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(d->nib->unsaved.none());
    auto now = readFile(path);
    EXPECT_EQ(now[4 * 4096], 0x44);
    EXPECT_EQ(now[9 * 4096], 0x99);
    EXPECT_EQ(now[9 * 4096 + 256], image[9 * 4096 + 256]);
    // The disk stays write-protected for the emulated program until it is restarted.
    EXPECT_TRUE(d->writeProtected());
}

// Saves go to the file opened at load, one positioned write per track; the rest of the file
// is left as it was and the file does not grow.
TEST_F(ImageFile, SaveWritesOnlyTheTrackIntoTheOpenFile) {
    auto d = loadWritable(path);
    writeSector0(*d, 34, 0x34);
    d->flush();
    auto now = readFile(path);
    ASSERT_EQ(now.size(), image.size());
    EXPECT_EQ(now[34 * 4096], 0x34);
    EXPECT_TRUE(std::equal(image.begin(), image.begin() + 34 * 4096, now.begin()));
    EXPECT_TRUE(d->nib->unsynced.none());  // synced at flush
}

}  // namespace

namespace {

// The end of a run: a machine with the image in drive 1 of a Disk II card.
class AtExit : public ImageFile {
  protected:
    void SetUp() override {
        ImageFile::SetUp();
        machine.insertCard(card, 6);
        insertDisketteImage(*card, 0, path);
    }
    diskette16sectorWritable& medium() {
        return *dynamic_cast<diskette16sectorWritable*>(card->drive[0].disk.get());
    }
    // The image as the program wrote it: sector 0 of track t filled with `fill`.
    std::vector<uint8_t> written(int t, uint8_t fill) const {
        std::vector<uint8_t> w = image;
        std::fill(w.begin() + t * dskBytesPerTrack, w.begin() + t * dskBytesPerTrack + 256, fill);
        return w;
    }
    std::string beside(int n) const { return path + ".unsaved-" + std::to_string(n); }
    // Saves at exit, with quick retries; the messages on stderr.
    bool saveAtExit(std::string& errors, int attempts = 3, std::chrono::milliseconds pause = {}) {
        testing::internal::CaptureStderr();
        bool saved = saveDisksAtExit(machine, attempts, pause);
        errors = testing::internal::GetCapturedStderr();
        return saved;
    }

    Apple2 machine;
    std::shared_ptr<cardDisk2> card = std::make_shared<cardDisk2>();
};

TEST_F(AtExit, SavedTracksLeaveNothingBeside) {
    writeSector0(medium(), 5, 0x55);
    std::string errors;
    EXPECT_TRUE(saveAtExit(errors));
    EXPECT_EQ(errors, "");
    EXPECT_EQ(readFile(path), written(5, 0x55));
    EXPECT_FALSE(std::filesystem::exists(beside(1)));
}

struct unsavedCase {
    const char* name;
    std::function<void(const std::string& path)> spoil;
    const char* reason;
    int copiesBefore;  // NAME.unsaved-1 ... -N that exist already
};

class UnsavedAtExit : public AtExit, public testing::WithParamInterface<unsavedCase> {};

// Tried again quietly, then said in one line with the image and the track, and the whole
// disk with the change goes into a new file beside the image; no earlier copy is
// overwritten.
TEST_P(UnsavedAtExit, IsReportedAndKeptBesideTheImage) {
    const unsavedCase& c = GetParam();
    const std::vector<uint8_t> earlier(100, 0xEE);
    for (int n = 1; n <= c.copiesBefore; n++) writeFile(beside(n), earlier);
    c.spoil(path);
    writeSector0(medium(), 5, 0x55);

    std::string errors;
    EXPECT_FALSE(saveAtExit(errors));
    const std::string copy = beside(c.copiesBefore + 1);
    EXPECT_EQ(errors, "Track 5 of " + path + " was not saved (" + c.reason +
                          "): the whole disk with it is in " + copy + "\n");
    EXPECT_EQ(readFile(copy), written(5, 0x55));
    for (int n = 1; n <= c.copiesBefore; n++) EXPECT_EQ(readFile(beside(n)), earlier);
    EXPECT_FALSE(medium().hasUnsavedChanges());  // handed over: nothing more is tried
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnsavedAtExit,
    testing::Values(unsavedCase{"FileGone", [](const std::string& p) { unlink(p.c_str()); },
                                "the file is gone", 0},
                    unsavedCase{"Truncated",
                                [](const std::string& p) { truncate(p.c_str(), 1000); },
                                "the file was truncated to 1000 bytes", 0},
                    unsavedCase{"EarlierCopiesKept",
                                [](const std::string& p) { unlink(p.c_str()); }, "the file is gone",
                                2}),
    [](const testing::TestParamInfo<unsavedCase>& info) { return info.param.name; });

// A full disk takes no copy either: the exit says that the tracks are lost, and leaves no
// partial copy behind.
TEST_F(AtExit, FullDiskSaysTheTracksAreLost) {
    std::string errors;
    {
        fileSizeLimit full(5 * dskBytesPerTrack);
        testing::internal::CaptureStderr();
        writeSector0(medium(), 9, 0x99);
        writeSector0(medium(), 12, 0xCC);  // saves track 9, which fails
        testing::internal::GetCapturedStderr();
        EXPECT_FALSE(saveAtExit(errors));
    }
    EXPECT_EQ(errors, "Tracks 9 and 12 of " + path +
                          " were not saved (File too large), nor could the disk be written "
                          "beside it (" +
                          beside(1) + ": File too large): they are lost\n");
    EXPECT_FALSE(std::filesystem::exists(beside(1)));
    EXPECT_EQ(readFile(path), image);
}

// Room comes back while the exit retries: the tracks reach the image after all.
TEST_F(AtExit, KeepsTryingUntilThereIsRoom) {
    writeSector0(medium(), 9, 0x99);
    std::string errors;
    {
        fileSizeLimit full(5 * dskBytesPerTrack);
        std::thread room([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            rlimit none{RLIM_INFINITY, RLIM_INFINITY};
            getrlimit(RLIMIT_FSIZE, &none);
            none.rlim_cur = none.rlim_max;
            setrlimit(RLIMIT_FSIZE, &none);
        });
        EXPECT_TRUE(saveAtExit(errors, 6, std::chrono::milliseconds(250)));
        room.join();
    }
    EXPECT_EQ(errors, "");
    EXPECT_EQ(readFile(path), written(9, 0x99));
    EXPECT_FALSE(std::filesystem::exists(beside(1)));
}

// A machine state restored over a disk whose tracks could not be saved would drop them:
// the restore is refused, and the disk stays in with its changes.
TEST_F(AtExit, RestoringAStateKeepsADiskWithUnsavedTracks) {
    stateWriter w;
    card->saveState(w);
    writeSector0(medium(), 5, 0x55);
    ASSERT_EQ(truncate(path.c_str(), 1000), 0);
    testing::internal::CaptureStderr();
    machine.flushCards();
    testing::internal::GetCapturedStderr();
    std::shared_ptr<diskette> before = card->drive[0].disk;
    stateReader r(w.out, "card in slot 6");
    try {
        card->loadState(r);
        ADD_FAILURE() << "restored";
    } catch (const stateError& e) {
        EXPECT_EQ(std::string(e.what()), "Cannot restore the state: " + path +
                                             " can't be written back: it stays in drive 1");
    }
    EXPECT_EQ(card->drive[0].disk, before);
    EXPECT_TRUE(before->hasUnsavedChanges());
    medium().takeUnsavedChanges();
}

}  // namespace
