// The machine core against real firmware: the ROM of each model boots, with no cards, to the
// Applesoft prompt in the text page.
#include <gtest/gtest.h>

#include "harness/testUtil.h"
#include "machine/apple2.h"
#include "machine/softSwitches2.h"
#include "machine/softSwitches2e.h"
#include "machineTestUtil.h"

using namespace machinetest;

namespace {

struct bootRow {
    const char* label;
    const char* rom;
    bool iie;
    bool cmos;
    const char* banner;
};

class Boot : public ::testing::TestWithParam<bootRow> {};

// The text page's row that starts with the prompt character "]" in normal video, if any.
int promptRow(Apple2& a) {
    static const uint16_t rowBase[8] = {0x400, 0x480, 0x500, 0x580, 0x600, 0x680, 0x700, 0x780};
    const uint8_t* ram = a.mmu->physicalMainRAM->data->data();
    for (int row = 0; row < 24; row++) {
        uint16_t base = uint16_t(rowBase[row % 8] + 40 * (row / 8));
        if (ram[base] == (0x80 | ']')) return row;
    }
    return -1;
}

TEST_P(Boot, ReachesTheApplesoftPrompt) {
    const bootRow& row = GetParam();
    REQUIRE_TEST_DATA(std::string("firmware/") + row.rom);
    std::vector<uint8_t> rom =
        testutil::readFile(testutil::testData(std::string("firmware/") + row.rom));
    Apple2 a;
    a.mmu->setPhysicalROM(
        0, newMemoryRangeROM(uint16_t(0x10000 - rom.size()), toBytes(rom), "Main ROM"));
    a.cpu =
        std::make_unique<State>(row.cmos ? NewCMOS65c02(a.mmu.get()) : NewNMOS6502(a.mmu.get()));
    addApple2SoftSwitches(*a.io);
    if (row.iie) {
        a.isApple2e = true;
        a.mmu->initExtendedRAM(1);
        addApple2ESoftSwitches(*a.io);
    }
    a.setup(true, 0, true, false);
    a.mmu->remap();
    a.cpu->Reset();
    int found = -1;
    for (int i = 0; i < 400 && found < 0; i++) {
        for (int j = 0; j < 10000; j++) a.cpu->ExecuteInstruction();
        found = promptRow(a);
    }
    ASSERT_GE(found, 0) << row.label << ": no prompt";
    // The banner on the top row.
    std::string top;
    for (int c = 0; c < 40; c++)
        top += char(a.mmu->physicalMainRAM->peek(uint16_t(0x400 + c)) & 0x7f);
    EXPECT_NE(top.find(row.banner), std::string::npos) << top;
    // The ROM waits for a key: it polls $C000 with the strobe clear, so a key pressed now
    // enters the latch at its next poll, and the ROM takes it and clears the strobe.
    EXPECT_EQ(a.io->softSwitchesData[ioDataKeyboard] & 0x80, 0);
    ASSERT_TRUE(a.keyboard().push('A'));
    for (int j = 0; j < 10000; j++) a.cpu->ExecuteInstruction();
    EXPECT_EQ(a.keyboard().waiting(), 0u);
    EXPECT_EQ(a.io->softSwitchesData[ioDataKeyboard], 'A');
    EXPECT_TRUE(a.io->isSoftSwitchActive(ioFlagText));
}

INSTANTIATE_TEST_SUITE_P(
    Firmware, Boot,
    ::testing::Values(bootRow{"Apple ][+", "apple2plus.rom", false, false, "APPLE ]["},
                      bootRow{"Apple IIe", "apple2e.rom", true, false, "Apple ]["},
                      bootRow{"Apple //e", "apple2e-enhanced.rom", true, true, "Apple //e"}));

}  // namespace
