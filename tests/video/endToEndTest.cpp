// Whole machines started by MainApple, run at full speed, and their frames looked at: the
// real enhanced //e ROM at its prompt, a hi-res page drawn by a small 6502 program, and the
// pictures of the demonstration disk.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness/machineHarness.h"
#include "harness/testUtil.h"
#include "machine/characterGenerator.h"
#include "tests/video/videoTestUtil.h"
#include "video/screen.h"
#include "video/textModes.h"

namespace {

// Whether the 7 x 8 cell at text row `row`, column `col` of a 40-column Snapshot (280 x 768,
// source line y at frame lines 4y .. 4y + 2) shows `lit(r, c)` in white and black.
template <typename F>
bool cellIs(const frameImage& frame, int row, int col, F lit) {
    for (int r = 0; r < 8; r++) {
        for (int c = 0; c < 7; c++) {
            rgba want = lit(r, c) ? colorWhite : colorBlack;
            for (int k = 0; k < 3; k++) {
                if (frame.get(col * 7 + c, (row * 8 + r) * 4 + k) != want) return false;
            }
        }
    }
    return true;
}

// The text row and column where `text` appears in the frame, drawn with the glyphs of a IIe
// character ROM (normal characters: codes with bit 7 set, lit pixels stored as 0 bits, the
// leftmost pixel in bit 0); {-1, -1} when it does not.
std::pair<int, int> findIIeText(const frameImage& frame, const std::vector<uint8_t>& rom,
                                const std::string& text) {
    for (int row = 0; row < 24; row++) {
        for (int col = 0; col + int(text.size()) <= 40; col++) {
            bool all = true;
            for (size_t i = 0; i < text.size() && all; i++) {
                const size_t code = uint8_t(text[i]) | 0x80;
                all = cellIs(frame, row, col + int(i), [&](int r, int c) {
                    return ((rom[code * 8 + size_t(r)] >> c) & 1) == 0;
                });
            }
            if (all) return {row, col};
        }
    }
    return {-1, -1};
}

TEST(VideoEndToEnd, EnhancedIIeRomShowsItsName) {
    const std::string rom = testutil::testData("firmware/apple2e-enhanced.rom");
    const std::string charRom = testutil::testData("firmware/apple2e-enhanced-video.rom");
    REQUIRE_TEST_DATA("firmware/apple2e-enhanced.rom", "firmware/apple2e-enhanced-video.rom");
    auto a = videotest::machine("2enh", {"-rom", rom, "-charRom", charRom});
    testutil::powerOn(*a);
    ASSERT_TRUE(testutil::runUntil(*a, 6'000'000, [&] {
        return testutil::screenContains(*a, "Apple //e") &&
               testutil::lastRow(*a).rfind("]", 0) == 0;
    })) << testutil::screenText(*a);
    EXPECT_EQ(VideoModeName(*a), "TEXT40COL");
    frameImage frame = Snapshot(*a);
    ASSERT_EQ(frame.width, 280);
    ASSERT_EQ(frame.height, 768);
    const std::vector<uint8_t> glyphs = testutil::readFile(charRom);
    auto [row, col] = findIIeText(frame, glyphs, "Apple //e");
    EXPECT_GE(row, 0) << testutil::screenText(*a);
    // A string that is not on the screen is not found.
    EXPECT_EQ(findIIeText(frame, glyphs, "Apple ][").first, -1);
}

// A program at $0300 that draws five hi-res lines of 40 bytes (even byte, odd byte):
// violet ($55, $2A), green ($2A, $55), blue ($D5, $AA), orange ($AA, $D5), white ($7F, $7F),
// at lines 0, 1, 2, 3 and 4 of page 1, shows the full hi-res screen, and loops.
std::vector<uint8_t> hiResProgram() {
    std::vector<uint8_t> p = {0xAD, 0x50, 0xC0,  // LDA $C050  graphics
                              0xAD, 0x57, 0xC0,  // LDA $C057  hi-res
                              0xAD, 0x52, 0xC0,  // LDA $C052  full screen
                              0xAD, 0x54, 0xC0,  // LDA $C054  page 1
                              0xA2, 0x00};       // LDX #0
    const size_t loop = p.size();
    const uint8_t pairs[5][2] = {
        {0x55, 0x2A}, {0x2A, 0x55}, {0xD5, 0xAA}, {0xAA, 0xD5}, {0x7F, 0x7F}};
    for (int line = 0; line < 5; line++) {
        const uint8_t high = uint8_t(0x20 + line * 4);  // line n of the first eight: +$400 n
        p.insert(p.end(), {0xA9, pairs[line][0], 0x9D, 0x00, high,    // LDA #e : STA $hh00,X
                           0xA9, pairs[line][1], 0x9D, 0x01, high});  // LDA #o : STA $hh01,X
    }
    p.insert(p.end(), {0xE8, 0xE8, 0xE0, 40});  // INX : INX : CPX #40
    p.push_back(0xD0);                          // BNE loop
    p.push_back(uint8_t(int(loop) - int(p.size() + 1)));
    const uint16_t self = uint16_t(0x300 + p.size());
    p.insert(p.end(), {0x4C, uint8_t(self & 0xFF), uint8_t(self >> 8)});  // JMP *
    return p;
}

class VideoHiResProgram : public testing::TestWithParam<const char*> {};

TEST_P(VideoHiResProgram, ColoursAtChosenPoints) {
    for (bool mono : {false, true}) {
        auto a = videotest::machine(
            GetParam(), mono ? std::vector<std::string>{"-mono"} : std::vector<std::string>{});
        testutil::powerOn(*a);
        testutil::runUntil(*a, 2'000'000, [] { return false; });
        const std::vector<uint8_t> program = hiResProgram();
        for (size_t i = 0; i < program.size(); i++) a->mmu->Poke(uint16_t(0x300 + i), program[i]);
        a->cpu->reg.setPC(0x300);
        testutil::runUntil(*a, a->cpu->GetCycles() + 100'000, [] { return false; });
        ASSERT_EQ(VideoModeName(*a), mono ? "HGR" : "HGR-NTSC");
        frameImage frame = Snapshot(*a);
        ASSERT_EQ(frame.width, mono ? 560 : 564);
        const int expected[5] = {3, 12, 6, 9, 15};  // violet, green, blue, orange, white
        for (int line = 0; line < 5; line++) {
            for (int x : {40, 41, 42, 43, 280, 281, 282, 283, 500}) {
                rgba p = frame.get(x, line * 4 + 1);
                if (mono) {
                    EXPECT_TRUE(p == colorGreen || p == colorBlack) << line << " " << x;
                } else {
                    EXPECT_EQ(p, ntscColorMap[size_t(expected[line])]) << line << " " << x;
                }
            }
        }
        if (mono) {
            // The white line is solid phosphor green; the coloured ones half lit.
            for (int x = 40; x < 520; x++) ASSERT_EQ(frame.get(x, 17), colorGreen) << x;
            int lit = 0;
            for (int x = 40; x < 520; x++) lit += frame.get(x, 1) == colorGreen;
            EXPECT_EQ(lit, 240);
        }
        EXPECT_EQ(frame.get(280, 3), colorBlack);        // the scan-line gap
        EXPECT_EQ(frame.get(280, 4 * 100), colorBlack);  // nothing drawn there
    }
}

INSTANTIATE_TEST_SUITE_P(Models, VideoHiResProgram, testing::Values("2plus", "2enh", "base64a"));

// ---- the demonstration disk ----

struct demoCase {
    const char* model;
    bool mono;
};

class VideoDemoDisk : public testing::TestWithParam<demoCase> {
  protected:
    std::unique_ptr<Apple2> a;
    testutil::scriptedKeyboard keys;

    // Boots the store's disk to its menu, chooses an entry and lets it draw.
    void choose(const std::string& key) {
        std::vector<std::string> extra = {"-disk2Slot", "6"};
        if (GetParam().mono) extra.push_back("-mono");
        a = videotest::machine(GetParam().model, extra);
        keys.attach(*a);
        testutil::powerOn(*a);
        ASSERT_TRUE(testutil::runUntilText(*a, 30'000'000, "CHOOSE 0-9"))
            << testutil::screenText(*a);
        keys.type(key);
        testutil::runUntil(*a, a->cpu->GetCycles() + 3'000'000, [] { return false; });
    }
    // Colour `paletteIndex` at frame column x: in monochrome, the dot of that column's
    // phase.
    rgba expect(int paletteIndex, int x) {
        if (!GetParam().mono) return ntscColorMap[size_t(paletteIndex)];
        return (paletteIndex >> (x % 4)) & 1 ? colorGreen : colorBlack;
    }
};

TEST_P(VideoDemoDisk, MenuText) {
    choose("");
    EXPECT_EQ(VideoModeName(*a), "TEXT40COL");
    frameImage frame = Snapshot(*a);
    const rgba light = GetParam().mono ? colorGreen : colorWhite;
    // Row 0 reads "   VANTOR DEMONSTRATION DISK" in the machine's own character ROM.
    const std::string title = "VANTOR DEMONSTRATION DISK";
    for (size_t i = 0; i < title.size(); i++) {
        const uint8_t code = uint8_t(title[i]) | 0x80;
        bool ok = true;
        for (int r = 0; r < 8 && ok; r++) {
            for (int c = 0; c < 7 && ok; c++) {
                bool bit = a->cg->getPixel(code, r, c);
                bool lit = a->isApple2e ? !bit : bit;
                ok = frame.get(int(3 + i) * 7 + c, r * 4) == (lit ? light : colorBlack);
            }
        }
        EXPECT_TRUE(ok) << "character " << i << " '" << title[i] << "'";
    }
}

TEST_P(VideoDemoDisk, LoResBars) {
    choose("3");
    EXPECT_EQ(VideoModeName(*a), GetParam().mono ? "GR-MIX40" : "GR-MIX40-NTSC");
    frameImage frame = Snapshot(*a);
    // Sixteen bars of two block columns from block column 4, block rows 4 to 35, in a
    // white frame.
    for (int i = 0; i < 16; i++) {
        const int x = (5 + 2 * i) * 14 + 7;
        for (int dx = 0; dx < 4; dx++)
            EXPECT_EQ(frame.get(x + dx, 20 * 16 + 1), expect(i, x + dx)) << "bar " << i;
    }
    EXPECT_EQ(frame.get(20 * 14 + 7, 1), expect(15, 0));  // the frame's top row
    EXPECT_EQ(frame.get(7, 100 * 4), expect(15, 0));      // its left column
    EXPECT_EQ(frame.get(2 * 14 + 7, 100 * 4), expect(0, 0));
}

TEST_P(VideoDemoDisk, HiResBands) {
    choose("4");
    EXPECT_EQ(VideoModeName(*a), GetParam().mono ? "HGR-MIX40" : "HGR-MIX40-NTSC");
    frameImage frame = Snapshot(*a);
    const int bands[5] = {3, 12, 15, 6, 9};  // violet, green, white, blue, orange
    for (int band = 0; band < 5; band++) {
        const int y = (band * 32 + 16) * 4 + 1;
        for (int x : {100, 101, 102, 103, 281, 282}) {
            rgba p = frame.get(x, y);
            if (GetParam().mono) {
                EXPECT_TRUE(p == colorGreen || p == colorBlack) << band << " " << x;
            } else {
                EXPECT_EQ(p, expect(bands[band], x)) << band << " " << x;
            }
        }
    }
    // The text window below: "HI-RES: FIVE COLOURS IN A WHITE FRAME." on row 20.
    int lit = 0;
    for (int y = 160 * 4; y < 168 * 4; y++)
        for (int x = 0; x < frame.width; x++) lit += frame.get(x, y) != colorBlack;
    EXPECT_GT(lit, 1000);
}

TEST_P(VideoDemoDisk, DoubleHiResBands) {
    choose("5");
    if (!a->isApple2e) {
        // The ][+ has no double hi-res: the entry says so and the screen stays text.
        EXPECT_EQ(VideoModeName(*a), "TEXT40COL");
        return;
    }
    EXPECT_EQ(VideoModeName(*a), GetParam().mono ? "DHGR" : "DHGR-NTSC");
    frameImage frame = Snapshot(*a);
    // Sixteen bands of twelve lines, band i in colour i of the double hi-res palette.
    for (int band = 0; band < 16; band++) {
        const int y = (band * 12 + 6) * 4 + 1;
        for (int x = 200; x < 208; x++) EXPECT_EQ(frame.get(x, y), expect(band, x)) << band << " " << x;
    }
}

INSTANTIATE_TEST_SUITE_P(Models, VideoDemoDisk,
                         testing::Values(demoCase{"2plus", false}, demoCase{"2enh", false},
                                         demoCase{"2plus", true}, demoCase{"2enh", true}),
                         [](const testing::TestParamInfo<demoCase>& info) {
                             return std::string(info.param.model == std::string("2plus")
                                                    ? "apple2plus"
                                                    : "apple2enh") +
                                    (info.param.mono ? "Mono" : "Colour");
                         });

}  // namespace
