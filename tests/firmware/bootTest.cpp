// Our firmware running on the emulator: the boot disk reaches its menu with our ROMs and
// with the real ones, our Disk II ROM boots the real DOS 3.3 master (sector and WOZ images)
// and ProDOS 2.4.3 (to its program menu on our ROMs too), a machine with no disk falls back
// to the monitor with a message, the monitor's commands work, a boot sector whose data
// checksum fails is reported instead of run, the guest book is written back to the disk
// image, and DOS 3.3 and BASIC.SYSTEM on our ROMs say that they need Applesoft.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "common/errors.h"
#include "firmwareTestUtil.h"
#include "floppy/fileNib.h"
#include "system/mainApple.h"

namespace {

using fwtest::lastRow;
using fwtest::screenText;

const char* menuTitle = "VANTOR DEMONSTRATION DISK";
const char* menuPrompt = "CHOOSE 0-9:";

std::unique_ptr<Apple2> machine(std::vector<std::string> args) {
    args.insert(args.end(), {"-mhz", "0"});
    auto a = MainApple(args);
    if (a) fwtest::powerOn(*a);
    return a;
}

// Runs until the text is on the screen; a stop of the machine fails the test.
bool runTo(Apple2& a, const std::string& text, uint64_t cycles = 40'000'000) {
    try {
        return fwtest::runUntilText(a, cycles, text);
    } catch (const programStop& e) {
        ADD_FAILURE() << "the machine stopped: " << e.what();
        return false;
    }
}

struct modelCase {
    const char* label;
    const char* model;
    const char* banner;
};

class OwnFirmware : public testing::TestWithParam<modelCase> {};

// The default start: our main ROM, character ROM, Disk II ROM and boot disk from the store.
TEST_P(OwnFirmware, BootsTheDiskToTheMenu) {
    auto a = machine({"-model", GetParam().model});
    ASSERT_TRUE(a);
    ASSERT_TRUE(runTo(*a, menuPrompt)) << screenText(*a);
    EXPECT_TRUE(fwtest::screenContains(*a, menuTitle)) << screenText(*a);
    EXPECT_TRUE(fwtest::screenContains(*a, "NOBODY HAS SIGNED YET")) << screenText(*a);
}

// No disk in the drive: the Disk II ROM gives up, the scan finds nothing else and the
// monitor says so and waits at its prompt.
TEST_P(OwnFirmware, NoDiskFallsBackToTheMonitor) {
    auto a = machine({"-model", GetParam().model, "-disk", ""});
    ASSERT_TRUE(a);
    ASSERT_TRUE(runTo(*a, "NO BOOTABLE DISK FOUND")) << screenText(*a);
    EXPECT_TRUE(fwtest::screenContains(*a, "SLOT 6: NO DISK OR DISK READ ERROR")) << screenText(*a);
    EXPECT_TRUE(fwtest::screenContains(*a, GetParam().banner)) << screenText(*a);
    EXPECT_TRUE(fwtest::runUntil(*a, a->cpu->GetCycles() + 2'000'000, [&] {
        return lastRow(*a) == "*";
    })) << screenText(*a);
}

INSTANTIATE_TEST_SUITE_P(Models, OwnFirmware,
                         testing::Values(modelCase{"apple2plus", "2plus", "FOR THE APPLE ][+"},
                                         modelCase{"apple2e", "2e", "FOR THE APPLE IIe"},
                                         modelCase{"apple2enh", "2enh", "FOR THE APPLE //e"},
                                         modelCase{"base64a", "base64a", "FOR THE BASE 64A"}),
                         [](const testing::TestParamInfo<modelCase>& info) {
                             return std::string(info.param.label);
                         });

// Our boot disk as a NIB image, every track encoded as the emulator encodes a sector image.
// With `corrupt`, one disk byte in the main values of physical sector 0 of track 0 is
// replaced by another valid disk byte: the sector still decodes, but its data checksum
// fails (every value from there on, the checksum's included, is off by the same bits).
std::vector<uint8_t> bootDiskNib(bool corrupt) {
    std::vector<uint8_t> dsk = fwtest::readFile(fwtest::romdump("dos33.dsk"));
    std::vector<uint8_t> nib;
    if (dsk.size() != size_t(dskImageSize)) return nib;
    std::span<const uint8_t> image(dsk);
    for (int t = 0; t < nibTracks; t++) {
        auto enc = nibEncodeTrack(image.subspan(size_t(t) * dskBytesPerTrack, dskBytesPerTrack),
                                  defaultVolume, uint8_t(t), dos33SectorsLogicalOrder);
        nib.insert(nib.end(), enc.begin(), enc.end());
    }
    if (corrupt) {
        int data = findProlog(0xAD, nib, 0);  // track 0 starts with physical sector 0
        if (data < 0) return {};
        size_t at = size_t(data) + 86 + 1;  // the second main value: the boot sector's code
        int16_t value = sixAndTwoUntranslateTable[nib[at]];
        if (value < 0) return {};
        nib[at] = sixAndTwoTranslateTable[size_t(value ^ 0x21)];
    }
    return nib;
}

struct checksumCase {
    const char* label;
    bool corrupt;
    const char* shows;
};

class OwnDiskRomChecksum : public testing::TestWithParam<checksumCase> {};

// The intact image boots to the menu (so the image itself is sound); with the bad byte the
// ROM keeps retrying the sector until its poll budget ends and the monitor reports the
// failed boot, instead of jumping into the corrupted sector.
TEST_P(OwnDiskRomChecksum, BadDataChecksumIsReportedNotRun) {
    const checksumCase& c = GetParam();
    std::vector<uint8_t> nib = bootDiskNib(c.corrupt);
    ASSERT_EQ(nib.size(), size_t(nibImageSize));
    fwtest::tempFolder dir;
    std::string disk = dir.write("boot.nib", nib);
    auto a = machine({"-model", "2plus", "-disk", disk});
    ASSERT_TRUE(a);
    ASSERT_TRUE(runTo(*a, c.shows)) << screenText(*a);
    if (c.corrupt) {
        EXPECT_TRUE(fwtest::screenContains(*a, "SLOT 6: NO DISK OR DISK READ ERROR"))
            << screenText(*a);
        EXPECT_FALSE(fwtest::screenContains(*a, menuTitle)) << screenText(*a);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Images, OwnDiskRomChecksum,
    testing::Values(checksumCase{"intact", false, menuPrompt},
                    checksumCase{"badChecksum", true, "NO BOOTABLE DISK FOUND"}),
    [](const testing::TestParamInfo<checksumCase>& info) { return std::string(info.param.label); });

// Every demonstration of the menu runs and comes back to the menu, on the ][+ (where the
// IIe ones say what they need) and on the //e; the menu then has the whole screen again
// (the lo-res picture sets a four-line text window at the bottom).
struct demoCase {
    const char* label;
    const char* model;
    const char* keys;   // the choice and the keys it reads; the last one ends it
    const char* shows;  // on the screen before the last key ("" for nothing to check)
};

class MenuDemo : public testing::TestWithParam<demoCase> {};

TEST_P(MenuDemo, RunsAndReturnsToTheMenu) {
    const demoCase& c = GetParam();
    auto a = machine({"-model", c.model});
    ASSERT_TRUE(a);
    fwtest::scriptedKeyboard kb;
    kb.attach(*a);
    ASSERT_TRUE(runTo(*a, menuPrompt)) << screenText(*a);
    std::string keys = c.keys;
    kb.type(keys.substr(0, keys.size() - 1));
    if (*c.shows) {
        EXPECT_TRUE(runTo(*a, c.shows, 20'000'000)) << screenText(*a);
    }
    kb.type(keys.substr(keys.size() - 1));
    ASSERT_TRUE(fwtest::runUntil(*a, a->cpu->GetCycles() + 40'000'000, [&] {
        return kb.empty() && fwtest::screenContains(*a, menuPrompt);
    })) << screenText(*a);
    EXPECT_EQ(fwtest::textRow(*a, 0).find(menuTitle), 3u) << screenText(*a);
}

INSTANTIATE_TEST_SUITE_P(
    Demos, MenuDemo,
    testing::Values(demoCase{"plusText", "2plus", "1 ", "FLASHING:"},
                    demoCase{"plus80", "2plus", "2 ", "NEEDS AN APPLE IIE"},
                    demoCase{"plusLores", "2plus", "3 ", "LO-RES"},
                    demoCase{"enhLores", "2enh", "3 ", "LO-RES"},
                    demoCase{"plusHires", "2plus", "4 ", "HI-RES"},
                    demoCase{"plusSpeaker", "2plus", "6 ", "PRESS A KEY"},
                    demoCase{"plusEcho", "2plus", "7Q\x1b", "Q = $D1"},
                    demoCase{"plusPaddles", "2plus", "8 ", "PADDLE 1:"},
                    demoCase{"enhText", "2enh", "1  ", "ALTERNATE SET: $40-$7F DO NOT FLASH."},
                    demoCase{"enh80", "2enh", "2 ", ""},
                    demoCase{"enhDoubleHires", "2enh", "5 ", ""},
                    demoCase{"enhEcho", "2enh", "7q\x1b", "q = $F1"},
                    demoCase{"base64aHires", "base64a", "4 ", "HI-RES"}),
    [](const testing::TestParamInfo<demoCase>& info) { return std::string(info.param.label); });

// The pictures are drawn where the video hardware shows them.
TEST(MenuDemoMemory, PicturesFillTheGraphicsPages) {
    auto a = machine({"-model", "2enh"});
    ASSERT_TRUE(a);
    fwtest::scriptedKeyboard kb;
    kb.attach(*a);
    ASSERT_TRUE(runTo(*a, menuPrompt)) << screenText(*a);
    kb.type("4");
    ASSERT_TRUE(runTo(*a, "PRESS A KEY")) << screenText(*a);
    const auto& main = *a->mmu->physicalMainRAM->data;
    EXPECT_EQ(main[0x2000], 0x7F);  // top row of the white frame
    EXPECT_EQ(main[0x2400], 0x57);  // second row: violet, the left edge lit
    kb.type(" 5");
    ASSERT_TRUE(fwtest::runUntil(*a, a->cpu->GetCycles() + 40'000'000, [&] {
        return kb.empty() && (*a->mmu->physicalExtRAM[0]->data)[0x3FF7] != 0;
    }));
    // Colour 15 (white) in the last band: every bit of aux and main set.
    EXPECT_EQ((*a->mmu->physicalExtRAM[0]->data)[0x3FF7], 0x7F);
    EXPECT_EQ(main[0x3FF7], 0x7F);
}

// The monitor command line: store bytes, run them, list and examine memory.
TEST(OwnMonitor, StoresRunsAndListsMemory) {
    auto a = machine({"-model", "2plus", "-disk", ""});
    ASSERT_TRUE(a);
    fwtest::scriptedKeyboard kb;
    kb.attach(*a);
    ASSERT_TRUE(runTo(*a, "NO BOOTABLE DISK FOUND")) << screenText(*a);
    // LDA #$C1, STA $0400, RTS: an "A" in the top left corner.
    kb.type("300: A9 C1 8D 00 04 60\n300G\n300.305\n301\n");
    ASSERT_TRUE(runTo(*a, "0301- C1", 20'000'000)) << screenText(*a);
    EXPECT_TRUE(fwtest::screenContains(*a, "0300- A9 C1 8D 00 04 60")) << screenText(*a);
    EXPECT_EQ((*a->mmu->physicalMainRAM->data)[0x400], 0xC1);
}

// A reset with the soft-entry vector intact comes back to the monitor without a boot.
TEST(OwnMonitor, ResetThroughTheSoftEntryVector) {
    auto a = machine({"-model", "2plus"});
    ASSERT_TRUE(a);
    ASSERT_TRUE(runTo(*a, menuPrompt)) << screenText(*a);
    auto& ram = *a->mmu->physicalMainRAM->data;
    ram[0x3F2] = 0x69;  // $FF69, the monitor
    ram[0x3F3] = 0xFF;
    ram[0x3F4] = 0xFF ^ 0xA5;
    a->cpu->Reset();
    EXPECT_TRUE(fwtest::runUntil(*a, a->cpu->GetCycles() + 5'000'000, [&] {
        return lastRow(*a) == "*";
    })) << screenText(*a);
}

// The guest book line goes into track 1, sector 0 of the image file and is shown at the
// next boot.
TEST(OwnBootDisk, GuestBookIsWrittenBackAndShownAtTheNextBoot) {
    fwtest::tempFolder dir;
    std::string disk = dir.file("guest.dsk");
    std::filesystem::copy_file(fwtest::romdump("dos33.dsk"), disk);
    {
        auto a = machine({"-model", "2plus", "-disk", disk});
        ASSERT_TRUE(a);
        fwtest::scriptedKeyboard kb;
        kb.attach(*a);
        ASSERT_TRUE(runTo(*a, menuPrompt)) << screenText(*a);
        kb.type("9");
        ASSERT_TRUE(runTo(*a, "PRESS RETURN")) << screenText(*a);
        kb.type("HELLO FROM THE TEST\n");
        ASSERT_TRUE(runTo(*a, "PRESS A KEY")) << screenText(*a);
        EXPECT_TRUE(fwtest::screenContains(*a, "SAVED INTO THE FILE NAMED WITH -DISK;"))
            << screenText(*a);
    }
    std::vector<uint8_t> image = fwtest::readFile(disk);
    ASSERT_EQ(image.size(), 143360u);
    std::string line = "HELLO FROM THE TEST";
    EXPECT_EQ(image[4096], 0xC7);
    EXPECT_EQ(image[4097], 0xC2);
    ASSERT_EQ(image[4098], line.size());
    for (size_t i = 0; i < line.size(); i++) EXPECT_EQ(image[4099 + i], uint8_t(line[i] | 0x80));
    std::vector<uint8_t> original = fwtest::readFile(fwtest::romdump("dos33.dsk"));
    for (size_t i = 0; i < image.size(); i++) {
        if (i >= 4096 && i < 4096 + 256) continue;
        ASSERT_EQ(image[i], original[i]) << "the write changed byte " << i;
    }

    auto b = machine({"-model", "2enh", "-disk", disk});
    ASSERT_TRUE(b);
    ASSERT_TRUE(runTo(*b, menuPrompt)) << screenText(*b);
    EXPECT_TRUE(fwtest::screenContains(*b, line)) << screenText(*b);
}

// The real ROMs are a black box here: our disk must boot with them as well, and its
// screens must work through their monitor routines.
TEST(RealFirmware, BootsOurDiskToTheMenu) {
    REQUIRE_TEST_DATA("firmware/apple2plus.rom", "firmware/apple2plus-video.rom",
                      "firmware/disk2.rom");
    for (bool realDiskRom : {true, false}) {
        std::vector<std::string> args = {
            "-model",   "2plus",
            "-rom",     fwtest::testData("firmware/apple2plus.rom"),
            "-charRom", fwtest::testData("firmware/apple2plus-video.rom")};
        if (realDiskRom)
            args.insert(args.end(), {"-diskRom", fwtest::testData("firmware/disk2.rom")});
        auto a = machine(args);
        ASSERT_TRUE(a);
        ASSERT_TRUE(runTo(*a, menuPrompt)) << "real Disk II ROM: " << realDiskRom << "\n"
                                           << screenText(*a);
        // The real monitor's INIT gives the menu the whole screen after the lo-res picture.
        fwtest::scriptedKeyboard kb;
        kb.attach(*a);
        kb.type("3");
        ASSERT_TRUE(runTo(*a, "PRESS A KEY")) << screenText(*a);
        kb.type(" ");
        ASSERT_TRUE(fwtest::runUntil(*a, a->cpu->GetCycles() + 40'000'000, [&] {
            return kb.empty() && fwtest::screenContains(*a, menuPrompt);
        })) << screenText(*a);
        EXPECT_EQ(fwtest::textRow(*a, 0).find(menuTitle), 3u) << screenText(*a);
    }
}

// Our Disk II ROM in place of the real one, on the real ][+ ROM, without the cards whose
// firmware is ours too (the DOS 3.3 master then skips loading Integer BASIC).
std::unique_ptr<Apple2> realPlus(const std::string& disk, bool languageCard) {
    return machine(fwtest::realPlusDiskOptions(disk, languageCard));
}

// The DOS 3.3 master boots to the Applesoft prompt and catalogs itself, from the sector
// image and from the bit-timed WOZ image, where a byte stays in the latch for 8 cycles only
// and the ROM's wait for a byte must poll at least that often.
class OwnDiskRomMaster : public testing::TestWithParam<const char*> {};

TEST_P(OwnDiskRomMaster, BootsToApplesoftAndCatalogs) {
    const std::string image = std::string("disks/dos33-master.") + GetParam();
    REQUIRE_TEST_DATA("firmware/apple2plus.rom", "firmware/apple2plus-video.rom", image);
    fwtest::tempFolder dir;
    std::string disk = dir.file(std::string("master.") + GetParam());
    std::filesystem::copy_file(fwtest::testData(image), disk);
    auto a = realPlus(disk, false);
    ASSERT_TRUE(a);
    fwtest::scriptedKeyboard kb;
    kb.attach(*a);
    // The prompt, then the screen unchanged for two million cycles: the greeting program
    // has finished.
    uint64_t limit = a->cpu->GetCycles() + 300'000'000;
    bool settled = false;
    while (!settled && a->cpu->GetCycles() < limit) {
        if (!fwtest::runUntil(*a, limit, [&] { return fwtest::atPrompt(*a); })) break;
        std::string seen = screenText(*a);
        settled = !fwtest::runUntil(*a, a->cpu->GetCycles() + 2'000'000,
                                    [&] { return screenText(*a) != seen; });
    }
    ASSERT_TRUE(settled) << screenText(*a);
    kb.type("CATALOG\n");
    EXPECT_TRUE(runTo(*a, "*A 003 HELLO", 300'000'000)) << screenText(*a);
    EXPECT_TRUE(fwtest::screenContains(*a, "DISK VOLUME 254")) << screenText(*a);
}

INSTANTIATE_TEST_SUITE_P(Images, OwnDiskRomMaster, testing::Values("dsk", "woz"),
                         [](const testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param);
                         });

// The ProDOS 2.4.3 boot block copies our sector reader into RAM, patches its exits and loads
// PRODOS with it; the kernel then shows its banner (in lower case on the IIe models) and
// goes on to its program menu, which lists the volume's files. On the real ][+ ROM and with
// our own ROMs on every model (the identification routine, the BRK and IRQ entries and, on
// the IIe, the auxiliary memory mover of our monitor); the ][+ needs the language card.
struct prodosCase {
    const char* label;
    const char* model;  // nullptr: the real ][+ ROM with our Disk II ROM
};

class OwnDiskRomProdos : public testing::TestWithParam<prodosCase> {};

TEST_P(OwnDiskRomProdos, BootsToTheProgramMenu) {
    const prodosCase& c = GetParam();
    std::vector<std::string> needed = {"disks/prodos-2.4.3.po"};
    if (!c.model)
        needed.insert(needed.end(), {"firmware/apple2plus.rom", "firmware/apple2plus-video.rom"});
    REQUIRE_TEST_DATA(needed);
    fwtest::tempFolder dir;
    std::string disk = dir.file("prodos.po");
    std::filesystem::copy_file(fwtest::testData("disks/prodos-2.4.3.po"), disk);
    auto a = c.model ? machine({"-model", c.model, "-disk", disk}) : realPlus(disk, true);
    ASSERT_TRUE(a);
    auto shows = [&](const std::string& text) {
        std::string screen = screenText(*a);
        for (char& ch : screen) ch = char(std::toupper(static_cast<unsigned char>(ch)));
        return screen.find(text) != std::string::npos;
    };
    bool banner = false, menu = false;
    try {
        banner = fwtest::runUntil(*a, a->cpu->GetCycles() + 100'000'000,
                                  [&] { return shows("PRODOS 8 V2.4.3"); });
        // The frame first, then the volume's files.
        auto listed = [&] { return shows("RETURN:SELECT") && shows("BASIC.SYSTEM"); };
        menu = banner && fwtest::runUntil(*a, a->cpu->GetCycles() + 100'000'000, listed);
    } catch (const programStop& e) {
        ADD_FAILURE() << "the machine stopped: " << e.what();
    }
    ASSERT_TRUE(banner) << screenText(*a);
    ASSERT_TRUE(menu) << screenText(*a);
    EXPECT_TRUE(shows("BITSY  BYE")) << screenText(*a);
    EXPECT_TRUE(shows("S6,D1:/PRODOS.2.4.3")) << screenText(*a);
}

INSTANTIATE_TEST_SUITE_P(
    Machines, OwnDiskRomProdos,
    testing::Values(prodosCase{"realPlus", nullptr}, prodosCase{"apple2plus", "2plus"},
                    prodosCase{"apple2e", "2e"}, prodosCase{"apple2enh", "2enh"},
                    prodosCase{"base64a", "base64a"}),
    [](const testing::TestParamInfo<prodosCase>& info) { return std::string(info.param.label); });

// Our ROM has no Applesoft: DOS 3.3 and ProDOS's BASIC.SYSTEM, which go on into it at its
// cold start $E000, get a message that says so and how to give the real ROM, and the
// monitor's prompt, on every model. The message spans three rows of 40 columns (upper case
// on the ][+ and the Base 64A).
struct noBasicCase {
    const char* label;
    const char* model;
    const char* disk;     // in the test data
    const char* keys;     // key codes for the ProDOS menu ($0A the down arrow), "" for none
    const char* message;  // upper case, the rows joined by spaces
};

const char* dosMessage =
    "DOS 3.3 NEEDS APPLESOFT BASIC, WHICH THE BUILT-IN FIRMWARE DOES NOT HAVE: GIVE THE REAL "
    "ROM WITH -ROM";
const char* prodosMessage =
    "THIS PROGRAM NEEDS APPLESOFT BASIC, WHICH THE BUILT-IN FIRMWARE DOES NOT HAVE: GIVE THE "
    "REAL ROM WITH -ROM";

class OwnFirmwareNoBasic : public testing::TestWithParam<noBasicCase> {};

TEST_P(OwnFirmwareNoBasic, SaysWhatIsMissingAndWaitsInTheMonitor) {
    const noBasicCase& c = GetParam();
    const std::string image = std::string("disks/") + c.disk;
    REQUIRE_TEST_DATA(image);
    fwtest::tempFolder dir;
    std::string disk = dir.file(c.disk);
    std::filesystem::copy_file(fwtest::testData(image), disk);
    auto a = machine({"-model", c.model, "-disk", disk});
    ASSERT_TRUE(a);
    fwtest::scriptedKeyboard kb;
    kb.attach(*a);
    auto joined = [&] {
        std::string all;
        for (int row = 0; row < 24; row++) {
            std::string r = fwtest::textRow(*a, row);
            r.erase(r.find_last_not_of(' ') + 1);
            for (char& ch : r) ch = char(std::toupper(static_cast<unsigned char>(ch)));
            all += r + " ";
        }
        return all;
    };
    if (*c.keys) {
        ASSERT_TRUE(runTo(*a, "BASIC.SYSTEM", 100'000'000)) << screenText(*a);
        ASSERT_TRUE(runTo(*a, "RETURN:SELECT", 100'000'000)) << screenText(*a);
        kb.press(c.keys);
    }
    bool said = false;
    try {
        said = fwtest::runUntil(*a, a->cpu->GetCycles() + 100'000'000,
                                [&] { return joined().find(c.message) != std::string::npos; });
    } catch (const programStop& e) {
        ADD_FAILURE() << "the machine stopped: " << e.what();
    }
    ASSERT_TRUE(said) << screenText(*a);
    EXPECT_TRUE(fwtest::runUntil(*a, a->cpu->GetCycles() + 2'000'000, [&] {
        return lastRow(*a) == "*";
    })) << screenText(*a);
    EXPECT_EQ(joined().find("A="), std::string::npos) << "a BRK\n" << screenText(*a);
}

INSTANTIATE_TEST_SUITE_P(
    Disks, OwnFirmwareNoBasic,
    testing::Values(noBasicCase{"dosPlus", "2plus", "dos33-master.dsk", "", dosMessage},
                    noBasicCase{"dosIIe", "2e", "dos33-master.dsk", "", dosMessage},
                    noBasicCase{"dosEnhanced", "2enh", "dos33-master.dsk", "", dosMessage},
                    noBasicCase{"dosBase64a", "base64a", "dos33-master.dsk", "", dosMessage},
                    // BASIC.SYSTEM is the fourth name of the menu.
                    noBasicCase{"prodosBasicSystem", "2e", "prodos-2.4.3.po", "\x0a\x0a\x0a\r",
                                prodosMessage}),
    [](const testing::TestParamInfo<noBasicCase>& info) { return std::string(info.param.label); });

}  // namespace
