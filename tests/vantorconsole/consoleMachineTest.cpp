// The console's machine: start-up, options, soft switches, slot ROMs and the run loop.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/errors.h"
#include "consoleTestUtil.h"
#include "harness/testUtil.h"
#include "machine/apple2.h"
#include "machine/characterGenerator.h"
#include "system/options.h"
#include "vantorconsole/consoleMachine.h"

namespace {

using consoleTest::bareOptions;
using consoleTest::makeRom;
using consoleTest::writeScratchFile;

// ----- start-up -----

struct startupCase {
    const char* name;
    size_t romSize;        // 0: no ROM file at all
    size_t charRomSize;    // 0: no character ROM file at all
    std::string expected;  // "" for success; "open" for a missing-file error
};

class ConsoleStartup : public testing::TestWithParam<startupCase> {};

TEST_P(ConsoleStartup, BuildsOrStopsWithTheMessage) {
    const startupCase& c = GetParam();
    bool runnable = c.romSize == 12288 || c.romSize == 16384;
    std::string rom = c.romSize
                          ? writeScratchFile("rom", runnable ? makeRom(c.romSize)
                                                             : std::vector<uint8_t>(c.romSize))
                          : testing::TempDir() + "vantorconsole-missing.rom";
    std::string charRom = c.charRomSize
                              ? writeScratchFile("char", std::vector<uint8_t>(c.charRomSize))
                              : testing::TempDir() + "vantorconsole-missing-char.rom";
    consoleOptions o = bareOptions(rom, charRom);
    testing::internal::CaptureStdout();
    try {
        std::unique_ptr<Apple2> a = buildConsoleApple(o);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(c.expected, "") << "built a machine";
        ASSERT_TRUE(a);
        ASSERT_TRUE(a->cg);
        EXPECT_EQ(a->cg->data.size(), 2048u);
    } catch (const startupError& e) {
        testing::internal::GetCapturedStdout();
        std::string m = e.what();
        if (c.expected == "open") {
            EXPECT_EQ(m.rfind("open ", 0), 0u) << m;
            EXPECT_NE(m.find("No such file or directory"), std::string::npos) << m;
        } else if (c.expected == "size") {
            EXPECT_EQ(m, "Rom size not supported: " + rom + " is " + std::to_string(c.romSize) +
                             " bytes; the console takes 12288 bytes ($D000-$FFFF) or 16384 "
                             "bytes ($C000-$FFFF)");
        } else {
            EXPECT_EQ(m, c.expected);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Files, ConsoleStartup,
    testing::Values(startupCase{"Apple2Plus", 12288, 2048, ""},
                    startupCase{"Apple2e", 16384, 2048, ""},
                    startupCase{"MissingRom", 0, 2048, "open"},
                    startupCase{"EmptyRom", 1, 2048, "size"},
                    startupCase{"RomOneByteShort", 12287, 2048, "size"},
                    startupCase{"RomOneByteLong", 16385, 2048, "size"},
                    startupCase{"Rom32K", 32768, 2048, "size"},
                    startupCase{"CharRomShort", 12288, 2047, "Character ROM size not supported"},
                    startupCase{"CharRomTwoPages", 12288, 4096, "Character ROM size not supported"},
                    startupCase{"MissingCharRom", 12288, 0, "open"}),
    [](const testing::TestParamInfo<startupCase>& info) { return info.param.name; });

TEST(ConsoleStartupFiles, MissingRomMessageNamesTheFile) {
    consoleOptions o = bareOptions("/nonexistent/dir/Apple2_Plus.rom", "");
    try {
        buildConsoleApple(o);
        FAIL() << "built without a ROM";
    } catch (const startupError& e) {
        EXPECT_STREQ(e.what(), "open /nonexistent/dir/Apple2_Plus.rom: No such file or directory");
    }
}

TEST(ConsoleStartupFiles, InternalNamesAreHostPaths) {
    // The console has no embedded store: the name is looked up as a file.
    consoleOptions o = bareOptions("<internal>/Apple2_Plus.rom", "");
    try {
        buildConsoleApple(o);
        FAIL() << "an internal name was accepted";
    } catch (const startupError& e) {
        EXPECT_STREQ(e.what(), "open <internal>/Apple2_Plus.rom: No such file or directory");
    }
}

TEST(ConsoleStartupFiles, EmptyCharRomLeavesNoCharacterGenerator) {
    consoleOptions o = bareOptions(writeScratchFile("rom", makeRom(12288)), "");
    std::unique_ptr<Apple2> a = buildConsoleApple(o);
    ASSERT_TRUE(a);
    EXPECT_FALSE(a->cg);
}

TEST(ConsoleStartupFiles, SlotBeyondSevenIsRefused) {
    consoleOptions o = bareOptions(writeScratchFile("rom", makeRom(12288)), "");
    o.languageCardSlot = 8;
    EXPECT_THROW(buildConsoleApple(o), startupError);
    o.languageCardSlot = -1;
    o.saturnCardSlot = 9;
    EXPECT_THROW(buildConsoleApple(o), startupError);
}

TEST(ConsoleStartupFiles, DumpCharsNeedsNoMainRom) {
    std::vector<uint8_t> chars(2048);
    chars[8 * 1 + 0] = 0x40;    // char 1, row 0: leftmost pixel (bit 6 on the ][+)
    chars[8 * 255 + 7] = 0x01;  // char 255, row 7: rightmost pixel
    consoleOptions o = bareOptions("/nonexistent/main.rom", writeScratchFile("char", chars));
    o.dumpChars = true;
    testing::internal::CaptureStdout();
    std::unique_ptr<Apple2> a = buildConsoleApple(o);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(a);
    EXPECT_EQ(out.rfind("Char: 0\n---------\n|       |\n", 0), 0u);
    EXPECT_NE(out.find("Char: 1\n---------\n|#      |\n"), std::string::npos);
    EXPECT_NE(out.find("Char: 255\n---------\n|       |\n|       |\n|       |\n|       |\n"
                       "|       |\n|       |\n|       |\n|      #|\n---------\n"),
              std::string::npos);
    size_t count = 0;
    for (size_t p = out.find("Char: "); p != std::string::npos; p = out.find("Char: ", p + 1))
        count++;
    EXPECT_EQ(count, 256u);
}

TEST(ConsoleStartupFiles, DumpCharsRefusesAWrongSize) {
    consoleOptions o = bareOptions("", writeScratchFile("char", std::vector<uint8_t>(4096)));
    o.dumpChars = true;
    EXPECT_THROW(
        {
            try {
                buildConsoleApple(o);
            } catch (const startupError& e) {
                EXPECT_STREQ(e.what(), "Character ROM size not supported");
                throw;
            }
        },
        startupError);
}

TEST(ConsoleStartupFiles, SetsUpTheRunParameters) {
    consoleOptions o = bareOptions(writeScratchFile("rom", makeRom(12288)), "");
    o.mhz = 2;
    o.mono = true;
    o.fastDisk = false;
    o.panicss = true;
    std::unique_ptr<Apple2> a = buildConsoleApple(o);
    EXPECT_DOUBLE_EQ(a->cycleDurationNs, 500);
    EXPECT_FALSE(a->isColor);
    EXPECT_FALSE(a->fastMode);
    EXPECT_TRUE(a->io->panicNotImplemented);
    EXPECT_TRUE(a->io->consoleMode);
    EXPECT_EQ(a->Name, "Apple ][+");
    EXPECT_FALSE(a->isApple2e);
    EXPECT_FALSE(a->traceMLI);
    o.mhz = -1;
    EXPECT_EQ(buildConsoleApple(o)->cycleDurationNs, 0);
}

// ----- options -----

TEST(ConsoleOptions, Defaults) {
    consoleOptions o = parseConsoleOptions({});
    EXPECT_EQ(o.rom, "../romdumps/Apple2_Plus.rom");
    EXPECT_EQ(o.diskRom, "../romdumps/DISK2.rom");
    EXPECT_EQ(o.disk2Slot, 6);
    EXPECT_EQ(o.disk, "../romdumps/dos33.dsk");
    EXPECT_DOUBLE_EQ(o.mhz, 1.0227142857142857);
    EXPECT_EQ(o.charRom, "../romdumps/Apple2rev7CharGen.rom");
    EXPECT_EQ(o.languageCardSlot, 0);
    EXPECT_EQ(o.saturnCardSlot, -1);
    EXPECT_FALSE(o.mono);
    EXPECT_TRUE(o.fastDisk);
    EXPECT_FALSE(o.panicss);
    EXPECT_FALSE(o.dumpChars);
}

TEST(ConsoleOptions, ParsesEveryOption) {
    consoleOptions o = parseConsoleOptions({"-rom",
                                            "a.rom",
                                            "-diskRom=d.rom",
                                            "-disk2Slot",
                                            "-1",
                                            "-disk",
                                            "x.dsk",
                                            "-mhz",
                                            "0",
                                            "-charRom",
                                            "c.rom",
                                            "-languageCardSlot",
                                            "-1",
                                            "-saturnCardSlot",
                                            "2",
                                            "-mono",
                                            "-fastDisk=false",
                                            "-panicss",
                                            "-dumpChars",
                                            "image.dsk"});
    EXPECT_EQ(o.rom, "a.rom");
    EXPECT_EQ(o.diskRom, "d.rom");
    EXPECT_EQ(o.disk2Slot, -1);
    EXPECT_EQ(o.disk, "image.dsk");  // the image argument takes the place of -disk
    EXPECT_EQ(o.mhz, 0);
    EXPECT_EQ(o.charRom, "c.rom");
    EXPECT_EQ(o.languageCardSlot, -1);
    EXPECT_EQ(o.saturnCardSlot, 2);
    EXPECT_TRUE(o.mono);
    EXPECT_FALSE(o.fastDisk);
    EXPECT_TRUE(o.panicss);
    EXPECT_TRUE(o.dumpChars);
}

// The console reads a configuration file only when -config names it; the command line wins.
TEST(ConsoleOptions, ConfigurationFileOfTheOption) {
    testutil::tempFolder dir;
    const std::string text = "# the console\nmhz = 2\nmono = true\n";
    const std::string file =
        dir.write("console.conf", std::vector<uint8_t>(text.begin(), text.end()));
    consoleOptions o = parseConsoleOptions({"-config", file, "-mono=false"});
    EXPECT_EQ(o.mhz, 2);
    EXPECT_FALSE(o.mono);
    const std::string bad =
        dir.write("bad.conf", {'v', 'i', 'd', 'H', 'D', 'S', 'l', 'o', 't', '=', '2', '\n'});
    try {
        parseConsoleOptions({"-config", bad});
        ADD_FAILURE() << "a key of the window program was taken";
    } catch (const startupError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Bad configuration file " + bad + ", line 1, key \"vidHDSlot\": unknown key");
    }
}

// Both spellings of the panic option; options after the image; one image only.
TEST(ConsoleOptions, PanicOptionTakesBothSpellings) {
    EXPECT_TRUE(parseConsoleOptions({"-panicss"}).panicss);
    EXPECT_TRUE(parseConsoleOptions({"-panicSS"}).panicss);
    EXPECT_FALSE(parseConsoleOptions({"-panicSS", "false"}).panicss);
}

TEST(ConsoleOptions, OptionsAfterTheImageAreRead) {
    consoleOptions o = parseConsoleOptions({"game.dsk", "-mhz", "2", "-mono"});
    EXPECT_EQ(o.disk, "game.dsk");
    EXPECT_EQ(o.mhz, 2);
    EXPECT_TRUE(o.mono);
    try {
        parseConsoleOptions({"game.dsk", "other.dsk"});
        FAIL() << "a second image was taken";
    } catch (const startupError& e) {
        EXPECT_STREQ(e.what(),
                     "Only one image can be given as an argument: other.dsk comes after game.dsk");
    }
    EXPECT_THROW(parseConsoleOptions({"game.dsk", "-model", "2e"}), optionExit);
}

TEST(ConsoleStartupFiles, TwoCardsInOneSlotAreRefused) {
    consoleOptions o = bareOptions(writeScratchFile("rom", makeRom(12288)), "");
    o.languageCardSlot = 0;
    o.saturnCardSlot = 0;
    try {
        buildConsoleApple(o);
        FAIL() << "two cards in slot 0";
    } catch (const startupError& e) {
        EXPECT_STREQ(e.what(),
                     "Slot 0 has two cards: the language card (-languageCardSlot 0) and the "
                     "Saturn card (-saturnCardSlot 0); give one of them another slot, or -1 for "
                     "none");
    }
}

// The console's 6502 cannot run the enhanced //e's firmware; a 16 KB ][+ image is no IIe.
TEST(ConsoleStartupFiles, RomOfAnotherModelIsRefused) {
    struct {
        size_t size;
        uint8_t id1, id2;
        const char* family;
    } cases[] = {{16384, 0x06, 0xE0, "the enhanced Apple //e (-model 2enh)"},
                 {16384, 0xEA, 0xEA, "an Apple ][ or ][+ (-model 2plus)"},
                 {12288, 0x06, 0xEA, "the Apple IIe (-model 2e)"}};
    for (const auto& c : cases) {
        std::vector<uint8_t> rom = makeRom(c.size);
        rom[0xFBB3 - (0x10000 - c.size)] = c.id1;
        rom[0xFBC0 - (0x10000 - c.size)] = c.id2;
        std::string file = writeScratchFile("rom", rom);
        try {
            buildConsoleApple(bareOptions(file, ""));
            ADD_FAILURE() << c.family;
        } catch (const startupError& e) {
            EXPECT_EQ(std::string(e.what()),
                      "Rom not for the console: " + file + " seems to be for " + c.family +
                          strprintf(" (its identification bytes $FBB3 = $%02X, $FBC0 = $%02X); ",
                                    c.id1, c.id2) +
                          "the console takes an Apple ][+ ROM (12 KB) or an unenhanced Apple "
                          "IIe ROM (16 KB)");
        }
    }
}

TEST(ConsoleOptions, HelpListsTheHelpTexts) {
    try {
        parseConsoleOptions({"-help"});
        FAIL() << "no help";
    } catch (const optionExit& e) {
        EXPECT_EQ(e.status, 0);
        std::string text = e.what();
        for (const char* help :
             {"main rom file", "rom file for the disk drive controller",
              "slot for the disk driver. -1 for none.", "file to load on the first disk drive",
              "cpu speed in Mhz, use 0 for full speed", "rom file for the character generator",
              "slot for the 16kb language card. -1 for none",
              "slot for the 256kb Saturn card. -1 for none",
              "emulate a green phosphor monitor instead of a NTSC color TV",
              "set fast mode when the disks are spinning",
              "panic if a not implemented soft switch is used", "shows the character map",
              "panicss", "languageCardSlot", "saturnCardSlot", "dumpChars"}) {
            EXPECT_NE(text.find(help), std::string::npos) << help;
        }
        // The terminal has no function keys.
        EXPECT_EQ(text.find("F5"), std::string::npos) << text;
        EXPECT_EQ(text.find("F6"), std::string::npos) << text;
    }
}

// ----- soft switches -----

class ConsoleSwitches : public testing::Test {
  protected:
    std::unique_ptr<Apple2> build(size_t romSize, bool panic = false) {
        consoleOptions o = bareOptions(writeScratchFile("rom", makeRom(romSize)), "");
        o.panicss = panic;
        testing::internal::CaptureStdout();
        std::unique_ptr<Apple2> a = buildConsoleApple(o);
        notices = testing::internal::GetCapturedStdout();
        return a;
    }
    std::string notices;
};

TEST_F(ConsoleSwitches, NotImplementedSwitchesReadZero) {
    std::unique_ptr<Apple2> a = build(12288);
    a->cpu->cycles = 0x1234567;
    for (uint16_t address : {0xC020, 0xC040, 0xC060, 0xC068, 0xC070}) {
        EXPECT_EQ(a->mmu->Peek(address), 0) << std::hex << address;
        a->cpu->cycles += 3;
        EXPECT_EQ(a->mmu->Peek(address), 0) << std::hex << address;
    }
    // $C070 starts no paddle timer.
    EXPECT_EQ(a->io->paddlesStrobeCycle, 0u);
}

TEST_F(ConsoleSwitches, ButtonsAndPaddlesReadTheirStatusBytes) {
    std::unique_ptr<Apple2> a = build(12288);
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(a->mmu->Peek(uint16_t(0xC061 + i)), 0);
        EXPECT_EQ(a->mmu->Peek(uint16_t(0xC069 + i)), 0);
    }
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(a->mmu->Peek(uint16_t(0xC064 + i)), 0);
        EXPECT_EQ(a->mmu->Peek(uint16_t(0xC06C + i)), 0);
    }
    // Their values are the status bytes $61-$67, for both copies of each switch.
    for (int i = 0; i < 7; i++) a->io->softSwitchesData[0x61 + i] = uint8_t(0x10 + i);
    for (int i = 0; i < 7; i++) {
        EXPECT_EQ(a->mmu->Peek(uint16_t(0xC061 + i)), 0x10 + i);
        EXPECT_EQ(a->mmu->Peek(uint16_t(0xC069 + i)), 0x10 + i);
    }
}

TEST_F(ConsoleSwitches, DisplaySwitchesAndKeyboard) {
    std::unique_ptr<Apple2> a = build(12288);
    EXPECT_EQ(notices, "");  // the ][+ set registers nothing twice
    a->mmu->Peek(0xC055);
    EXPECT_TRUE(a->io->isSoftSwitchActive(ioFlagSecondPage));
    a->mmu->Poke(0xC054, 0);
    EXPECT_FALSE(a->io->isSoftSwitchActive(ioFlagSecondPage));
    a->mmu->Poke(0xC050, 0);
    EXPECT_FALSE(a->io->isSoftSwitchActive(ioFlagText));
    a->mmu->Peek(0xC051);
    EXPECT_TRUE(a->io->isSoftSwitchActive(ioFlagText));

    // The keys the front end types, through the machine's latch.
    ASSERT_TRUE(a->keyboard().push('A'));
    EXPECT_EQ(a->mmu->Peek(0xC000), 0xC1);
    EXPECT_EQ(a->mmu->Peek(0xC010), 0xC1);
    EXPECT_EQ(a->mmu->Peek(0xC000), 0x41);
}

TEST_F(ConsoleSwitches, UnknownSwitchesReadZeroOrStop) {
    std::unique_ptr<Apple2> a = build(12288);
    EXPECT_EQ(a->mmu->Peek(0xC001), 0);
    EXPECT_EQ(a->mmu->Peek(0xC01C), 0);  // no IIe status reads on the ][+
    a->mmu->Poke(0xC031, 1);

    std::unique_ptr<Apple2> p = build(12288, true);
    try {
        p->mmu->Peek(0xC001);
        FAIL() << "no stop on read";
    } catch (const programStop& e) {
        EXPECT_STREQ(e.what(), "Unknown softswitch on read to 0xC001");
    }
    try {
        p->mmu->Poke(0xC030, 0);  // the speaker has no write handler
        FAIL() << "no stop on write";
    } catch (const programStop& e) {
        EXPECT_STREQ(e.what(), "Unknown softswitch on write to 0xC030");
    }
}

TEST_F(ConsoleSwitches, IIeSetWithA16KRom) {
    std::unique_ptr<Apple2> a = build(16384, true);
    // The IIe set takes over the keyboard's write at $C000.
    EXPECT_EQ(notices, "Addresss 0x0c00 is already assigned for write");
    EXPECT_EQ(a->Name, "Apple IIe");
    EXPECT_TRUE(a->isApple2e);
    EXPECT_TRUE(a->mmu->physicalExtRAM.empty());
    // ALTCHARSET starts on.
    EXPECT_TRUE(a->io->isSoftSwitchActive(ioFlagAltChar));
    a->mmu->Poke(0xC00E, 0);
    EXPECT_FALSE(a->io->isSoftSwitchActive(ioFlagAltChar));
    a->mmu->Poke(0xC00F, 0);
    EXPECT_TRUE(a->io->isSoftSwitchActive(ioFlagAltChar));

    struct statusCase {
        uint16_t off, on, status;
    };
    for (statusCase c : {statusCase{0xC000, 0xC001, 0xC018}, statusCase{0xC006, 0xC007, 0xC015},
                         statusCase{0xC00A, 0xC00B, 0xC017}, statusCase{0xC00C, 0xC00D, 0xC01F}}) {
        a->mmu->Poke(c.on, 0);
        EXPECT_EQ(a->mmu->Peek(c.status), 0x80) << std::hex << c.status;
        a->mmu->Poke(c.on, 0);  // already on: no change
        EXPECT_EQ(a->mmu->Peek(c.status), 0x80) << std::hex << c.status;
        a->mmu->Poke(c.off, 0);
        EXPECT_EQ(a->mmu->Peek(c.status), 0x00) << std::hex << c.status;
    }
    a->mmu->Peek(0xC055);
    EXPECT_EQ(a->mmu->Peek(0xC01C), 0x80);
    a->mmu->Peek(0xC054);
    EXPECT_EQ(a->mmu->Peek(0xC01C), 0x00);

    // Only the listed switches exist: no RAMRD, RAMWRT, ALTZP, ALTCHARSET read, bank status,
    // VERTBLANK, TEXT, MIXED or HIRES read.
    for (uint16_t address :
         {0xC013, 0xC014, 0xC016, 0xC01E, 0xC011, 0xC012, 0xC019, 0xC01A, 0xC01B, 0xC01D}) {
        EXPECT_THROW(a->mmu->Peek(address), programStop) << std::hex << address;
    }
    for (uint16_t address : {0xC002, 0xC003, 0xC004, 0xC005, 0xC008, 0xC009}) {
        EXPECT_THROW(a->mmu->Poke(address, 0), programStop) << std::hex << address;
    }
}

TEST_F(ConsoleSwitches, IIe80StoreMapsNothing) {
    std::unique_ptr<Apple2> a = build(16384);
    a->mmu->Poke(0x0400, 0x11);
    a->mmu->Poke(0xC001, 0);  // 80STORE on
    a->mmu->Peek(0xC055);     // PAGE2 on
    EXPECT_EQ(a->mmu->Peek(0x0400), 0x11);
    a->mmu->Poke(0x0400, 0x22);
    EXPECT_EQ(a->mmu->physicalMainRAM->data->at(0x0400), 0x22);
}

TEST_F(ConsoleSwitches, MainRomLayoutBySize) {
    std::vector<uint8_t> plus = makeRom(12288);
    std::unique_ptr<Apple2> a = build(12288);
    EXPECT_EQ(a->mmu->Peek(0xD000), plus[0]);
    EXPECT_EQ(a->mmu->Peek(0xE123), plus[0x1123]);
    EXPECT_EQ(a->mmu->Peek(0xFFFC), 0x00);
    EXPECT_EQ(a->mmu->Peek(0xFFFD), 0xD0);
    // No slot ROM and no internal ROM in the C area of a ][+.
    EXPECT_EQ(a->mmu->Peek(0xC600), 0xF4);
    EXPECT_EQ(a->mmu->Peek(0xC800), 0xF4);

    std::vector<uint8_t> e = makeRom(16384);
    std::unique_ptr<Apple2> b = build(16384);
    EXPECT_EQ(b->mmu->Peek(0xD000), e[0x1000]);
    EXPECT_EQ(b->mmu->Peek(0xFFFF), e[0x3FFF]);
    // SLOTC3ROM starts off: $C300 is the internal ROM.
    EXPECT_EQ(b->mmu->Peek(0xC300), e[0x0300]);
    b->mmu->Poke(0xC007, 0);  // INTCXROM on
    EXPECT_EQ(b->mmu->Peek(0xC100), e[0x0100]);
    EXPECT_EQ(b->mmu->Peek(0xCABC), e[0x0ABC]);
}

// ----- slot ROMs -----

TEST(ConsoleSlotRom, AnyImageSizeAnswersItsSlotPageOnly) {
    consoleOptions o = bareOptions(writeScratchFile("rom", makeRom(12288)), "");
    std::unique_ptr<Apple2> a = buildConsoleApple(o);
    std::vector<uint8_t> big(2048);
    for (size_t i = 0; i < big.size(); i++) big[i] = uint8_t(i ^ 0x5A);
    setConsoleCardRom(*a, 6, big);
    std::vector<uint8_t> small = {1, 2, 3};
    setConsoleCardRom(*a, 5, small);
    a->mmu->remap();
    EXPECT_EQ(a->mmu->Peek(0xC600), big[0]);
    EXPECT_EQ(a->mmu->Peek(0xC6FF), big[255]);
    EXPECT_EQ(a->mmu->PeekCode(0xC610), big[0x10]);
    // No expansion ROM behind it.
    EXPECT_EQ(a->mmu->Peek(0xC800), 0xF4);
    EXPECT_EQ(a->mmu->Peek(0xC502), 3);
    EXPECT_EQ(a->mmu->Peek(0xC503), 0xF4);
    EXPECT_EQ(a->mmu->Peek(0xC700), 0xF4);
}

// ----- run loop -----

// A machine whose ROM runs `code` from $D000.
std::unique_ptr<Apple2> machineRunning(const std::vector<uint8_t>& code, double mhz) {
    consoleOptions o = bareOptions(writeScratchFile("rom", makeRom(12288, 0xD000, code)), "");
    o.mhz = mhz;
    return buildConsoleApple(o);
}

TEST(ConsoleRunLoop, ResetClearsTheCycleCountAndStartsAtTheVector) {
    std::unique_ptr<Apple2> a = machineRunning({0xEA, 0x4C, 0x00, 0xD0}, 0);
    a->cpu->cycles = 12345;
    consoleRunLoop loop(*a);
    loop.start();
    EXPECT_EQ(a->cpu->GetCycles(), 0u);
    EXPECT_EQ(a->cpu->reg.getPC(), 0xD000);
    loop.step();  // NOP
    EXPECT_EQ(a->cpu->reg.getPC(), 0xD001);
    EXPECT_EQ(a->cpu->GetCycles(), 2u);
    loop.step();  // JMP
    EXPECT_EQ(a->cpu->reg.getPC(), 0xD000);
    EXPECT_EQ(a->cpu->GetCycles(), 5u);
}

// Two cycles are a sleep's worth: every instruction gains enough to be slept off at once.
TEST(ConsoleRunLoop, RegulatesAfterEveryInstructionWorthASleep) {
    const double cycleNs = double(consoleMinSleepNs) / 2;
    std::unique_ptr<Apple2> a = machineRunning({0xEA, 0x4C, 0x00, 0xD0}, 1000.0 / cycleNs);
    int64_t clock = 5'000'000'000;
    std::vector<int64_t> sleeps;
    a->monotonicNs = [&] { return clock; };
    a->sleepNs = [&](int64_t ns) {
        sleeps.push_back(ns);
        clock += ns;
    };
    consoleRunLoop loop(*a);
    loop.start();
    loop.step();
    loop.step();
    loop.step();
    // NOP (2 cycles), JMP (3), NOP (2), with a clock that only sleeping moves.
    const int64_t c = int64_t(cycleNs);
    EXPECT_EQ(sleeps, (std::vector<int64_t>{2 * c, 3 * c, 2 * c}));

    // A jump of the wall clock beyond 100 ms is absorbed, not caught up or slept off.
    clock += 1'000'000'000;
    loop.step();
    EXPECT_EQ(sleeps.size(), 3u);
    loop.step();
    EXPECT_EQ(sleeps.back(), 2 * c);

    // Fast-mode requests lift the regulation.
    a->fastRequestsCounter = 1;
    loop.step();
    loop.step();
    EXPECT_EQ(sleeps.size(), 4u);
}

// At 1.0227 MHz the console reads the clock and sleeps once a sleep's worth of emulated
// time (25 times an emulated second), never for less, and keeps emulated time within a
// sleep's worth of wall time.
TEST(ConsoleRunLoop, NominalSpeedSleepsOnceASleepsWorth) {
    std::unique_ptr<Apple2> a = machineRunning({0xEA, 0x4C, 0x00, 0xD0}, 1.0227142857142857);
    const int64_t start = 5'000'000'000;
    int64_t clock = start;
    int clockReads = 0;
    std::vector<int64_t> sleeps;
    a->monotonicNs = [&] {
        clockReads++;
        return clock;
    };
    a->sleepNs = [&](int64_t ns) {
        sleeps.push_back(ns);
        clock += ns;
    };
    consoleRunLoop loop(*a);
    loop.start();
    int64_t worstLead = 0;
    while (a->cpu->GetCycles() < 1'022'714) {  // one emulated second
        loop.step();
        int64_t emulated = int64_t(double(a->cpu->GetCycles()) * a->cycleDurationNs);
        worstLead = std::max(worstLead, emulated - (clock - start));
        ASSERT_GE(emulated, clock - start);  // the simulated host takes no time
    }
    EXPECT_LE(sleeps.size(), size_t(1'000'000'000 / consoleMinSleepNs) + 1);
    EXPECT_GE(sleeps.size(), size_t(1'000'000'000 / consoleMinSleepNs) - 2);
    for (int64_t ns : sleeps) {
        EXPECT_GE(ns, consoleMinSleepNs);
        EXPECT_LT(ns, consoleMinSleepNs + 4'000);  // plus one instruction at most
    }
    EXPECT_LE(clockReads, int(sleeps.size()) + 2);
    EXPECT_LT(worstLead, consoleMinSleepNs + 4'000);
}

// Running in batches regulates exactly as stepping does.
TEST(ConsoleRunLoop, BatchesRegulateAsSteps) {
    std::vector<int64_t> sleeps[2];
    for (int batched = 0; batched < 2; batched++) {
        std::unique_ptr<Apple2> a = machineRunning({0xEA, 0x4C, 0x00, 0xD0}, 1.0227142857142857);
        int64_t clock = 0;
        a->monotonicNs = [&] { return clock; };
        a->sleepNs = [&, batched](int64_t ns) {
            sleeps[batched].push_back(ns);
            clock += ns;
        };
        consoleRunLoop loop(*a);
        loop.start();
        while (a->cpu->GetCycles() < 200'000) {
            if (batched)
                loop.run(1000);
            else
                loop.step();
        }
    }
    // The last batch may run on past the end and sleep once more.
    ASSERT_FALSE(sleeps[0].empty());
    ASSERT_GE(sleeps[1].size(), sleeps[0].size());
    EXPECT_LE(sleeps[1].size(), sleeps[0].size() + 1);
    sleeps[1].resize(sleeps[0].size());
    EXPECT_EQ(sleeps[0], sleeps[1]);
}

TEST(ConsoleRunLoop, FullSpeedNeverSleeps) {
    std::unique_ptr<Apple2> a = machineRunning({0xEA, 0x4C, 0x00, 0xD0}, 0);
    int sleeps = 0;
    a->sleepNs = [&](int64_t) { sleeps++; };
    consoleRunLoop loop(*a);
    loop.start();
    for (int i = 0; i < 1000; i++) loop.step();
    EXPECT_EQ(sleeps, 0);
}

TEST(ConsoleRunLoop, UndocumentedOpcodeStops) {
    for (uint8_t op : {0x02, 0x1A, 0xC2}) {
        std::unique_ptr<Apple2> a = machineRunning({op}, 0);
        consoleRunLoop loop(*a);
        loop.start();
        try {
            loop.step();
            FAIL() << "opcode ran";
        } catch (const programStop& e) {
            EXPECT_EQ(std::string(e.what()), strprintf("Unknown opcode 0x%02x\n", op));
        }
    }
}

}  // namespace
