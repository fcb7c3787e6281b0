// The real machines' ROMs started by MainApple, run for a bounded number of instructions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/errors.h"
#include "harness/machineHarness.h"
#include "harness/testUtil.h"
#include "machine/characterGenerator.h"
#include "system/assembly.h"
#include "system/mainApple.h"
#include "system/models.h"

namespace {

using testutil::screenText;
using testutil::textRow;

bool rowStartsWith(Apple2& a, const std::string& text) {
    for (int row = 0; row < 24; row++) {
        if (textRow(a, row).rfind(text, 0) == 0) return true;
    }
    return false;
}

// Runs up to `limit` instructions from a reset, one at a time or in the run loop's batches,
// looking at the screen every 10,000 of them; true as soon as a row starts with `prompt`. An
// unknown opcode or another stop fails the test.
bool runToPrompt(Apple2& a, long limit, const std::string& prompt, bool batches) {
    a.cpu->Reset();
    try {
        for (long i = 0; i < limit; i += 10000) {
            if (batches) {
                for (int b = 0; b < 100; b++) a.cpu->ExecuteInstructions(100);
            } else {
                for (int k = 0; k < 10000; k++) a.cpu->ExecuteInstruction();
            }
            if (rowStartsWith(a, prompt)) return true;
        }
    } catch (const programStop& e) {
        ADD_FAILURE() << "the machine stopped: " << e.what() << "\n" << screenText(a);
        return false;
    }
    return false;
}

struct bootCase {
    const char* label;
    const char* model;
    const char* rom;
    const char* charRom;
    const char* name;
    const char* banner;  // on the top row
};

class FirmwareBoot : public testing::TestWithParam<bootCase> {};

// With no disk controller the ROM gives up looking for a boot device and starts BASIC.
TEST_P(FirmwareBoot, ReachesTheApplesoftPrompt) {
    const bootCase& c = GetParam();
    std::string rom = testutil::testData(std::string("firmware/") + c.rom);
    std::string charRom = testutil::testData(std::string("firmware/") + c.charRom);
    REQUIRE_TEST_DATA(std::string("firmware/") + c.rom, std::string("firmware/") + c.charRom);
    for (bool batches : {false, true}) {
        SCOPED_TRACE(batches ? "in batches" : "one at a time");
        auto a = MainApple({"-model", c.model, "-rom", rom, "-charRom", charRom, "-disk2Slot", "-1",
                            "-mhz", "0", "-memoryExpSlot", "-1", "-thunderClockCardSlot", "-1",
                            "-fastChipSlot", "-1", "-vidHDSlot", "-1"});
        ASSERT_TRUE(a);
        EXPECT_EQ(a->Name, c.name);
        EXPECT_TRUE(runToPrompt(*a, 3'000'000, "]", batches)) << screenText(*a);
        EXPECT_NE(textRow(*a, 0).find(c.banner), std::string::npos) << screenText(*a);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Models, FirmwareBoot,
    testing::Values(bootCase{"apple2plus", "2plus", "apple2plus.rom", "apple2plus-video.rom",
                             "Apple ][+", "APPLE ]["},
                    bootCase{"apple2e", "2e", "apple2e.rom", "apple2e-enhanced-video.rom",
                             "Apple IIe", "Apple ]["},
                    bootCase{"apple2enh", "2enh", "apple2e-enhanced.rom",
                             "apple2e-enhanced-video.rom", "Apple //e", "Apple //e"}),
    [](const testing::TestParamInfo<bootCase>& info) { return std::string(info.param.label); });

// The Base 64A switches between its four ROM pages while it starts, so it needs them all:
// the 48 KB image holds pages 0 to 3 one after the other. Cut into the six files of the
// loader, 2 KB of each page per file.
TEST(FirmwareBootBase64a, PagedRomReachesThePrompt) {
    std::string rom = testutil::testData("firmware/base64a.rom");
    std::string charRom = testutil::testData("firmware/base64a-video.rom");
    REQUIRE_TEST_DATA("firmware/base64a.rom", "firmware/base64a-video.rom");
    std::vector<uint8_t> bytes = testutil::readFile(rom);
    ASSERT_EQ(bytes.size(), 4u * 0x3000);
    testutil::tempFolder dir;
    for (int i = 0; i < 6; i++) {
        std::vector<uint8_t> piece;
        for (int page = 0; page < 4; page++) {
            auto start = bytes.begin() + page * 0x3000 + i * 0x800;
            piece.insert(piece.end(), start, start + 0x800);
        }
        dir.write(strprintf("BASE64A_%X.BIN", 0xD0 + 8 * i), piece);
    }

    // In batches its switches of the ROM page under the running code are quiet writes.
    for (bool batches : {false, true}) {
        SCOPED_TRACE(batches ? "in batches" : "one at a time");
        Apple2 a;
        a.setup(true, 0, true, false);
        setBase64a(a);
        loadBase64aRom(&a, dir.prefix());
        a.cg = newCharacterGenerator(charRom, charGenColumnsMapBase64a);
        AddLanguageCard(a, 0);
        EXPECT_TRUE(runToPrompt(a, 3'000'000, "]", batches)) << screenText(a);
        EXPECT_NE(textRow(a, 0).find("BASE 64A"), std::string::npos) << screenText(a);
    }
}

}  // namespace
