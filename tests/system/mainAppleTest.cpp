#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "cards/cardLanguage.h"
#include "cards/cardSaturn.h"
#include "common/errors.h"
#include "core6502/nmos6502.h"
#include "floppy/cardDisk2.h"
#include "harness/testUtil.h"
#include "machine/characterGenerator.h"
#include "resources/resources.h"
#include "system/assembly.h"
#include "system/mainApple.h"
#include "system/models.h"
#include "system/options.h"

namespace {

bool storeHas(const std::string& name) {
    try {
        loadResource("<internal>/" + name);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// Which processor a machine got: the opcode tables of the two constructors differ.
bool sameOpcodes(const State& cpu, const State& reference) {
    for (int i = 0; i < 256; i++) {
        const opcode& a = (*cpu.opcodes)[i];
        const opcode& b = (*reference.opcodes)[i];
        if (a.action != b.action || a.cycles != b.cycles || a.addressMode != b.addressMode) {
            return false;
        }
    }
    return true;
}
bool isCMOS(const State& cpu) {
    return sameOpcodes(cpu, NewCMOS65c02(nullptr));
}
bool isNMOS(const State& cpu) {
    return sameOpcodes(cpu, NewNMOS6502(nullptr));
}

class MainAppleTest : public testing::Test {
  protected:
    void SetUp() override {
        rom12k = dir.pattern("main12k.rom", 0x3000, 1);
        rom16k = dir.pattern("main16k.rom", 0x4000, 2);
        char2k = dir.pattern("char2k.rom", 2048, 3);
        char4k = dir.pattern("char4k.rom", 4096, 4);
        char2047 = dir.pattern("char2047.rom", 2047);
        wrongRom = dir.pattern("wrong.rom", 0x2000);
        missing = dir.prefix() + "missing.rom";
    }

    // Arguments that give a complete //e without the embedded store: generated ROMs, and
    // no card whose firmware only the store has.
    std::vector<std::string> standalone(std::vector<std::string> extra = {}) const {
        std::vector<std::string> args = {"-rom",
                                         rom16k,
                                         "-charRom",
                                         char4k,
                                         "-disk2Slot",
                                         "-1",
                                         "-memoryExpSlot",
                                         "-1",
                                         "-thunderClockCardSlot",
                                         "-1"};
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    }

    testutil::tempFolder dir;
    std::string rom12k, rom16k, char2k, char4k, char2047, wrongRom, missing;
};

TEST_F(MainAppleTest, DefaultsGiveAnEnhancedIIe) {
    const bool store = storeHas("Apple2e_Enhanced.rom") &&
                       storeHas("Apple IIe Video Enhanced - 342-0265-A - 2732.bin");
    std::vector<std::string> args;
    if (!store) args = standalone();
    auto a = MainApple(args);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->Name, "Apple //e");
    EXPECT_TRUE(a->isApple2e);
    ASSERT_TRUE(a->cpu);
    EXPECT_TRUE(isCMOS(*a->cpu));
    EXPECT_FALSE(isNMOS(*a->cpu));
    EXPECT_EQ(a->cpu->mem, a->mmu.get());
    EXPECT_NE(dynamic_cast<cardLanguage*>(a->cards[0].get()), nullptr);
    EXPECT_EQ(a->mmu->physicalLangRAM.size(), 1u);
    EXPECT_EQ(a->mmu->physicalExtRAM.size(), 128u);  // 8 MB of RAMWorks
    ASSERT_TRUE(a->cg);
    EXPECT_EQ(a->cg->pageCount(), 2);
    EXPECT_EQ(a->cg->page, 0);
    EXPECT_EQ(a->cg->columnMap, &charGenColumnsMap2e);
    EXPECT_DOUBLE_EQ(a->cycleDurationNs, 1000 / 1.0227142857142857);
    EXPECT_TRUE(a->isColor);
    EXPECT_TRUE(a->fastMode);
    EXPECT_FALSE(a->IsProfiling());
    EXPECT_FALSE(a->cpu->GetTrace());
    EXPECT_FALSE(a->io->trace);
    EXPECT_FALSE(a->io->panicNotImplemented);
    // The main ROM is the 16 KB image at $C000 in ROM page 0.
    auto rom = std::dynamic_pointer_cast<memoryRange>(a->mmu->physicalROM[0]);
    ASSERT_TRUE(rom);
    EXPECT_EQ(rom->base, 0xC000);
    EXPECT_EQ(rom->size(), 0x4000u);
    if (!store) {
        EXPECT_EQ(rom->peek(0xC000), 2);
        EXPECT_EQ(rom->peek(0xFFFF), uint8_t(0x3FFF + 2));
    }
}

struct modelCase {
    const char* model;
    const char* name;
    bool cmos;
    bool apple2e;
    size_t auxBanks;  // with -ramworks 0
    charColumnMap columnMap;
    bool bigRom;
};

class MainAppleModels : public MainAppleTest, public testing::WithParamInterface<modelCase> {};

TEST_P(MainAppleModels, NameProcessorAndMemory) {
    const modelCase& c = GetParam();
    auto a = MainApple(standalone({"-model", c.model, "-rom", c.bigRom ? rom16k : rom12k,
                                   "-ramworks", "0", "-vidHDSlot", "2"}));
    ASSERT_TRUE(a);
    EXPECT_EQ(a->Name, c.name);
    EXPECT_EQ(a->isApple2e, c.apple2e);
    EXPECT_EQ(isCMOS(*a->cpu), c.cmos);
    EXPECT_EQ(isNMOS(*a->cpu), !c.cmos);
    EXPECT_EQ(a->mmu->physicalExtRAM.size(), c.auxBanks);
    EXPECT_EQ(a->cg->columnMap, c.columnMap);
    // A character ROM given by name starts on page 0, the Base 64A's too.
    EXPECT_EQ(a->cg->page, 0);
    auto rom = std::dynamic_pointer_cast<memoryRange>(a->mmu->physicalROM[0]);
    ASSERT_TRUE(rom);
    EXPECT_EQ(rom->base, c.bigRom ? 0xC000 : 0xD000);
    EXPECT_EQ(rom->name, "Main ROM");
    // The IIe models register their memory switches; the others leave $C013 free.
    EXPECT_EQ(bool(a->io->softSwitchesR[0x13]), c.apple2e);
    // The VidHD card is only for the IIe models.
    if (!c.apple2e) {
        EXPECT_FALSE(a->cards[2]);
    }
    // The common Apple II switches are there for every model.
    EXPECT_EQ(a->io->softSwitchesRName[0x51], "TEXTON");
}

TEST_P(MainAppleModels, RamWorksBanksForEveryModel) {
    const modelCase& c = GetParam();
    auto a = MainApple(
        standalone({"-model", c.model, "-rom", c.bigRom ? rom16k : rom12k, "-ramworks", "16384"}));
    ASSERT_TRUE(a);
    EXPECT_EQ(a->mmu->physicalExtRAM.size(), 256u);
    EXPECT_EQ(a->io->softSwitchesRName[0x71], "RAMWORKSR");
}

INSTANTIATE_TEST_SUITE_P(
    All, MainAppleModels,
    testing::Values(
        modelCase{"2plus", "Apple ][+", false, false, 0, &charGenColumnsMap2Plus, false},
        modelCase{"2e", "Apple IIe", false, true, 1, &charGenColumnsMap2e, true},
        modelCase{"2enh", "Apple //e", true, true, 1, &charGenColumnsMap2e, true},
        modelCase{"base64a", "Base 64A", false, false, 0, &charGenColumnsMapBase64a, false}),
    [](const testing::TestParamInfo<modelCase>& info) { return std::string(info.param.model); });

struct optionEffectCase {
    const char* label;
    std::vector<std::string> args;
    bool (*check)(const Apple2& a);
};

class MainAppleOptionEffects : public MainAppleTest,
                               public testing::WithParamInterface<optionEffectCase> {};

TEST_P(MainAppleOptionEffects, Apply) {
    const optionEffectCase& c = GetParam();
    auto a = MainApple(standalone(c.args));
    ASSERT_TRUE(a);
    EXPECT_TRUE(c.check(*a)) << c.label;
}

INSTANTIATE_TEST_SUITE_P(
    Options, MainAppleOptionEffects,
    testing::Values(
        optionEffectCase{
            "fullSpeed", {"-mhz", "0"}, [](const Apple2& a) { return a.cycleDurationNs == 0; }},
        optionEffectCase{
            "negativeSpeed", {"-mhz=-3"}, [](const Apple2& a) { return a.cycleDurationNs == 0; }},
        optionEffectCase{
            "twoMhz", {"-mhz=2"}, [](const Apple2& a) { return a.cycleDurationNs == 500; }},
        optionEffectCase{"mono", {"-mono"}, [](const Apple2& a) { return !a.isColor; }},
        optionEffectCase{
            "noFastDisk", {"-fastDisk=false"}, [](const Apple2& a) { return !a.fastMode; }},
        optionEffectCase{
            "traceCpu", {"-traceCpu"}, [](const Apple2& a) { return a.cpu->GetTrace(); }},
        optionEffectCase{"traceSS", {"-traceSS"}, [](const Apple2& a) { return a.io->trace; }},
        optionEffectCase{
            "panicSS", {"-panicSS"}, [](const Apple2& a) { return a.io->panicNotImplemented; }},
        optionEffectCase{
            "traceMLI", {"-traceMLI"}, [](const Apple2& a) { return bool(a.traceMLI); }},
        optionEffectCase{"noTraceMLI", {}, [](const Apple2& a) { return !a.traceMLI; }},
        optionEffectCase{"undocumented",
                         {"-model", "2plus", "-undocumented"},
                         [](const Apple2& a) {
                             return a.cpu->opcodes == &opcodesNMOS6502Undocumented();
                         }},
        optionEffectCase{"undocumentedLeavesThe65C02Alone",
                         {"-undocumented"},
                         [](const Apple2& a) { return isCMOS(*a.cpu) && !a.cpu->undocumented; }},
        optionEffectCase{"exactCycles",
                         {"-model", "2plus", "-undocumented", "-exactCycles"},
                         [](const Apple2& a) {
                             return a.cpu->exactCycles &&
                                    a.cpu->opcodes == &opcodesNMOS6502UndocumentedExact();
                         }},
        optionEffectCase{"fixedCycles", {}, [](const Apple2& a) { return !a.cpu->exactCycles; }},
        optionEffectCase{"documentedOnly",
                         {"-model", "2e"},
                         [](const Apple2& a) { return isNMOS(*a.cpu) && !a.cpu->undocumented; }},
        optionEffectCase{"profile", {"-profile"}, [](const Apple2& a) { return a.IsProfiling(); }},
        optionEffectCase{
            "noLanguageCard",
            {"-languageCardSlot", "-1"},
            [](const Apple2& a) { return !a.cards[0] && a.mmu->physicalLangRAM.empty(); }},
        optionEffectCase{"languageCardSlot5",
                         {"-languageCardSlot", "5"},
                         [](const Apple2& a) {
                             return !a.cards[0] && dynamic_cast<cardLanguage*>(a.cards[5].get()) &&
                                    a.io->softSwitchesRName[0xD0] == "LANGCARDR";
                         }},
        optionEffectCase{"saturn",
                         {"-languageCardSlot", "-1", "-saturnCardSlot", "0"},
                         [](const Apple2& a) {
                             return dynamic_cast<cardSaturn*>(a.cards[0].get()) &&
                                    a.mmu->physicalLangRAM.size() == 8;
                         }},
        // Both cards: the Saturn card is assigned last and its RAM blocks win.
        optionEffectCase{"languageAndSaturn",
                         {"-saturnCardSlot", "1"},
                         [](const Apple2& a) {
                             return dynamic_cast<cardLanguage*>(a.cards[0].get()) &&
                                    dynamic_cast<cardSaturn*>(a.cards[1].get()) &&
                                    a.mmu->physicalLangRAM.size() == 8;
                         }},
        optionEffectCase{"noRamWorks",
                         {"-ramworks", "0"},
                         [](const Apple2& a) {
                             return a.mmu->physicalExtRAM.size() == 1 && !a.io->softSwitchesR[0x71];
                         }},
        optionEffectCase{"ramWorks64k",
                         {"-ramworks", "64"},
                         [](const Apple2& a) { return a.mmu->physicalExtRAM.size() == 1; }},
        optionEffectCase{
            "twoPageCharRomPage", {}, [](const Apple2& a) { return a.cg->pageCount() == 2; }},
        // An empty positional argument changes nothing; the options after it are read.
        optionEffectCase{"optionsAfterAnEmptyImage",
                         {"", "-mono"},
                         [](const Apple2& a) { return a.Name == "Apple //e" && !a.isColor; }},
        optionEffectCase{"panicSSInTheConsoleSpelling",
                         {"-panicss"},
                         [](const Apple2& a) { return a.io->panicNotImplemented; }},
        optionEffectCase{"monoFalseAsTwoWords",
                         {"-mono", "-mono", "false"},
                         [](const Apple2& a) { return a.isColor && !a.cards[7]; }},
        // -hdSlot without a hard disk image takes no slot.
        optionEffectCase{"hdSlotWithoutImage",
                         {"-hdSlot", "3"},
                         [](const Apple2& a) { return a.cards[3] && !a.cards[7]; }}),
    [](const testing::TestParamInfo<optionEffectCase>& info) {
        return std::string(info.param.label);
    });

TEST_F(MainAppleTest, TraceOfRegistrationsStartsWithTheModel) {
    testing::internal::CaptureStdout();
    auto a = MainApple(standalone({"-model", "2plus", "-rom", rom12k, "-traceSSReg"}));
    std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(a);
    EXPECT_EQ(out.rfind("Softswitch registered in $c000 for reads as KEYBOARD\n", 0), 0u) << out;
    EXPECT_NE(out.find("Softswitch registered in $c080 for writes as LANGCARDW\n"),
              std::string::npos);
}

// Messages and exit statuses of bad command lines, through the helper a main() uses.
struct badInputCase {
    const char* label;
    std::vector<std::string> args;  // "@name" stands for a generated file
    int status;
    std::string message;  // expected on standard error; empty: any message
    bool exact;
};

class MainAppleBadInput : public MainAppleTest, public testing::WithParamInterface<badInputCase> {
  protected:
    std::string file(const std::string& arg) const {
        if (arg == "@rom16k") return rom16k;
        if (arg == "@rom12k") return rom12k;
        if (arg == "@char4k") return char4k;
        if (arg == "@char2047") return char2047;
        if (arg == "@wrong") return wrongRom;
        if (arg == "@missing") return missing;
        return arg;
    }
};

TEST_P(MainAppleBadInput, StopsWithItsMessage) {
    const badInputCase& c = GetParam();
    std::vector<std::string> extra;
    for (auto& arg : c.args) extra.push_back(file(arg));
    std::string message = c.message;
    for (const char* name : {"@rom16k", "@rom12k", "@char4k", "@char2047", "@wrong", "@missing"}) {
        for (size_t at; (at = message.find(name)) != std::string::npos;)
            message.replace(at, std::strlen(name), file(name));
    }
    std::unique_ptr<Apple2> a;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    int status = runMainApple(standalone(extra), a);
    std::string err = testing::internal::GetCapturedStderr();
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(status, c.status);
    EXPECT_FALSE(a);
    EXPECT_TRUE(out.empty()) << out;
    ASSERT_FALSE(err.empty());
    if (c.exact) {
        EXPECT_EQ(err, message + "\n");
    } else {
        EXPECT_NE(err.find(message), std::string::npos) << err;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Errors, MainAppleBadInput,
    testing::Values(
        badInputCase{"missingRom", {"-rom", "@missing"}, 1, "missing.rom", false},
        badInputCase{"wrongRomSize",
                     {"-rom", "@wrong"},
                     1,
                     "Rom size not supported: @wrong is 8192 bytes; the 2enh model takes 16384 "
                     "bytes ($C000-$FFFF)",
                     true},
        badInputCase{"charRomAsMainRom",
                     {"-model", "2plus", "-rom", "@char4k"},
                     1,
                     "Rom size not supported: @char4k is 4096 bytes; the 2plus model takes 12288 "
                     "bytes ($D000-$FFFF) or 16384 bytes ($C000-$FFFF)",
                     true},
        badInputCase{"smallRomForTheIIe",
                     {"-model", "2e", "-rom", "@rom12k"},
                     1,
                     "Rom size not supported: @rom12k is 12288 bytes; the 2e model takes the 16384 "
                     "bytes of a IIe ROM ($C000-$FFFF, with its $C100-$CFFF firmware)",
                     true},
        badInputCase{"missingCharRom", {"-charRom", "@missing"}, 1, "missing.rom", false},
        badInputCase{
            "shortCharRom", {"-charRom", "@char2047"}, 1, "Character ROM size not supported", true},
        badInputCase{"unknownModel",
                     {"-model", "2c"},
                     1,
                     "Model not supported: 2c (2plus, 2e, 2enh, base64a)",
                     true},
        badInputCase{"modelCase",
                     {"-model", "2PLUS"},
                     1,
                     "Model not supported: 2PLUS (2plus, 2e, 2enh, base64a)",
                     true},
        // Options after the image are read; a second image is refused.
        badInputCase{"optionAfterTheImage",
                     {"@missing", "-model", "2c"},
                     1,
                     "Model not supported: 2c (2plus, 2e, 2enh, base64a)",
                     true},
        badInputCase{"unknownOptionAfterTheImage",
                     {"@missing", "-bogus"},
                     1,
                     "unknown option: -bogus",
                     false},
        badInputCase{"secondImage",
                     {"one.dsk", "-mono", "two.dsk"},
                     1,
                     "Only one image can be given as an argument: two.dsk comes after one.dsk "
                     "(name the others with -disk, -diskb, -hd or -disk35)",
                     true},
        // Two cards for one slot, named with the options that put them there.
        badInputCase{"saturnOnTheLanguageCard",
                     {"-saturnCardSlot", "0"},
                     1,
                     "Slot 0 has two cards: the language card (-languageCardSlot 0) and the "
                     "Saturn card (-saturnCardSlot 0); give one of them another slot, or -1 for "
                     "none",
                     true},
        badInputCase{"memoryExpansionOnTheFastChip",
                     {"-memoryExpSlot", "3"},
                     1,
                     "Slot 3 has two cards: the Memory Expansion card (-memoryExpSlot 3) and the "
                     "FASTChip card (-fastChipSlot 3);",
                     false},
        badInputCase{"clockOnTheVidHD",
                     {"-thunderClockCardSlot", "2"},
                     1,
                     "Slot 2 has two cards: the ThunderClock Plus card (-thunderClockCardSlot 2) "
                     "and the VidHD card (-vidHDSlot 2);",
                     false},
        badInputCase{"hardDiskOnTheDiskII",
                     {"-disk2Slot", "6", "-hd", "@missing", "-hdSlot", "6"},
                     1,
                     "Slot 6 has two cards: the Disk II controller (-disk2Slot 6) and the hard "
                     "disk (-hdSlot 6);",
                     false},
        badInputCase{"hardDiskOnTheSmartPort",
                     {"-hd", "@missing", "-disk35", "@missing", "-hdSlot", "5"},
                     1,
                     "Slot 5 has two cards: the SmartPort disk of -disk35 (slot 5) and the hard "
                     "disk (-hdSlot 5);",
                     false},
        badInputCase{"imageArgumentOnTheLanguageCardsSlot",
                     {"-languageCardSlot", "7", "@missing"},
                     1,
                     "Slot 7 has two cards: the language card (-languageCardSlot 7) and the hard "
                     "disk (slot 7);",
                     false},
        badInputCase{"unknownOption", {"-colour"}, 1, "unknown option: -colour", false},
        badInputCase{"badInteger",
                     {"-ramworks", "lots"},
                     1,
                     "invalid value \"lots\" for option -ramworks",
                     false},
        badInputCase{"badFloat", {"-mhz=fast"}, 1, "for option -mhz", false},
        badInputCase{"slot8",
                     {"-languageCardSlot", "8"},
                     1,
                     "Slot 8 of option languageCardSlot is out of range 0 to 7 (-1 for none)",
                     true},
        badInputCase{"saturnSlot",
                     {"-saturnCardSlot=12"},
                     1,
                     "Slot 12 of option saturnCardSlot is out of range 0 to 7 (-1 for none)",
                     true},
        badInputCase{"disk2Slot", {"-disk2Slot", "8"}, 1, "option disk2Slot", false},
        badInputCase{"hdSlot", {"-hdSlot", "9"}, 1, "option hdSlot", false},
        badInputCase{"vidHDSlot", {"-vidHDSlot", "8"}, 1, "option vidHDSlot", false},
        badInputCase{"fastChipSlot", {"-fastChipSlot", "8"}, 1, "option fastChipSlot", false},
        badInputCase{"memoryExpSlot", {"-memoryExpSlot", "8"}, 1, "option memoryExpSlot", false},
        badInputCase{"thunderClockSlot",
                     {"-thunderClockCardSlot", "8"},
                     1,
                     "option thunderClockCardSlot",
                     false},
        badInputCase{"nscSlot",
                     {"-nsc", "9"},
                     1,
                     "Slot 9 of option nsc is out of range 0 to 7 (-1 for none)",
                     true},
        badInputCase{"diskRomWrongSize",
                     {"-disk2Slot", "6", "-diskRom", "@wrong"},
                     1,
                     "Invalid ROM size",
                     true},
        badInputCase{"missingWoz", {"-woz", "@missing"}, 1, "missing.rom", false},
        badInputCase{"ramworksNotMultiple",
                     {"-ramworks", "100"},
                     1,
                     "Ramworks size must be a multiple of 64",
                     true},
        badInputCase{"ramworksNegative",
                     {"-ramworks", "-64"},
                     1,
                     "RAMWorks size must be between 0 and 16384",
                     true},
        badInputCase{"ramworksTooBig",
                     {"-ramworks", "16448"},
                     1,
                     "RAMWorks size must be between 0 and 16384",
                     true}),
    [](const testing::TestParamInfo<badInputCase>& info) { return std::string(info.param.label); });

// The first positional argument replaces the first drive's image when it is a floppy.
TEST_F(MainAppleTest, PositionalFloppyGoesToTheFirstDrive) {
    std::string diskRom = dir.pattern("disk2.rom", 256);
    std::string dsk = dir.pattern("image.dsk", 143360);
    auto a = MainApple(standalone({"-disk2Slot", "6", "-diskRom", diskRom, "-disk", "", dsk}));
    ASSERT_TRUE(a);
    auto* disk2 = dynamic_cast<cardDisk2*>(a->cards[6].get());
    ASSERT_NE(disk2, nullptr);
    EXPECT_TRUE(disk2->drive[0].disk);
    EXPECT_FALSE(disk2->drive[1].disk);

    auto empty = MainApple(standalone({"-disk2Slot", "6", "-diskRom", diskRom, "-disk", ""}));
    ASSERT_TRUE(empty);
    disk2 = dynamic_cast<cardDisk2*>(empty->cards[6].get());
    ASSERT_NE(disk2, nullptr);
    EXPECT_FALSE(disk2->drive[0].disk);
}

// Slot 0 means no Disk II, while the language card does go to slot 0.
TEST_F(MainAppleTest, DiskSlotZeroMeansNoController) {
    std::string diskRom = dir.pattern("disk2.rom", 256);
    auto a = MainApple(standalone({"-disk2Slot", "0", "-diskRom", diskRom}));
    ASSERT_TRUE(a);
    EXPECT_NE(dynamic_cast<cardLanguage*>(a->cards[0].get()), nullptr);
    for (auto& c : a->cards) EXPECT_EQ(dynamic_cast<cardDisk2*>(c.get()), nullptr);
}

// The VidHD never comes on the ][+, so its slot is free there.
TEST_F(MainAppleTest, VidHDSlotIsFreeOnTheApple2Plus) {
    auto a = MainApple(standalone({"-model", "2plus", "-rom", rom12k, "-fastChipSlot", "2"}));
    ASSERT_TRUE(a);
    EXPECT_TRUE(a->cards[2]);
    EXPECT_FALSE(a->cards[3]);
}

TEST_F(MainAppleTest, WozInformationEndsWithoutAMachine) {
    std::string woz = testutil::testData("disks/dos33-master.woz");
    REQUIRE_TEST_DATA("disks/dos33-master.woz");
    std::unique_ptr<Apple2> a;
    testing::internal::CaptureStdout();
    // The WOZ dump comes before anything else: a bad model is never looked at.
    int status = runMainApple({"-woz", woz, "-model", "none"}, a);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(status, 0);
    EXPECT_FALSE(a);
    EXPECT_FALSE(out.empty());
}

TEST_F(MainAppleTest, ErrorsAreStartupErrors) {
    EXPECT_THROW(MainApple(standalone({"-model", "iigs"})), startupError);
    EXPECT_THROW(MainApple(standalone({"-rom", missing})), startupError);
    EXPECT_THROW(MainApple(standalone({"-unknown"})), optionExit);
}

TEST_F(MainAppleTest, HelpListsAllOptionsAndEndsWithZero) {
    std::unique_ptr<Apple2> a;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    int status = runMainApple({"-help"}, a);
    std::string err = testing::internal::GetCapturedStderr();
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(status, 0);
    EXPECT_FALSE(a);
    EXPECT_TRUE(err.empty());
    size_t count = 0;
    for (size_t pos = out.find("\n  -"); pos != std::string::npos; pos = out.find("\n  -", pos + 1))
        count++;
    EXPECT_EQ(count, std::size(testutil::graphicalOptionNames)) << out;
    for (const char* n : testutil::graphicalOptionNames) {
        EXPECT_NE(out.find(std::string("\n  -") + n + " "), std::string::npos) << n;
    }
    // A few lines in full: type, help text and default.
    EXPECT_NE(out.find("  -mhz float\n        cpu speed in Mhz, use 0 for full speed. Use F5 to "
                       "toggle. (default 1.0227142857142857)\n"),
              std::string::npos);
    EXPECT_NE(out.find("  -model string\n        set base model. Models available 2plus, 2e, "
                       "2enh, base64a (default \"2enh\")\n"),
              std::string::npos);
    EXPECT_NE(out.find("  -ramworks int\n        memory to use with RAMWorks card, 0 for no "
                       "card, max is 16384 (default 8192)\n"),
              std::string::npos);
    EXPECT_NE(out.find("  -rgb bool\n        emulate the RGB modes of the 80col RGB card for "
                       "DHGR (default true)\n"),
              std::string::npos);
    EXPECT_NE(out.find("  -diskb string\n        file to load on the second disk drive (default "
                       "\"\")\n"),
              std::string::npos);
}

TEST_F(MainAppleTest, DumpCharsPrintsTheMapAndReturnsNothing) {
    std::unique_ptr<Apple2> a;
    testing::internal::CaptureStdout();
    int status = runMainApple(
        standalone({"-model", "2plus", "-rom", rom12k, "-charRom", char4k, "-dumpChars"}), a);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(status, 0);
    EXPECT_FALSE(a);
    size_t count = 0;
    for (size_t pos = out.find("Char: "); pos != std::string::npos;
         pos = out.find("Char: ", pos + 1))
        count++;
    EXPECT_EQ(count, 512u);
    EXPECT_EQ(out.rfind("Char: 0\n---------\n", 0), 0u);
}

TEST_F(MainAppleTest, Base64aDefaultRomComesFromTheStore) {
    if (storeHas("BASE64A_D0.BIN") && storeHas("BASE64A_ROM7_CharGen.BIN")) {
        auto a = MainApple(
            standalone({"-model", "base64a", "-rom", "<default>", "-charRom", "<default>"}));
        ASSERT_TRUE(a);
        EXPECT_EQ(a->cg->page, 1);
        EXPECT_EQ(a->mmu->getActiveROMPage(), 0);
        for (int j = 0; j < 4; j++) EXPECT_TRUE(a->mmu->physicalROM[j]) << j;
    } else {
        // Without the store the first of the six pieces cannot be read.
        try {
            MainApple(standalone({"-model", "base64a", "-rom", "<default>"}));
            FAIL() << "built a Base 64A without its ROM";
        } catch (const startupError& e) {
            EXPECT_NE(std::string(e.what()).find("BASE64A_D0.BIN"), std::string::npos) << e.what();
        }
    }
}

// The Base 64A ROM from six generated pieces: five 4 KB files with their piece of two
// pages, and the 8 KB $F800 file with its piece of all four.
class Base64aRomTest : public testing::Test {
  protected:
    void SetUp() override {
        for (int i = 0; i < 6; i++) {
            size_t size = i == 5 ? 0x2000 : 0x1000;
            std::vector<uint8_t> bytes(size);
            for (size_t k = 0; k < size; k++) bytes[k] = pieceByte(i, k);
            dir.write(strprintf("BASE64A_%X.BIN", 0xD0 + 8 * i), bytes);
        }
        a = std::make_unique<Apple2>();
        setBase64a(*a);
        loadBase64aRom(a.get(), dir.prefix());
    }
    static uint8_t pieceByte(int file, size_t offset) {
        return uint8_t(file * 37 + (offset >> 11) * 101 + offset * 3);
    }
    // What ROM page `page` holds at `address`.
    static uint8_t expected(int page, uint16_t address) {
        int file = (address - 0xD000) >> 11;
        size_t size = file == 5 ? 0x2000 : 0x1000;
        size_t offset = (size_t(page) * 0x800) % size + ((address - 0xD000) & 0x7FF);
        return pieceByte(file, offset);
    }

    testutil::tempFolder dir;
    std::unique_ptr<Apple2> a;
};

TEST_F(Base64aRomTest, FourPagesAssembledFromTheSixFiles) {
    for (int j = 0; j < 4; j++) {
        auto page = std::dynamic_pointer_cast<memoryRange>(a->mmu->physicalROM[j]);
        ASSERT_TRUE(page) << j;
        EXPECT_EQ(page->name, strprintf("Base64 ROM page %d", j));
        EXPECT_EQ(page->base, 0xD000);
        ASSERT_EQ(page->size(), 0x3000u);
        for (uint32_t address = 0xD000; address <= 0xFFFF; address++) {
            ASSERT_EQ(page->peek(uint16_t(address)), expected(j, uint16_t(address)))
                << "page " << j << " address " << std::hex << address;
        }
    }
    EXPECT_EQ(a->mmu->getActiveROMPage(), 0);
    // The pieces of a 4 KB file repeat on pages 2 and 3.
    EXPECT_EQ(a->mmu->physicalROM[2]->peek(0xD000), a->mmu->physicalROM[0]->peek(0xD000));
    EXPECT_NE(a->mmu->physicalROM[2]->peek(0xF800), a->mmu->physicalROM[0]->peek(0xF800));
}

TEST_F(Base64aRomTest, AnnunciatorsSelectTheVisiblePage) {
    memoryManager& mmu = *a->mmu;
    EXPECT_EQ(mmu.Peek(0xFFFC), expected(0, 0xFFFC));
    struct step {
        uint16_t address;
        bool write;
        int page;
    } steps[] = {
        {0xC059, false, 1}, {0xC05B, false, 3}, {0xC058, false, 2}, {0xC05A, false, 0},
        {0xC05B, true, 2},  {0xC059, true, 3},  {0xC05A, true, 1},  {0xC058, true, 0},
    };
    for (const step& s : steps) {
        if (s.write) {
            mmu.Poke(s.address, 0xFF);
        } else {
            EXPECT_EQ(mmu.Peek(s.address), 0) << std::hex << s.address;
        }
        EXPECT_EQ(mmu.getActiveROMPage(), s.page) << std::hex << s.address;
        for (uint16_t address : {0xD000, 0xDFFF, 0xF800, 0xFFFC}) {
            EXPECT_EQ(mmu.Peek(address), expected(s.page, address))
                << std::hex << s.address << " " << address;
        }
    }
    EXPECT_EQ(a->io->softSwitchesRName[0x59], "ANN0ON-ROM");
    EXPECT_EQ(a->io->softSwitchesWName[0x5B], "ANN1ON-ROM");
    EXPECT_EQ(a->io->softSwitchesWName[0x0C], "80COLOFF");
    EXPECT_EQ(a->io->softSwitchesWName[0x0E], "ALTCHARSETOFF");
    EXPECT_EQ(a->io->softSwitchesWName[0x30], "SPEAKER");
}

TEST_F(Base64aRomTest, WritesWithoutLanguageCardChangeTheVisiblePage) {
    memoryManager& mmu = *a->mmu;
    mmu.Peek(0xC059);
    mmu.Poke(0xE123, 0x5A);
    EXPECT_EQ(mmu.Peek(0xE123), 0x5A);
    EXPECT_EQ(a->mmu->physicalROM[1]->peek(0xE123), 0x5A);
    EXPECT_EQ(a->mmu->physicalROM[0]->peek(0xE123), expected(0, 0xE123));
}

// Every switch from every page to every other, made as the processor's quiet write, as a
// write through Poke and as a read, under each mode of the language card: $D000-$FFFF reads
// the visible ROM page where the card leaves reads to the ROM and the card's RAM where it
// takes them, in the direct page map as through Peek, and the writes land in the card's RAM
// or in the visible page.
TEST_F(Base64aRomTest, SwitchedPagesReadRightInEveryLanguageCardMode) {
    AddLanguageCard(*a, 0);
    memoryManager& mmu = *a->mmu;
    ASSERT_EQ(mmu.physicalLangRAM.size(), 1u);
    // The RAM of the card, unlike any ROM page: bank 2 answers $D000-$DFFF in these modes.
    auto ramByte = [](uint16_t address) {
        return uint8_t((address >= 0xE000 ? 0x5A : 0xC3) ^ address ^ (address >> 8) * 7);
    };
    for (uint32_t address = 0xD000; address <= 0xFFFF; address++) {
        memoryRange& r = address <= 0xDFFF ? *mmu.physicalLangAltRAM[0] : *mmu.physicalLangRAM[0];
        (*r.data)[address - r.base] = ramByte(uint16_t(address));
    }
    enum class path { quietWrite, poke, peek };
    struct lcMode {
        uint16_t sw;  // read twice
        bool readsRAM, writesRAM;
    } modes[] = {
        {0xC080, true, false},
        {0xC081, false, true},
        {0xC082, false, false},
        {0xC083, true, true},
    };
    // The switch of each page bit, off and on.
    const uint16_t bitSwitch[2][2] = {{0xC058, 0xC059}, {0xC05A, 0xC05B}};
    auto flip = [&](uint16_t address, path how) {
        if (how == path::peek) {
            mmu.Peek(address);
        } else if (how == path::poke) {
            mmu.Poke(address, 0);
        } else {
            const Memory::quietWrite* q = mmu.quietWriteAt(address);
            ASSERT_NE(q, nullptr) << std::hex << address;
            q->fn(q->ctx, q->arg, 0);
        }
    };
    for (path how : {path::quietWrite, path::poke, path::peek}) {
        for (const lcMode& mode : modes) {
            for (int from = 0; from < 4; from++) {
                for (int to = 0; to < 4; to++) {
                    mmu.Peek(mode.sw);
                    mmu.Peek(mode.sw);
                    for (int bit = 0; bit < 2; bit++) mmu.Poke(bitSwitch[bit][from >> bit & 1], 0);
                    ASSERT_EQ(mmu.getActiveROMPage(), from);
                    for (int bit = 0; bit < 2; bit++)
                        if (((from ^ to) >> bit) & 1) flip(bitSwitch[bit][to >> bit & 1], how);
                    ASSERT_EQ(mmu.getActiveROMPage(), to);
                    const std::string where = strprintf("path %d, $%04X mode, page %d to %d",
                                                        int(how), mode.sw, from, to);
                    for (int page = 0xD0; page <= 0xFF; page++) {
                        const uint16_t base = uint16_t(page << 8);
                        const uint8_t* direct = mmu.readPage[size_t(page)];
                        ASSERT_NE(direct, nullptr) << where << " page $" << std::hex << page;
                        for (int i = 0; i < 256; i++) {
                            const uint16_t address = uint16_t(base + i);
                            const uint8_t want =
                                mode.readsRAM ? ramByte(address) : expected(to, address);
                            ASSERT_EQ(direct[i], want) << where << " $" << std::hex << address;
                        }
                        for (uint16_t address : {base, uint16_t(base + 0xFF)}) {
                            ASSERT_EQ(mmu.Peek(address),
                                      mode.readsRAM ? ramByte(address) : expected(to, address))
                                << where << " $" << std::hex << address;
                        }
                        memoryHandler* ram = page <= 0xDF ? mmu.physicalLangAltRAM[0].get()
                                                          : mmu.physicalLangRAM[0].get();
                        memoryHandler* target =
                            mode.writesRAM ? ram : mmu.physicalROM[size_t(to)].get();
                        ASSERT_EQ(mmu.writePage[size_t(page)],
                                  target->directWritePage(uint8_t(page)))
                            << where << " page $" << std::hex << page;
                    }
                }
            }
        }
    }
}

struct speakerCounter : SpeakerProvider {
    int clicks = 0;
    void Click(uint64_t) override { clicks++; }
};

TEST_F(Base64aRomTest, SpeakerClicksOnWrites) {
    speakerCounter s;
    a->SetSpeakerProvider(&s);
    a->mmu->Poke(0xC030, 0);
    a->mmu->Peek(0xC030);
    EXPECT_EQ(s.clicks, 2);
}

TEST(Base64aRom, PiecesThatCannotBeCutAreRefused) {
    testutil::tempFolder dir;
    for (int i = 0; i < 6; i++) {
        dir.pattern(strprintf("BASE64A_%X.BIN", 0xD0 + 8 * i), i == 2 ? 3000 : 0x800);
    }
    Apple2 a;
    setBase64a(a);
    try {
        loadBase64aRom(&a, dir.prefix());
        FAIL() << "a 3000-byte piece was accepted";
    } catch (const startupError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Rom size not supported: " + dir.prefix() +
                      "BASE64A_E0.BIN is 3000 bytes; a piece of the Base 64A ROM is 2048 bytes "
                      "or a multiple of them");
    }
}

TEST(Base64aRom, MissingPieceIsTheResourceError) {
    testutil::tempFolder dir;
    for (int i = 0; i < 5; i++) dir.pattern(strprintf("BASE64A_%X.BIN", 0xD0 + 8 * i), 0x800);
    Apple2 a;
    setBase64a(a);
    try {
        loadBase64aRom(&a, dir.prefix());
        FAIL() << "a missing piece was accepted";
    } catch (const startupError& e) {
        EXPECT_NE(std::string(e.what()).find("BASE64A_F8.BIN"), std::string::npos) << e.what();
    }
}

TEST(LoadRom, SizesAndPlacement) {
    testutil::tempFolder dir;
    struct {
        size_t size;
        bool ok;
        uint16_t base;
    } cases[] = {{0x3000, true, 0xD000}, {0x4000, true, 0xC000}, {0x2FFF, false, 0},
                 {0x4001, false, 0},     {0, false, 0},          {0xC000, false, 0}};
    for (auto& c : cases) {
        Apple2 a;
        std::string file = dir.pattern("rom" + std::to_string(c.size), c.size, 9);
        if (c.ok) {
            LoadRom(a, file);
            auto rom = std::dynamic_pointer_cast<memoryRangeROM>(a.mmu->physicalROM[0]);
            ASSERT_TRUE(rom) << c.size;
            EXPECT_EQ(rom->base, c.base);
            EXPECT_EQ(rom->name, "Main ROM");
            EXPECT_EQ(rom->peek(0xFFFF), uint8_t(c.size - 1 + 9));
            rom->poke(0xFFFF, 0);  // read-only
            EXPECT_EQ(rom->peek(0xFFFF), uint8_t(c.size - 1 + 9));
        } else {
            try {
                LoadRom(a, file);
                FAIL() << c.size;
            } catch (const startupError& e) {
                EXPECT_EQ(std::string(e.what()),
                          "Rom size not supported: " + file + " is " + std::to_string(c.size) +
                              " bytes; a main ROM takes 12288 bytes ($D000-$FFFF) or 16384 bytes "
                              "($C000-$FFFF)");
            }
        }
    }
}

// Main ROMs against the model: the size, the reset vector ($FFFC) and the identification
// bytes ($FBB3, $FBC0) of generated images.
struct romCase {
    const char* label;
    const char* model;
    size_t size;
    uint8_t id1, id2;  // at $FBB3 and $FBC0
    uint16_t reset;
    const char* error;  // the start of the message after "FILE", "" when the ROM is taken
};

class MainAppleRoms : public MainAppleTest, public testing::WithParamInterface<romCase> {};

TEST_P(MainAppleRoms, FitTheModel) {
    const romCase& c = GetParam();
    std::vector<uint8_t> rom(c.size, 0xEE);
    const size_t base = 0x10000 - c.size;
    rom[0xFBB3 - base] = c.id1;
    rom[0xFBC0 - base] = c.id2;
    rom[0xFFFC - base] = uint8_t(c.reset);
    rom[0xFFFD - base] = uint8_t(c.reset >> 8);
    std::string file = dir.write("main.rom", rom);
    std::vector<std::string> args = standalone({"-model", c.model, "-rom", file});
    if (!*c.error) {
        auto a = MainApple(args);
        ASSERT_TRUE(a);
        EXPECT_EQ(a->mmu->Peek(0xFFFC), uint8_t(c.reset));
        return;
    }
    try {
        MainApple(args);
        FAIL() << "the ROM was taken";
    } catch (const startupError& e) {
        std::string m = e.what();
        size_t at = m.find(file);
        ASSERT_NE(at, std::string::npos) << m;
        EXPECT_EQ(m.substr(0, at) + "FILE" + m.substr(at + file.size()), c.error);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Checks, MainAppleRoms,
    testing::Values(
        romCase{"plusRomOnThePlus", "2plus", 0x3000, 0xEA, 0xEA, 0xFA62, ""},
        romCase{"unknownRomOnThePlus", "2plus", 0x3000, 0x00, 0x00, 0xD000, ""},
        romCase{"bigUnknownRomOnThePlus", "2plus", 0x4000, 0x00, 0x00, 0xFA62, ""},
        romCase{"iieRomOnThePlus", "2plus", 0x4000, 0x06, 0xEA, 0xFA62,
                "Rom not for the 2plus model: FILE seems to be for the Apple IIe (-model 2e) (its "
                "identification bytes $FBB3 = $06, $FBC0 = $EA); the 2plus model takes an Apple "
                "][+ ROM"},
        romCase{"enhancedRomOnTheBase64a", "base64a", 0x4000, 0x06, 0xE0, 0xFA62,
                "Rom not for the base64a model: FILE seems to be for the enhanced Apple //e "
                "(-model 2enh) (its identification bytes $FBB3 = $06, $FBC0 = $E0); the base64a "
                "model takes an Apple ][+ ROM"},
        romCase{"resetIntoRam", "2plus", 0x3000, 0xEA, 0xEA, 0x0300,
                "Rom cannot start the 2plus model: FILE has its reset vector at $0300, outside "
                "the ROM ($D000-$FFFF)"},
        romCase{"resetIntoTheCAreaOfThePlus", "2plus", 0x4000, 0x00, 0x00, 0xC400,
                "Rom cannot start the 2plus model: FILE has its reset vector at $C400, outside "
                "the ROM ($D000-$FFFF)"},
        romCase{"resetIntoTheCAreaOfTheIIe", "2e", 0x4000, 0x06, 0xEA, 0xC400, ""},
        romCase{"resetIntoTheIOPage", "2e", 0x4000, 0x06, 0xEA, 0xC080,
                "Rom cannot start the 2e model: FILE has its reset vector at $C080, outside the "
                "ROM ($C100-$FFFF)"},
        romCase{"enhancedRomOnTheIIe", "2e", 0x4000, 0x06, 0xE0, 0xFA62,
                "Rom not for the 2e model: FILE seems to be for the enhanced Apple //e (-model "
                "2enh) (its identification bytes $FBB3 = $06, $FBC0 = $E0); the 2e model takes "
                "an Apple IIe ROM"},
        romCase{"iieRomOnTheEnhanced", "2enh", 0x4000, 0x06, 0xEA, 0xFA62, ""},
        romCase{"iicRomOnTheEnhanced", "2enh", 0x4000, 0x06, 0x00, 0xFA62,
                "Rom not for the 2enh model: FILE seems to be for the Apple IIc, which is not "
                "emulated (its identification bytes $FBB3 = $06, $FBC0 = $00); the 2enh model "
                "takes an enhanced Apple //e or Apple IIe ROM"},
        romCase{"bigPlusRomOnTheEnhanced", "2enh", 0x4000, 0xEA, 0xEA, 0xFA62,
                "Rom not for the 2enh model: FILE seems to be for an Apple ][ or ][+ (-model "
                "2plus) (its identification bytes $FBB3 = $EA, $FBC0 = $EA); the 2enh model "
                "takes an enhanced Apple //e or Apple IIe ROM"},
        romCase{"plusRomOnTheEnhanced", "2enh", 0x3000, 0xEA, 0xEA, 0xFA62,
                "Rom size not supported: FILE is 12288 bytes (a ROM of an Apple ][ or ][+ "
                "(-model 2plus)); the 2enh model takes the 16384 bytes of a IIe ROM "
                "($C000-$FFFF, with its $C100-$CFFF firmware)"}),
    [](const testing::TestParamInfo<romCase>& info) { return std::string(info.param.label); });

// The real dumps: each starts its own model, and is named when given to another.
TEST_F(MainAppleTest, RealRomsAreTakenByTheirModelsOnly) {
    struct {
        const char* model;
        const char* file;
        const char* refusal;  // part of the message, "" when taken
    } cases[] = {
        {"2plus", "apple2plus.rom", ""},
        {"base64a", "apple2plus.rom", ""},
        {"2plus", "apple2e-enhanced.rom", "is the enhanced Apple //e ROM (-model 2enh)"},
        {"2plus", "apple2e.rom", "is the Apple IIe ROM (-model 2e)"},
        {"2e", "apple2e.rom", ""},
        {"2e", "apple2e-enhanced.rom", "is the enhanced Apple //e ROM (-model 2enh)"},
        {"2e", "apple2plus.rom", "12288 bytes (the Apple ][+ ROM (-model 2plus))"},
        {"2enh", "apple2e-enhanced.rom", ""},
        {"2enh", "apple2e.rom", ""},
        {"2plus", "base64a.rom", "49152 bytes (the four pages of the Base 64A ROM"},
        {"2enh", "apple2e-enhanced-video.rom", "(the enhanced Apple //e character generator"},
    };
    for (const auto& c : cases) {
        std::string file = testutil::testData(std::string("firmware/") + c.file);
        if (!testutil::exists(file)) {
            std::printf("skipped: no %s\n", file.c_str());
            continue;
        }
        std::vector<std::string> args = standalone({"-model", c.model, "-rom", file});
        if (!*c.refusal) {
            EXPECT_TRUE(MainApple(args)) << c.model << " " << c.file;
            continue;
        }
        try {
            MainApple(args);
            ADD_FAILURE() << c.model << " took " << c.file;
        } catch (const startupError& e) {
            EXPECT_NE(std::string(e.what()).find(c.refusal), std::string::npos) << e.what();
        }
    }
}

// Our own images of the store start their models.
TEST_F(MainAppleTest, BuiltInRomsStartTheirModels) {
    for (const char* model : {"2plus", "2e", "2enh", "base64a"}) {
        std::vector<std::string> args = {"-model", model, "-disk2Slot", "-1"};
        if (!storeHas("Apple2e.rom")) GTEST_SKIP() << "no embedded store";
        auto a = MainApple(args);
        ASSERT_TRUE(a) << model;
    }
}

}  // namespace
