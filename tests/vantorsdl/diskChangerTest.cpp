// The disk changes of the window program without a window: where a dropped file goes, the
// images F3 goes through, F4, and the drives' title.
#include <gtest/gtest.h>

#include <functional>

#include "floppy/cardDisk2.h"
#include "floppy/fileNib.h"
#include "floppy/floppyStartup.h"
#include "harness/testUtil.h"
#include "storage/cardHardDisk.h"
#include "system/mainApple.h"
#include "vantorsdl/sdlDisks.h"

using testutil::tempFolder;

namespace {

// A ][+ from the embedded ROMs with a Disk II in slot 6 and, when asked, a hard disk in 7.
std::unique_ptr<Apple2> machineWith(const std::string& disk, const std::string& hardDisk) {
    std::vector<std::string> args = {"-model",        "2plus", "-memoryExpSlot",        "-1",
                                     "-fastChipSlot", "-1",    "-thunderClockCardSlot", "-1",
                                     "-disk",         disk};
    if (!hardDisk.empty()) {
        args.push_back("-hd");
        args.push_back(hardDisk);
    }
    return MainApple(args);
}

std::vector<uint8_t> blocks(size_t count) {
    return std::vector<uint8_t>(count * 512, 0x5A);
}

struct dropCase {
    const char* name;
    const char* file;  // made in the test folder
    size_t size;
    bool shift;
    bool withHardDisk;
    const char* drive1;  // file names afterwards
    const char* drive2;
    const char* hardDisk;  // "" when the machine has none
    bool changed;
    const char* message;  // on standard error
};

class Drop : public testing::TestWithParam<dropCase> {};

}  // namespace

TEST_P(Drop, GoesWhereItBelongs) {
    const dropCase& c = GetParam();
    tempFolder dir;
    std::string boot = dir.write("boot.dsk", std::vector<uint8_t>(dskImageSize, 0));
    std::string hd = c.withHardDisk ? dir.write("hard.hdv", blocks(1600)) : "";
    auto a = machineWith(boot, hd);
    ASSERT_TRUE(a);
    // Size 0: no such file.
    std::string file =
        c.size ? dir.write(c.file, std::vector<uint8_t>(c.size, 0)) : dir.file(c.file);

    testing::internal::CaptureStderr();
    diskChangeResult r = changeDisk(*a, c.shift ? diskAction::dropShift : diskAction::drop, file);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(r.changed, c.changed);
    if (std::string(c.message).empty()) {
        EXPECT_EQ(err, "");
        EXPECT_EQ(r.error, "");
    } else {
        std::string message = c.message;
        if (size_t at = message.find('@'); at != std::string::npos)
            message.replace(at, 1, dir.prefix());
        EXPECT_NE(err.find(message), std::string::npos) << err;
        // The window shows the message in its title.
        EXPECT_EQ(err, r.error + "\n");
        EXPECT_EQ(changeTitle("Apple //e", r), "vt-Apple //e - " + r.error);
    }
    if (c.changed) {
        EXPECT_EQ(changeTitle("Apple //e", r), diskTitle("Apple //e", r.images));
    }
    EXPECT_EQ(r.images.drive1, std::optional<std::string>(c.drive1));
    EXPECT_EQ(r.images.drive2, std::optional<std::string>(c.drive2));
    if (c.withHardDisk) {
        EXPECT_EQ(r.images.hardDisk, std::optional<std::string>(c.hardDisk));
    } else {
        EXPECT_FALSE(r.images.hardDisk);
    }
    cardDisk2* d = findDisk2(*a);
    EXPECT_EQ(imageFileName(d->drive[0].imagePath),
              c.drive1 == std::string("empty") ? "" : c.drive1);
}

INSTANTIATE_TEST_SUITE_P(
    Files, Drop,
    testing::Values(dropCase{"DskToDrive1", "game.dsk", dskImageSize, false, true, "game.dsk",
                             "empty", "hard.hdv", true, ""},
                    dropCase{"ShiftToDrive2", "game.dsk", dskImageSize, true, true, "boot.dsk",
                             "game.dsk", "hard.hdv", true, ""},
                    dropCase{"FloppySizedPoIsAFloppy", "side.po", dskImageSize, false, true,
                             "side.po", "empty", "hard.hdv", true, ""},
                    dropCase{"NibToDrive1", "copy.nib", nibImageSize, false, false, "copy.nib",
                             "empty", "", true, ""},
                    dropCase{"BlockImageToTheHardDisk", "big.hdv", 1600 * 512, false, true,
                             "boot.dsk", "empty", "big.hdv", true, ""},
                    dropCase{"BlockImageWithShiftToo", "big.po", 800 * 512, true, true, "boot.dsk",
                             "empty", "big.po", true, ""},
                    dropCase{"BlockImageWithoutHardDisk", "big.hdv", 1600 * 512, false, false,
                             "boot.dsk", "empty", "", false,
                             "Diskette format not supported: @big.hdv is 819200 bytes, starting 00 "
                             "00 00 00 00 00 00 00; a floppy image is a DSK, DO or PO of 143360 "
                             "bytes, a NIB of 232960 bytes or a WOZ file (WOZ1 or WOZ2 header)\n"},
                    dropCase{"OddFileWithHardDisk", "odd.bin", 1000, false, true, "boot.dsk",
                             "empty", "hard.hdv", false, "File size is invalid: "},
                    dropCase{"MissingFile", "gone.dsk", 0, false, false, "boot.dsk", "empty", "",
                             false, "gone.dsk"}),
    [](const testing::TestParamInfo<dropCase>& i) { return std::string(i.param.name); });

TEST(DiskChanger, F3GoesThroughTheCommandLineAndDroppedImagesAndF4Ejects) {
    tempFolder dir;
    std::string one = dir.write("one.dsk", std::vector<uint8_t>(dskImageSize, 1));
    std::string two = dir.write("two.dsk", std::vector<uint8_t>(dskImageSize, 2));
    std::string three = dir.write("three.dsk", std::vector<uint8_t>(dskImageSize, 3));
    auto a = MainApple({"-model", "2plus", "-disk", one, "-diskb", two});
    ASSERT_TRUE(a);
    diskChanger disks(a.get());
    EXPECT_EQ(disks.cycle.images(), (std::vector<std::string>{one, two}));
    cardDisk2* d = findDisk2(*a);
    // The machine is not running: its tasks run when the test says.
    auto step = [&](const std::function<void()> key) {
        key();
        a->runPendingTasks();
        auto results = disks.takeResults();
        EXPECT_EQ(results.size(), 1u);
        return imageFileName(d->drive[0].imagePath);
    };
    EXPECT_EQ(step([&] { disks.nextDisk(); }), "two.dsk");
    EXPECT_EQ(step([&] { disks.nextDisk(); }), "one.dsk");
    EXPECT_EQ(step([&] { disks.drop(three, false); }), "three.dsk");
    EXPECT_EQ(disks.cycle.images(), (std::vector<std::string>{one, two, three}));
    EXPECT_EQ(step([&] { disks.nextDisk(); }), "one.dsk");
    EXPECT_EQ(step([&] { disks.ejectDisk1(); }), "");
    EXPECT_EQ(d->drive[0].disk, nullptr);
    EXPECT_EQ(step([&] { disks.nextDisk(); }), "two.dsk");
    // Dropped into drive 2: in the list, drive 1 untouched.
    std::string four = dir.write("four.dsk", std::vector<uint8_t>(dskImageSize, 4));
    EXPECT_EQ(step([&] { disks.drop(four, true); }), "two.dsk");
    EXPECT_EQ(imageFileName(d->drive[1].imagePath), "four.dsk");
    EXPECT_EQ(step([&] { disks.nextDisk(); }), "three.dsk");
    EXPECT_EQ(step([&] { disks.nextDisk(); }), "four.dsk");
    // A bad drop joins nothing.
    std::string bad = dir.write("bad.dsk", std::vector<uint8_t>(10, 0));
    testing::internal::CaptureStderr();
    EXPECT_EQ(step([&] { disks.drop(bad, false); }), "four.dsk");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Diskette format not supported: " + bad +
                  " is 10 bytes, starting 00 00 00 00 00 00 00 00; a floppy image is a DSK, DO or "
                  "PO of 143360 bytes, a NIB of 232960 bytes or a WOZ file (WOZ1 or WOZ2 "
                  "header)\n");
    EXPECT_EQ(disks.cycle.images().size(), 4u);
}

TEST(DiskChanger, F3WithNoImagesDoesNothing) {
    auto a = MainApple({"-model", "2plus", "-disk", ""});
    ASSERT_TRUE(a);
    diskChanger disks(a.get());
    EXPECT_TRUE(disks.cycle.images().empty());
    disks.nextDisk();
    a->runPendingTasks();
    EXPECT_TRUE(disks.takeResults().empty());
}

TEST(DiskChanger, ChangesOnAMachineWithoutDiskIIAreRefused) {
    auto a = MainApple({"-model", "2plus", "-disk2Slot", "-1"});
    ASSERT_TRUE(a);
    diskChanger disks(a.get());
    testing::internal::CaptureStderr();
    disks.ejectDisk1();
    a->runPendingTasks();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "No Disk II card in the machine\n");
    auto r = disks.takeResults();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_FALSE(r[0].changed);
    EXPECT_EQ(diskTitle(a->Name, r[0].images), "vt-Apple ][+");
    EXPECT_EQ(changeTitle(a->Name, r[0]), "vt-Apple ][+ - No Disk II card in the machine");
}

struct titleCase {
    driveImages images;
    const char* title;
};

class DrivesTitle : public testing::TestWithParam<titleCase> {};

TEST_P(DrivesTitle, NamesEachDriveOfTheMachine) {
    EXPECT_EQ(diskTitle("Apple //e", GetParam().images), GetParam().title);
}

INSTANTIATE_TEST_SUITE_P(
    Drives, DrivesTitle,
    testing::Values(
        titleCase{{"a.dsk", "empty", std::nullopt}, "vt-Apple //e - D1: a.dsk - D2: empty"},
        titleCase{{"a.dsk", "b.woz", "c.po"}, "vt-Apple //e - D1: a.dsk - D2: b.woz - HD: c.po"},
        titleCase{{std::nullopt, std::nullopt, "c.po"}, "vt-Apple //e - HD: c.po"}));

TEST(ImageFileName, IsTheLastPartOfThePath) {
    EXPECT_EQ(imageFileName("/a/b/game.dsk"), "game.dsk");
    EXPECT_EQ(imageFileName("<internal>/dos33.dsk"), "dos33.dsk");
    EXPECT_EQ(imageFileName("game.dsk"), "game.dsk");
    EXPECT_EQ(imageFileName("https://host/x/y.woz"), "y.woz");
}
