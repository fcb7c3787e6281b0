// Ctrl-Reset with -hardwareReset does what the RESET line does before the processor reads
// its vector: the IIe's memory and display switches return to their reset state and the
// cards hear RESET. Without the option the processor alone is reset. The machines run our
// own firmware.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cards/cardLanguage.h"
#include "cards/cardSaturn.h"
#include "common/errors.h"
#include "floppy/cardDisk2.h"
#include "harness/machineHarness.h"
#include "system/machineState.h"
#include "system/mainApple.h"

namespace {

// A machine with the language card in slot 0 and the cards given in `extra`.
std::unique_ptr<Apple2> machine(const std::string& model, bool hardwareReset,
                                std::vector<std::string> extra = {"-disk2Slot", "-1"}) {
    std::vector<std::string> args = {"-model",
                                     model,
                                     "-mhz",
                                     "0",
                                     "-memoryExpSlot",
                                     "-1",
                                     "-fastChipSlot",
                                     "-1",
                                     "-thunderClockCardSlot",
                                     "-1",
                                     "-vidHDSlot",
                                     "-1"};
    if (hardwareReset) args.push_back("-hardwareReset");
    args.insert(args.end(), extra.begin(), extra.end());
    auto a = MainApple(args);
    if (a) testutil::powerOn(*a);
    return a;
}

uint16_t romWord(Apple2& a, uint16_t address) {
    memoryHandler& rom = *a.mmu->physicalROM[a.mmu->getActiveROMPage() & 3];
    return uint16_t(rom.peek(address) | rom.peek(uint16_t(address + 1)) << 8);
}

struct lcResetCase {
    const char* label;
    const char* model;
    bool hardwareReset;
};

class LanguageCardProgramReset : public testing::TestWithParam<lcResetCase> {};

// A program loops at $D000 in language-card RAM, whose copy of the reset vector points at
// it. The hardware reset brings the ROM back, so the vector and $D000 are the ROM's; the
// processor's reset alone reads the vector from the RAM and lands in the program again.
TEST_P(LanguageCardProgramReset, ReadsTheVectorFromRomOnlyWithTheResetLine) {
    const lcResetCase& c = GetParam();
    auto a = machine(c.model, c.hardwareReset);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->hardwareReset, c.hardwareReset);
    // Our monitor's prompt, once it found nothing to boot.
    ASSERT_TRUE(testutil::runUntil(*a, 2'000'000, [&] { return testutil::lastRow(*a) == "*"; }));

    memoryManager& mmu = *a->mmu;
    const uint8_t romAtD000 = mmu.Peek(0xD000);
    mmu.Peek(0xC08B);  // RAM read and write, first $D000 bank
    mmu.Peek(0xC08B);
    mmu.Poke(0xD000, 0x4C);  // JMP $D000
    mmu.Poke(0xD001, 0x00);
    mmu.Poke(0xD002, 0xD0);
    mmu.Poke(0xFFFC, 0x00);
    mmu.Poke(0xFFFD, 0xD0);
    a->cpu->reg.setPC(0xD000);
    a->cpu->ExecuteInstructions(50);
    ASSERT_EQ(a->cpu->reg.getPC(), 0xD000);

    a->executeCommand(cmdReset);
    const uint16_t resetPC = a->cpu->reg.getPC();
    auto& lc = dynamic_cast<cardLanguage&>(*a->cards[0]);
    if (c.hardwareReset) {
        EXPECT_EQ(a->cpu->reg.getPC(), romWord(*a, 0xFFFC));
        EXPECT_NE(a->cpu->reg.getPC(), 0xD000);
        EXPECT_EQ(mmu.Peek(0xD000), romAtD000);
        // As at power-on: ROM read, writing on, the second bank.
        EXPECT_FALSE(lc.readState);
        EXPECT_EQ(lc.writeState, 2);
        EXPECT_TRUE(lc.altBank);
        EXPECT_FALSE(mmu.lcActiveRead);
        EXPECT_TRUE(mmu.lcActiveWrite);
        EXPECT_TRUE(mmu.lcAltBank);
        // The RAM keeps the program.
        EXPECT_EQ((*mmu.physicalLangRAM[0]->data)[0], 0x4C);
    } else {
        // The processor alone: the vector from the RAM, the language card as it was.
        EXPECT_EQ(a->cpu->reg.getPC(), 0xD000);
        EXPECT_EQ(mmu.Peek(0xD000), 0x4C);
        EXPECT_TRUE(lc.readState);
        EXPECT_FALSE(lc.altBank);
    }
    // The reset handler runs out of the ROM, or the program runs on.
    a->cpu->ExecuteInstructions(20000);
    const uint16_t pc = a->cpu->reg.getPC();
    EXPECT_EQ(pc >= 0xD000 && pc <= 0xD002, !c.hardwareReset) << std::hex << resetPC << " " << pc;
}

INSTANTIATE_TEST_SUITE_P(
    Models, LanguageCardProgramReset,
    testing::Values(lcResetCase{"plusLine", "2plus", true}, lcResetCase{"plusCpu", "2plus", false},
                    lcResetCase{"iieLine", "2e", true}, lcResetCase{"iieCpu", "2e", false},
                    lcResetCase{"enhancedLine", "2enh", true},
                    lcResetCase{"enhancedCpu", "2enh", false},
                    lcResetCase{"base64aLine", "base64a", true},
                    lcResetCase{"base64aCpu", "base64a", false}),
    [](const testing::TestParamInfo<lcResetCase>& info) { return std::string(info.param.label); });

struct switchCase {
    const char* name;
    uint16_t onAddress;  // written to turn the switch on
    uint8_t flag;        // its status byte
    bool clearedByReset;
};

class IIeSwitchReset : public testing::TestWithParam<switchCase> {};

TEST_P(IIeSwitchReset, ClearedByTheResetLineOnly) {
    const switchCase& c = GetParam();
    for (bool hardwareReset : {false, true}) {
        SCOPED_TRACE(hardwareReset ? "hardware reset" : "processor reset");
        auto a = machine("2enh", hardwareReset);
        ASSERT_TRUE(a);
        a->mmu->Poke(c.onAddress, 0);
        auto on = [&] {
            // The status the IIe reads back at $C011-$C01F, or the annunciator's.
            if (c.flag >= 0x50) return a->io->isSoftSwitchActive(c.flag);
            return (a->mmu->Peek(uint16_t(0xC000 + c.flag)) & 0x80) != 0;
        };
        ASSERT_TRUE(on());
        a->executeCommand(cmdReset);
        EXPECT_EQ(on(), !(hardwareReset && c.clearedByReset));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Switches, IIeSwitchReset,
    testing::Values(
        switchCase{"STORE80", 0xC001, 0x18, true}, switchCase{"RAMRD", 0xC003, 0x13, true},
        switchCase{"RAMWRT", 0xC005, 0x14, true}, switchCase{"INTCXROM", 0xC007, 0x15, true},
        switchCase{"ALTZP", 0xC009, 0x16, true}, switchCase{"SLOTC3ROM", 0xC00B, 0x17, true},
        switchCase{"COL80", 0xC00D, 0x1F, true}, switchCase{"ALTCHARSET", 0xC00F, 0x1E, true},
        switchCase{"PAGE2", 0xC055, 0x1C, true}, switchCase{"HIRES", 0xC057, 0x1D, true},
        switchCase{"AN0", 0xC059, ioFlagAnnunciator0, true},
        switchCase{"AN3", 0xC05F, ioFlagAnnunciator3, true},
        switchCase{"TEXT", 0xC051, 0x1A, false}, switchCase{"MIXED", 0xC053, 0x1B, false}),
    [](const testing::TestParamInfo<switchCase>& info) { return std::string(info.param.name); });

// The Disk II's latch: both motors off, drive 1, the magnets off, reading; the head stays.
TEST(HardwareReset, ClearsTheDiskIILatch) {
    for (bool hardwareReset : {false, true}) {
        SCOPED_TRACE(hardwareReset ? "hardware reset" : "processor reset");
        auto a = machine("2plus", hardwareReset, {});
        ASSERT_TRUE(a);
        auto& disk = dynamic_cast<cardDisk2&>(*a->cards[6]);
        memoryManager& mmu = *a->mmu;
        // Motor on, the head a quarter track out, then drive 2, which the one motor line
        // turns instead of drive 1, Q6 and Q7 on.
        for (uint16_t address : {0xC0E9, 0xC0E3, 0xC0EB, 0xC0E9, 0xC0E1, 0xC0ED, 0xC0EF})
            mmu.Peek(address);
        ASSERT_TRUE(!disk.drive[0].power && disk.drive[1].power);
        ASSERT_EQ(a->fastRequestsCounter, 1);
        const int head = disk.drive[0].tracksStep;

        a->executeCommand(cmdReset);
        if (hardwareReset) {
            EXPECT_FALSE(disk.drive[0].power);
            EXPECT_FALSE(disk.drive[1].power);
            EXPECT_EQ(a->fastRequestsCounter, 0);
            EXPECT_EQ(disk.selected, 0);
            EXPECT_EQ(disk.drive[0].phases, 0);
            EXPECT_EQ(disk.drive[1].phases, 0);
            EXPECT_FALSE(disk.q6);
            EXPECT_FALSE(disk.q7);
        } else {
            EXPECT_TRUE(!disk.drive[0].power && disk.drive[1].power);
            EXPECT_EQ(disk.selected, 1);
            EXPECT_TRUE(disk.q6 && disk.q7);
        }
        EXPECT_EQ(disk.drive[0].tracksStep, head);
    }
}

// On the IIe the reset of the built-in bank switches does not reach a Saturn card, which
// keeps its block in $D000-$FFFF.
TEST(HardwareReset, SaturnCardKeepsItsBlock) {
    auto a = machine("2enh", true,
                     {"-disk2Slot", "-1", "-languageCardSlot", "-1", "-saturnCardSlot", "0"});
    ASSERT_TRUE(a);
    memoryManager& mmu = *a->mmu;
    mmu.Peek(0xC087);  // block 3
    mmu.Peek(0xC08B);  // RAM read and write
    mmu.Peek(0xC08B);
    mmu.Poke(0xE000, 0x5A);
    a->executeCommand(cmdReset);
    auto& saturn = dynamic_cast<cardSaturn&>(*a->cards[0]);
    EXPECT_TRUE(saturn.readState);
    EXPECT_EQ(saturn.activeBlock, 3);
    EXPECT_TRUE(mmu.lcActiveRead);
    EXPECT_EQ(mmu.Peek(0xE000), 0x5A);
    EXPECT_EQ(a->cpu->reg.getPC(), uint16_t(mmu.Peek(0xFFFC) | mmu.Peek(0xFFFD) << 8));
}

// A state carries the option: the machine built from it resets as the saved one did, and
// one without the option does not take it in place.
TEST(HardwareReset, MachineStatesCarryTheOption) {
    auto on = machine("2e", true);
    auto off = machine("2e", false);
    ASSERT_TRUE(on && off);
    std::vector<uint8_t> onState = EncodeMachineState(*on);
    std::vector<uint8_t> offState = EncodeMachineState(*off);
    EXPECT_TRUE(NewMachineFromState(onState)->hardwareReset);
    EXPECT_FALSE(NewMachineFromState(offState)->hardwareReset);
    EXPECT_THROW(ApplyMachineState(*off, onState), stateError);
    EXPECT_NO_THROW(ApplyMachineState(*on, onState));
}

struct realRomCase {
    const char* label;
    const char* model;
    const char* rom;
    const char* charRom;
};

class RealRomHardwareReset : public testing::TestWithParam<realRomCase> {};

// The maker's reset handler, reached through the ROM's vector, brings BASIC's prompt back on
// a cleared screen; without the option the program in language-card RAM keeps the machine.
TEST_P(RealRomHardwareReset, BringsBasicBack) {
    const realRomCase& c = GetParam();
    const std::string rom = testutil::testData(std::string("firmware/") + c.rom);
    const std::string charRom = testutil::testData(std::string("firmware/") + c.charRom);
    if (!testutil::exists(rom) || !testutil::exists(charRom)) {
        GTEST_SKIP() << "firmware " << c.rom << " or " << c.charRom << " not in "
                     << testutil::testData("firmware");
    }
    for (bool hardwareReset : {false, true}) {
        SCOPED_TRACE(hardwareReset ? "hardware reset" : "processor reset");
        auto a =
            machine(c.model, hardwareReset, {"-disk2Slot", "-1", "-rom", rom, "-charRom", charRom});
        ASSERT_TRUE(a);
        ASSERT_TRUE(testutil::runUntil(*a, 20'000'000, [&] { return testutil::atBasicPrompt(*a); }))
            << testutil::screenText(*a);

        memoryManager& mmu = *a->mmu;
        mmu.Peek(0xC08B);
        mmu.Peek(0xC08B);
        mmu.Poke(0xD000, 0x4C);  // JMP $D000
        mmu.Poke(0xD001, 0x00);
        mmu.Poke(0xD002, 0xD0);
        mmu.Poke(0xFFFC, 0x00);
        mmu.Poke(0xFFFD, 0xD0);
        a->cpu->reg.setPC(0xD000);
        for (uint16_t address = 0x400; address < 0x800; address++) mmu.Poke(address, 0xA0);

        a->executeCommand(cmdReset);
        const bool prompt = testutil::runUntil(*a, a->cpu->GetCycles() + 5'000'000,
                                               [&] { return testutil::atBasicPrompt(*a); });
        EXPECT_EQ(prompt, hardwareReset) << testutil::screenText(*a);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Models, RealRomHardwareReset,
    testing::Values(realRomCase{"apple2plus", "2plus", "apple2plus.rom", "apple2plus-video.rom"},
                    realRomCase{"apple2e", "2e", "apple2e.rom", "apple2e-enhanced-video.rom"},
                    realRomCase{"apple2enh", "2enh", "apple2e-enhanced.rom",
                                "apple2e-enhanced-video.rom"}),
    [](const testing::TestParamInfo<realRomCase>& info) { return std::string(info.param.label); });

}  // namespace
