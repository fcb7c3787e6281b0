#include <gtest/gtest.h>
#include <png.h>

#include <string>
#include <vector>

#include "harness/testUtil.h"
#include "machine/characterGenerator.h"
#include "tests/video/videoTestUtil.h"
#include "video/doubleHiRes.h"
#include "video/loResHiRes.h"
#include "video/ntscFilter.h"
#include "video/screen.h"
#include "video/textModes.h"

namespace {

using videotest::pokeAux;
using videotest::pokeMain;
using videotest::setSwitch;

constexpr rgba W = colorWhite;
constexpr rgba K = colorBlack;

// The lit pixels of columns x0 .. x0 + n - 1 of line y as a string of '#' and '.'.
std::string dots(const frameImage& img, int y, int x0, int n, rgba lit = W) {
    std::string s;
    for (int x = x0; x < x0 + n; x++) {
        rgba c = img.get(x, y);
        EXPECT_TRUE(c == lit || c == K) << "pixel " << x << "," << y;
        s += c == lit ? '#' : '.';
    }
    return s;
}

// ---- line layouts ----

TEST(VideoLayout, TextAndHiResLineAddresses) {
    EXPECT_EQ(0x400 + getTextCharOffset(0, 8), 0x428);
    EXPECT_EQ(0x400 + getTextCharOffset(0, 23), 0x7D0);
    EXPECT_EQ(0x400 + getTextCharOffset(39, 7), 0x7A7);
    EXPECT_EQ(0x2000 + getHiResLineOffset(1), 0x2400);
    EXPECT_EQ(0x2000 + getHiResLineOffset(8), 0x2080);
    EXPECT_EQ(0x2000 + getHiResLineOffset(64), 0x2028);
    EXPECT_EQ(0x2000 + getHiResLineOffset(191), 0x3FD0);
}

TEST(VideoLayout, HiResLinesOfBothPagesAndMemories) {
    auto a = videotest::machine("2enh");
    pokeMain(*a, 0x3FD0, 0x11);
    pokeMain(*a, 0x5FD0 + 39, 0x22);
    pokeAux(*a, 0x2080, 0x33);
    EXPECT_EQ(getHiResLine(a.get(), 191, false, false)[0], 0x11);
    EXPECT_EQ(getHiResLine(a.get(), 191, true, false)[39], 0x22);
    EXPECT_EQ(getHiResLine(a.get(), 8, false, true)[0], 0x33);
    EXPECT_EQ(getHiResLine(a.get(), 8, false, false)[0], 0x00);
}

// ---- hi-res ----

struct hiResCase {
    const char* label;
    std::vector<uint8_t> bytes;  // from the start of line 0
    const char* expected;        // the first 42 image pixels
};

class HiResLine : public testing::TestWithParam<hiResCase> {};

TEST_P(HiResLine, Dots) {
    auto a = videotest::machine("2plus");
    const hiResCase& c = GetParam();
    for (size_t i = 0; i < c.bytes.size(); i++) pokeMain(*a, uint16_t(0x2000 + i), c.bytes[i]);
    frameImage img = snapshotHiResModeMono(a.get(), false, W);
    ASSERT_EQ(img.width, 560);
    ASSERT_EQ(img.height, 192);
    std::string expected = c.expected;
    expected.resize(42, '.');
    EXPECT_EQ(dots(img, 0, 0, 42), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Bytes, HiResLine,
    testing::Values(hiResCase{"one", {0x01}, "##"}, hiResCase{"oneDelayed", {0x81}, ".##"},
                    // The delayed byte's first pixel repeats the last dot before it.
                    hiResCase{"delayAfterLitDot", {0x40, 0x81}, "............#####"},
                    hiResCase{"sevenThenDelayed", {0x7F, 0x80}, "###############"},
                    hiResCase{"bothDelayed", {0xC0, 0x81}, ".............####"},
                    hiResCase{"alternate", {0x55, 0x2A}, "##..##..##..##..##..##..##.."}),
    [](const testing::TestParamInfo<hiResCase>& info) { return std::string(info.param.label); });

TEST(HiResPages, SecondPageAndGreen) {
    auto a = videotest::machine("2plus");
    pokeMain(*a, 0x4000, 0x03);
    EXPECT_EQ(dots(snapshotHiResModeMono(a.get(), true, colorGreen), 0, 0, 6, colorGreen),
              "####..");
    EXPECT_EQ(dots(snapshotHiResModeMono(a.get(), false, colorGreen), 0, 0, 6, colorGreen),
              "......");
}

// ---- lo-res ----

TEST(LoRes, BlocksAndPhases) {
    auto a = videotest::machine("2plus");
    pokeMain(*a, 0x400, 0x21);  // row 0, column 0: upper block 1, lower block 2
    pokeMain(*a, 0x401, 0xF0);  // column 1: upper 0, lower 15
    pokeMain(*a, 0x402, 0x05);  // column 2: upper 5
    frameImage img = snapshotLoResModeMono(a.get(), false, W);
    ASSERT_EQ(img.width, 560);
    for (int y = 0; y < 4; y++) {
        EXPECT_EQ(dots(img, y, 0, 14), "#...#...#...#.") << y;
        EXPECT_EQ(dots(img, y, 14, 14), "..............") << y;
        EXPECT_EQ(dots(img, y, 28, 14), "#.#.#.#.#.#.#.") << y;
    }
    for (int y = 4; y < 8; y++) {
        EXPECT_EQ(dots(img, y, 0, 14), ".#...#...#...#") << y;
        EXPECT_EQ(dots(img, y, 14, 14), "##############") << y;
    }
    EXPECT_EQ(dots(img, 8, 0, 14), "..............");
}

TEST(LoRes, DoubleLoResAuxiliaryBlocksRotated) {
    auto a = videotest::machine("2enh");
    pokeAux(*a, 0x400, 0x01);
    pokeMain(*a, 0x400, 0x01);
    frameImage img = snapshotMeResModeMono(a.get(), false, W);
    ASSERT_EQ(img.width, 560);
    // Auxiliary block: columns 0..6 lit where column mod 4 is 1; main: 7..13 where it is 0.
    EXPECT_EQ(dots(img, 0, 0, 7), ".#...#.");
    for (int x = 7; x < 14; x++) EXPECT_EQ(img.get(x, 0) == W, x % 4 == 0) << x;
    for (int x = 0; x < 7; x++) EXPECT_EQ(img.get(x, 0) == W, x % 4 == 1) << x;
}

TEST(LoRes, SecondPage) {
    auto a = videotest::machine("2plus");
    pokeMain(*a, 0x800, 0x0F);
    EXPECT_EQ(dots(snapshotLoResModeMono(a.get(), true, W), 0, 0, 3), "###");
    EXPECT_EQ(dots(snapshotLoResModeMono(a.get(), false, W), 0, 0, 3), "...");
}

// ---- double hi-res and the colour filter ----

TEST(DoubleHiRes, LineOf7FBytes) {
    auto a = videotest::machine("2enh");
    for (int k = 0; k < 40; k++) {
        pokeAux(*a, uint16_t(0x2000 + k), 0x7F);
        pokeMain(*a, uint16_t(0x2000 + k), 0x7F);
    }
    doubleHiResFrame f = snapshotDoubleHiResModeMono(a.get(), false, false, W);
    EXPECT_FALSE(f.mask.has_value());
    ASSERT_EQ(f.image.width, 560);
    EXPECT_EQ(f.image.get(0, 0), K);
    for (int x = 1; x < 560; x++) ASSERT_EQ(f.image.get(x, 0), W) << x;
    EXPECT_EQ(f.image.get(5, 1), K);
    frameImage c = filterNTSCColor(f.image, nullptr);
    ASSERT_EQ(c.width, 564);
    for (int x = 4; x < 560; x++) ASSERT_EQ(c.get(x, 0), ntscColorMap[15]) << x;
}

TEST(DoubleHiRes, DotsAlternateAuxiliaryAndMain) {
    auto a = videotest::machine("2enh");
    pokeAux(*a, 0x2000, 0x01);
    pokeMain(*a, 0x2000, 0x40);
    pokeAux(*a, 0x2001, 0x81);  // bit 7 is not a dot
    doubleHiResFrame f = snapshotDoubleHiResModeMono(a.get(), false, true, W);
    EXPECT_EQ(dots(f.image, 0, 0, 16), ".#............##");
    ASSERT_TRUE(f.mask.has_value());
    EXPECT_EQ(f.mask->get(0, 0), maskOpaque);
    EXPECT_EQ(f.mask->get(1, 0), maskOpaque);        // aux $01: bit 7 clear
    EXPECT_EQ(f.mask->get(15, 0), maskTransparent);  // aux $81
}

TEST(DoubleHiRes, PageTwo) {
    auto a = videotest::machine("2enh");
    pokeAux(*a, 0x4000, 0x01);
    EXPECT_EQ(snapshotDoubleHiResModeMono(a.get(), true, false, W).image.get(1, 0), W);
    EXPECT_EQ(snapshotDoubleHiResModeMono(a.get(), false, false, W).image.get(1, 0), K);
}

TEST(DoubleHiRes, Mode160StartingWith21) {
    auto a = videotest::machine("2enh");
    pokeAux(*a, 0x2000, 0x21);
    frameImage mono = snapshotDoubleHiRes160ModeMono(a.get(), false, W);
    ASSERT_EQ(mono.width, 640);
    EXPECT_EQ(dots(mono, 0, 0, 16), "#....#..........");
    frameImage c = filterNTSCColor(mono, nullptr);
    ASSERT_EQ(c.width, 644);
    for (int x = 0; x < 4; x++) EXPECT_EQ(c.get(x, 0), ntscColorMap[1]) << x;
    EXPECT_EQ(c.get(4, 0), ntscColorMap[0]);
    for (int x = 5; x < 8; x++) EXPECT_EQ(c.get(x, 0), ntscColorMap[2]) << x;
}

TEST(NtscFilter, PatternsRunsAndFringe) {
    frameImage in(12, 2);
    for (int y = 0; y < 2; y++)
        for (int x = 0; x < 12; x++) in.set(x, y, K);
    // Line 0: pattern 0001 repeated (bit 0 only, colour 1). Line 1: one dot at column 5.
    for (int x = 0; x < 12; x += 4) in.set(x, 0, W);
    in.set(5, 1, W);
    frameImage out = filterNTSCColor(in, nullptr);
    ASSERT_EQ(out.width, 16);
    ASSERT_EQ(out.height, 2);
    for (int x = 0; x < 12; x++) EXPECT_EQ(out.get(x, 0), ntscColorMap[1]) << x;
    // The 4 columns after the line: the colour bits shift out, 1 >> 1 = 0.
    for (int x = 12; x < 16; x++) EXPECT_EQ(out.get(x, 0), ntscColorMap[0]) << x;
    for (int x = 0; x < 5; x++) EXPECT_EQ(out.get(x, 1), ntscColorMap[0]) << x;
    for (int x = 5; x < 9; x++) EXPECT_EQ(out.get(x, 1), ntscColorMap[2]) << x;  // phase 1
    for (int x = 9; x < 16; x++) EXPECT_EQ(out.get(x, 1), ntscColorMap[0]) << x;
}

TEST(NtscFilter, FringeShiftsTheColourBits) {
    frameImage in(4, 1);
    for (int x = 0; x < 4; x++) in.set(x, 0, W);  // v = 15 at the end of the line
    frameImage out = filterNTSCColor(in, nullptr);
    EXPECT_EQ(out.get(3, 0), ntscColorMap[15]);
    EXPECT_EQ(out.get(4, 0), ntscColorMap[7]);
    EXPECT_EQ(out.get(5, 0), ntscColorMap[3]);
    EXPECT_EQ(out.get(6, 0), ntscColorMap[1]);
    EXPECT_EQ(out.get(7, 0), ntscColorMap[0]);
}

TEST(NtscFilter, BlackLineStaysBlack) {
    frameImage in(560, 1);
    for (int x = 0; x < 560; x++) in.set(x, 0, K);
    frameImage out = filterNTSCColor(in, nullptr);
    for (int x = 0; x < 564; x++) ASSERT_EQ(out.get(x, 0), colorBlack) << x;
}

// In the RGB card's mixed mode a byte with bit 7 clear keeps its white and black dots; one
// with bit 7 set goes through the palette.
TEST(NtscFilter, MixedModeMask) {
    auto a = videotest::machine("2enh");
    for (int k = 0; k < 40; k++) {
        pokeAux(*a, uint16_t(0x2000 + k), 0x00);
        pokeMain(*a, uint16_t(0x2000 + k), k < 20 ? 0x7F : 0xFF);
        pokeAux(*a, uint16_t(0x2400 + k), 0x11);
        pokeMain(*a, uint16_t(0x2400 + k), 0x22);
    }
    doubleHiResFrame f = snapshotDoubleHiResModeMono(a.get(), false, true, W);
    frameImage c = filterNTSCColor(f.image, &*f.mask);
    // Main byte 0 covers columns 8..14: white, and the auxiliary zeros around it black.
    for (int x = 1; x < 8; x++) EXPECT_EQ(c.get(x, 0), K) << x;
    for (int x = 8; x < 15; x++) EXPECT_EQ(c.get(x, 0), W) << x;
    // Main byte 30 ($FF) covers columns 428..434; its dots are coloured: the first has only
    // its own bit in the window.
    EXPECT_EQ(c.get(428, 0), ntscColorMap[1u << (428 % 4)]);
    EXPECT_EQ(c.get(434, 0), ntscColorMap[15]);
    // Line 1 has no byte with bit 7 set: all pure white and black.
    for (int x = 0; x < 560; x++) {
        rgba p = c.get(x, 1);
        ASSERT_TRUE(p == W || p == K) << x;
    }
}

// ---- frames of whole modes ----

TEST(Frames, EveryFourthLineBlack) {
    auto a = videotest::machine("2enh");
    videotest::fillText(*a, 0x400, 0x20);  // inverse spaces: all lit
    for (int i = 0x2000; i < 0x4000; i++) {
        pokeMain(*a, uint16_t(i), 0x7F);
        pokeAux(*a, uint16_t(i), 0x7F);
    }
    struct {
        std::vector<uint8_t> on;
        int width;
    } cases[] = {{{ioFlagText, ioFlagAnnunciator3}, 280},
                 {{ioFlagText, ioFlag80Col, ioFlagAnnunciator3}, 560},
                 {{ioFlagAnnunciator3}, 564},
                 {{ioFlagHiRes, ioFlagAnnunciator3}, 564},
                 {{ioFlagHiRes, ioFlag80Col}, 564},
                 {{ioFlagHiRes, ioFlagMixed, ioFlagAnnunciator3}, 564}};
    for (auto& c : cases) {
        for (uint8_t f : {ioFlagText, ioFlagMixed, ioFlagHiRes, ioFlag80Col, ioFlagAnnunciator3})
            setSwitch(*a, f, false);
        for (uint8_t f : c.on) setSwitch(*a, f, true);
        frameImage img = Snapshot(*a);
        std::string name = VideoModeName(*a);
        ASSERT_EQ(img.width, c.width) << name;
        ASSERT_EQ(img.height, 768) << name;
        for (int y = 0; y < 768; y++) {
            for (int x = 0; x < img.width; x += 7) {
                rgba p = img.get(x, y);
                if (y % 4 == 3) {
                    ASSERT_EQ(p, colorBlack) << name << " " << x << "," << y;
                } else {
                    ASSERT_EQ(p, img.get(x, y - y % 4)) << name << " " << x << "," << y;
                }
            }
        }
        // Something was drawn.
        int lit = 0;
        for (int y = 0; y < 768; y += 2)
            for (int x = 0; x < img.width; x++) lit += img.get(x, y) != colorBlack;
        EXPECT_GT(lit, 1000) << name;
    }
}

TEST(Frames, SizesInMonoAndColour) {
    auto a = videotest::machine("2enh");
    struct {
        uint16_t mode;
        int mono, color;
    } cases[] = {{videoText40Col, 280, 280},
                 {videoText40ColRGB, 280, 280},
                 {videoText80Col, 560, 560},
                 {videoMono560, 560, 560},
                 {videoGR, 560, 564},
                 {videoHGR, 560, 564},
                 {videoDGR, 560, 564},
                 {videoDHGR, 560, 564},
                 {videoRGBMix, 560, 564},
                 {videoRGB160, 640, 644},
                 {videoHGR | videoMixText40, 560, 564},
                 {videoRGB160 | videoMixText80, 640, 644}};
    for (auto& c : cases) {
        a->isColor = false;
        frameImage m = snapshotByMode(a.get(), c.mode);
        EXPECT_EQ(m.width, c.mono) << c.mode;
        EXPECT_EQ(m.height, 192) << c.mode;
        a->isColor = true;
        EXPECT_EQ(snapshotByMode(a.get(), c.mode).width, c.color) << c.mode;
    }
}

TEST(Frames, SuperHiResIsBlackWithoutScanLines) {
    auto a = videotest::machine("2enh");
    a->io->softSwitchesData[ioDataNewVideo] = 0x80;
    setSwitch(*a, ioFlagText, true);
    frameImage img = Snapshot(*a);
    ASSERT_EQ(img.width, 640);
    ASSERT_EQ(img.height, 200);
    for (int y = 0; y < 200; y += 3)
        for (int x = 0; x < 640; x += 5) ASSERT_EQ(img.get(x, y), colorBlack);
    EXPECT_EQ(VideoModeName(*a), "SHR");
}

// HGR-MIX40: the last 32 lines are the 40-column text, each pixel doubled.
TEST(Frames, MixedHiResTextDoubled) {
    auto a = videotest::machine("2plus");
    for (int i = 0x2000; i < 0x4000; i++) pokeMain(*a, uint16_t(i), 0x7F);
    videotest::fillText(*a, 0x400, 0xA0);  // normal spaces: dark
    pokeMain(*a, 0x650, 0x20);             // row 20, column 0: inverse space, all lit
    setSwitch(*a, ioFlagHiRes, true);
    setSwitch(*a, ioFlagMixed, true);
    a->isColor = false;
    EXPECT_EQ(getCurrentVideoMode(a.get()), 0x103);
    EXPECT_EQ(VideoModeName(*a), "HGR-MIX40");
    frameImage img = snapshotByMode(a.get(), 0x103);
    EXPECT_EQ(img.get(200, 159), colorGreen);  // graphics above
    for (int x = 0; x < 14; x++) EXPECT_EQ(img.get(x, 160), colorGreen) << x;
    for (int x = 14; x < 560; x++) ASSERT_EQ(img.get(x, 160), colorBlack) << x;
    EXPECT_EQ(img.get(13, 167), colorGreen);
    for (int x = 0; x < 560; x++) ASSERT_EQ(img.get(x, 168), colorBlack) << x;
    a->isColor = true;
    EXPECT_EQ(VideoModeName(*a), "HGR-MIX40-NTSC");
    frameImage c = snapshotByMode(a.get(), 0x103);
    ASSERT_EQ(c.width, 564);
    // The lit cell is a solid run of 14 dots: white inside, black beyond its fringe.
    for (int x = 3; x < 14; x++) EXPECT_EQ(c.get(x, 160), colorWhite) << x;
    for (int x = 18; x < 564; x++) ASSERT_EQ(c.get(x, 160), colorBlack) << x;
}

TEST(Frames, MixSnapshotsFactor) {
    frameImage top(560, 192), bottom40(280, 192), bottom80(560, 192);
    bottom40.set(3, 170, colorGreen);
    bottom80.set(3, 170, colorGreen);
    bottom40.set(3, 100, colorGreen);  // above the window: not copied
    frameImage m40 = mixSnapshots(top, bottom40);
    EXPECT_EQ(m40.get(6, 170), colorGreen);
    EXPECT_EQ(m40.get(7, 170), colorGreen);
    EXPECT_EQ(m40.get(3, 170), rgba{});
    EXPECT_EQ(m40.get(6, 100), rgba{});
    frameImage m80 = mixSnapshots(top, bottom80);
    EXPECT_EQ(m80.get(3, 170), colorGreen);
    EXPECT_EQ(m80.get(4, 170), rgba{});
}

TEST(Frames, FilterHelpers) {
    frameImage in(3, 2);
    in.set(0, 0, colorGreen);
    in.set(2, 1, colorWhite);
    frameImage lines = linesSeparatedFilter(in);
    ASSERT_EQ(lines.height, 8);
    for (int k = 0; k < 3; k++) EXPECT_EQ(lines.get(0, k), colorGreen);
    EXPECT_EQ(lines.get(0, 3), colorBlack);
    EXPECT_EQ(lines.get(2, 6), colorWhite);
    frameImage wide = doubleWidthFilter(in);
    ASSERT_EQ(wide.width, 6);
    EXPECT_EQ(wide.get(5, 1), colorWhite);
    EXPECT_EQ(wide.get(4, 1), colorWhite);
    EXPECT_EQ(wide.get(3, 1), rgba{});
    EXPECT_EQ(squarishFactor(280), 4);
    EXPECT_EQ(squarishFactor(564), 2);
    EXPECT_EQ(squarishFactor(644), 1);
    EXPECT_EQ(squarishFactor(640), 1);
    EXPECT_EQ(squarishPixelsFilter(in).width, 1200);
}

TEST(Frames, FourPartView) {
    auto a = videotest::machine("2plus");
    a->isColor = false;
    pokeMain(*a, 0x2000, 0x01);  // page 1: two lit pixels at the start of line 0
    pokeMain(*a, 0x4001, 0x01);  // page 2: at columns 14, 15
    videotest::fillText(*a, 0x400, 0xA0);
    pokeMain(*a, 0x400, 0x20);  // text: an inverse space in cell 0
    setSwitch(*a, ioFlagHiRes, true);
    frameImage parts = SnapshotParts(*a);
    ASSERT_EQ(parts.width, 1120);
    ASSERT_EQ(parts.height, 384);
    EXPECT_EQ(parts.get(0, 0), colorGreen);         // the screen
    EXPECT_EQ(parts.get(560 + 13, 0), colorGreen);  // text, doubled to 560
    EXPECT_EQ(parts.get(560 + 14, 0), colorBlack);
    EXPECT_EQ(parts.get(1, 192), colorGreen);         // page 1
    EXPECT_EQ(parts.get(560 + 14, 192), colorGreen);  // page 2
    EXPECT_EQ(parts.get(560 + 0, 192), colorBlack);
}

// ---- text through a character ROM made in the test ----

// Every glyph row is a distinct byte, so a wrong glyph or row shows.
std::vector<uint8_t> patternRom() {
    std::vector<uint8_t> rom(2048);
    for (size_t i = 0; i < rom.size(); i++) rom[i] = uint8_t(i * 37 + (i >> 8) * 11 + 5);
    return rom;
}

struct textCase {
    const char* label;
    const char* model;
    uint8_t ch;
    bool altText;
    bool flashed;
    int glyph;  // ROM glyph drawn
    bool lit0;  // whether a set ROM bit is a lit pixel
};

class TextGlyphs : public testing::TestWithParam<textCase> {};

TEST_P(TextGlyphs, CellFollowsRomGlyph) {
    const textCase& c = GetParam();
    auto a = videotest::machine(c.model);
    testutil::tempFolder dir;
    charColumnMap map = a->cg->columnMap;
    a->cg = newCharacterGenerator(dir.write("cg.rom", patternRom()), map);
    setSwitch(*a, ioFlagAltChar, c.altText);
    std::vector<uint8_t> text(960, 0xA0);
    text[41] = c.ch;  // row 1, column 1
    frameImage img = renderTextModeAt(a.get(), text, {}, colorGreen, c.flashed);
    ASSERT_EQ(img.width, 280);
    for (int row = 0; row < 8; row++) {
        for (int col = 0; col < 7; col++) {
            bool bit = a->cg->getPixel(uint8_t(c.glyph), row, col);
            rgba expected = bit == c.lit0 ? colorGreen : colorBlack;
            ASSERT_EQ(img.get(7 + col, 8 + row), expected) << row << "," << col;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Codes, TextGlyphs,
    testing::Values(textCase{"plusNormal", "2plus", 0xC1, false, false, 0xC1, true},
                    textCase{"plusInverse", "2plus", 0x01, false, false, 0x01, false},
                    textCase{"plusFlashOff", "2plus", 0x41, false, false, 0x41, true},
                    textCase{"plusFlashOn", "2plus", 0x41, false, true, 0x41, false},
                    textCase{"plusAltIgnored", "2plus", 0x41, true, true, 0x41, false},
                    textCase{"base64aFlashOn", "base64a", 0x5A, false, true, 0x5A, false},
                    textCase{"base64aNormal", "base64a", 0xFA, false, true, 0xFA, true},
                    textCase{"iieNormal", "2e", 0xC1, false, false, 0xC1, false},
                    textCase{"iieHigh", "2enh", 0x81, false, true, 0x81, false},
                    textCase{"iieInverse", "2enh", 0x01, false, true, 0x01, false},
                    textCase{"iieFlashOff", "2enh", 0x41, false, false, 0x01, false},
                    textCase{"iieFlashOn", "2enh", 0x41, false, true, 0x81, false},
                    textCase{"iieFlashLower", "2e", 0x61, false, true, 0xA1, false},
                    textCase{"iieAltSet", "2enh", 0x41, true, false, 0x41, false},
                    textCase{"iieAltSetFlashed", "2enh", 0x41, true, true, 0x41, false},
                    textCase{"iieAltLower", "2enh", 0x61, true, true, 0x61, false},
                    textCase{"iieAltInverse", "2enh", 0x21, true, true, 0x21, false}),
    [](const testing::TestParamInfo<textCase>& info) { return std::string(info.param.label); });

TEST(Text, EightyColumnsAuxiliaryFirst) {
    auto a = videotest::machine("2enh");
    videotest::fillText(*a, 0x400, 0xA0);
    pokeAux(*a, 0x400, 0x20);   // inverse space: all lit
    pokeMain(*a, 0x401, 0x20);  // the fourth character of the row
    frameImage img = snapshotText80Mode(a.get(), false, W);
    ASSERT_EQ(img.width, 560);
    EXPECT_EQ(dots(img, 0, 0, 28), "#######..............#######");
    auto text = getText80FromMemory(a.get(), false);
    EXPECT_EQ(text[0], 0x20);
    EXPECT_EQ(text[1], 0xA0);
    EXPECT_EQ(text[3], 0x20);
}

TEST(Text, PageTwo) {
    auto a = videotest::machine("2plus");
    videotest::fillText(*a, 0x400, 0xA0);
    videotest::fillText(*a, 0x800, 0xA0);
    pokeMain(*a, 0x800 + 0x3D0 + 39, 0x20);  // row 23, column 39 of page 2
    EXPECT_EQ(dots(snapshotText40Mode(a.get(), true, W), 191, 273, 7), "#######");
    EXPECT_EQ(dots(snapshotText40Mode(a.get(), false, W), 191, 273, 7), ".......");
}

TEST(Text, RgbColours) {
    auto a = videotest::machine("2enh");
    videotest::fillText(*a, 0x400, 0xA0);
    pokeMain(*a, 0x400, 0x20);  // all lit
    pokeAux(*a, 0x400, 0x1E);   // lit colour 1, background 14
    pokeAux(*a, 0x401, 0xF0);   // a normal space: all background, colour 0
    pokeAux(*a, 0x402, 0xF0);
    pokeMain(*a, 0x402, 0x20);  // all lit: colour 15
    frameImage img = snapshotText40RGBMode(a.get(), false);
    EXPECT_EQ(img.get(3, 3), ntscColorMap[1]);
    EXPECT_EQ(img.get(10, 3), colorBlack);
    EXPECT_EQ(img.get(17, 3), colorWhite);
    EXPECT_EQ(getRGBTextColor(false, 0x1E), ntscColorMap[14]);
    frameImage colours = snapshotText40RGBModeColors(a.get(), false);
    ASSERT_EQ(colours.width, 280);
    // Every cell shows $CF in its two colours: both occur in the first cell.
    bool fg = false, bg = false;
    for (int y = 0; y < 8; y++)
        for (int x = 0; x < 7; x++) {
            rgba p = colours.get(x, y);
            fg |= p == ntscColorMap[1];
            bg |= p == ntscColorMap[14];
            EXPECT_TRUE(p == ntscColorMap[1] || p == ntscColorMap[14]);
        }
    EXPECT_TRUE(fg && bg);
}

TEST(Text, PaletteEntries) {
    EXPECT_EQ(ntscColorMap[0], colorBlack);
    EXPECT_EQ(ntscColorMap[15], colorWhite);
    EXPECT_EQ(ntscColorMap[5], ntscColorMap[10]);
    EXPECT_EQ(ntscColorMap[9], (rgba{255, 106, 60, 255}));
    EXPECT_EQ(ntscColorMap[6], (rgba{20, 207, 253, 255}));
}

// ---- the RGB card ----

struct rgbStep {
    uint16_t address;
    bool col80;
};

TEST(RgbCard, ModeRegisterSequence) {
    auto a = videotest::machine("2enh");
    EXPECT_EQ(a->io->softSwitchesRName[0x5E], "ANN3OFF-RGB");
    EXPECT_EQ(a->io->softSwitchesWName[0x5F], "ANN3ON-RGB");
    EXPECT_EQ(a->io->softSwitchesRName[0x50], "TEXTOFF");
    EXPECT_TRUE(a->io->isSoftSwitchActive(ioFlagRGBCardActive));
    auto run = [&](std::vector<rgbStep> steps) {
        for (auto& s : steps) {
            setSwitch(*a, ioFlag80Col, s.col80);
            if (s.address & 1)
                a->io->poke(s.address, 0);
            else
                a->io->peek(s.address);
        }
    };
    auto bits = [&] {
        return std::pair(a->io->isSoftSwitchActive(ioFlagRGBMode1),
                         a->io->isSoftSwitchActive(ioFlagRGBMode2));
    };
    run({{0xC050, false}, {0xC05E, false}, {0xC05F, true}, {0xC05E, false}, {0xC05F, false}});
    EXPECT_EQ(bits(), std::pair(true, false));
    EXPECT_FALSE(a->io->isSoftSwitchActive(ioFlagText));
    EXPECT_TRUE(a->io->isSoftSwitchActive(ioFlagAnnunciator3));
    // A completed sequence: further ANN3 accesses change nothing.
    run({{0xC05E, false}, {0xC05F, false}, {0xC05E, true}, {0xC05F, true}});
    EXPECT_EQ(bits(), std::pair(true, false));
    EXPECT_TRUE(a->io->isSoftSwitchActive(ioFlagAnnunciator3));
    // TEXTOFF resets both bits; then both latched off: monochrome.
    run({{0xC050, true}});
    EXPECT_EQ(bits(), std::pair(true, true));
    run({{0xC05E, false}, {0xC05F, false}, {0xC05E, true}, {0xC05F, false}});
    EXPECT_EQ(bits(), std::pair(false, false));
    setSwitch(*a, ioFlagHiRes, true);
    setSwitch(*a, ioFlag80Col, true);
    setSwitch(*a, ioFlagAnnunciator3, false);
    EXPECT_EQ(VideoModeName(*a), "Mono560");
}

TEST(RgbCard, EveryModelGetsItUnlessOff) {
    for (const char* model : {"2plus", "2e", "2enh", "base64a"}) {
        auto a = videotest::machine(model);
        EXPECT_TRUE(a->io->isSoftSwitchActive(ioFlagRGBCardActive)) << model;
        EXPECT_EQ(a->io->softSwitchesRName[0x5F], "ANN3ON-RGB") << model;
    }
    auto a = videotest::machine("2enh", {"-rgb=false"});
    EXPECT_FALSE(a->io->isSoftSwitchActive(ioFlagRGBCardActive));
    EXPECT_EQ(a->io->softSwitchesRName[0x5F], "ANN3ON");
}

// ---- machines without auxiliary memory ----

// An Apple ][+ without RAMWorks has no auxiliary bank: every mode word, the double
// resolution ones included, renders without reading outside the memory blocks, and the
// missing memory reads as zeros.
TEST(NoAuxMemory, EveryModeRenders) {
    auto a = videotest::machine("2plus", {"-ramworks", "0"});
    ASSERT_TRUE(a->mmu->physicalExtRAM.empty());
    const uint16_t bases[] = {videoText40Col, videoGR,     videoHGR,          videoText80Col,
                              videoDGR,       videoDHGR,   videoText40ColRGB, videoMono560,
                              videoRGBMix,    videoRGB160, videoSHR};
    for (bool color : {false, true}) {
        a->isColor = color;
        for (uint16_t base : bases) {
            for (uint16_t extra : {0, 0x100, 0x200, 0x1000, 0x1200}) {
                frameImage img = snapshotByMode(a.get(), uint16_t(base | extra));
                EXPECT_FALSE(img.empty()) << base << " " << extra;
            }
        }
    }
    auto text = getText80FromMemory(a.get(), false);
    EXPECT_EQ(text[0], 0);
    EXPECT_EQ(getHiResLine(a.get(), 0, true, true)[0], 0);
    // Switches the ][+ does not have, set by hand: a double hi-res frame and the four parts.
    for (uint8_t f : {ioFlag80Col, ioFlagHiRes, ioFlagMixed}) setSwitch(*a, f, true);
    setSwitch(*a, ioFlagAnnunciator3, false);
    EXPECT_EQ(VideoModeName(*a), "DHGR-MIX80-NTSC");
    EXPECT_EQ(Snapshot(*a).width, 564);
    EXPECT_EQ(SnapshotParts(*a).width, 1128);
}

// ---- screen shots ----

TEST(SaveSnapshotFile, TextScreenIs1120By768) {
    auto a = videotest::machine("2plus");
    setSwitch(*a, ioFlagText, true);
    testutil::tempFolder dir;
    std::string name = dir.file("shot.png");
    testing::internal::CaptureStdout();
    std::optional<std::string> err = SaveSnapshot(a.get(), name);
    std::string out = testing::internal::GetCapturedStdout();
    ASSERT_FALSE(err.has_value()) << *err;
    EXPECT_EQ(out, "4\n");
    std::vector<uint8_t> png = testutil::readFile(name);
    ASSERT_GT(png.size(), 24u);
    const uint8_t signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    EXPECT_TRUE(std::equal(signature, signature + 8, png.begin()));
    auto be32 = [&](size_t at) {
        return uint32_t(png[at]) << 24 | uint32_t(png[at + 1]) << 16 | uint32_t(png[at + 2]) << 8 |
               png[at + 3];
    };
    EXPECT_EQ(be32(16), 1120u);
    EXPECT_EQ(be32(20), 768u);
    // Written again over the old file.
    testing::internal::CaptureStdout();
    EXPECT_FALSE(SaveSnapshot(a.get(), name).has_value());
    testing::internal::GetCapturedStdout();
}

// The file holds the frame itself, each pixel repeated by the factor.
TEST(SaveSnapshotFile, PixelsReadBack) {
    auto a = videotest::machine("2enh");
    for (int k = 0; k < 40; k++) pokeMain(*a, uint16_t(0x2000 + k), k % 2 ? 0x2A : 0x55);
    setSwitch(*a, ioFlagHiRes, true);
    setSwitch(*a, ioFlagMixed, true);
    videotest::fillText(*a, 0x400, 0xC1);
    testutil::tempFolder dir;
    std::string name = dir.file("hgr.png");
    testing::internal::CaptureStdout();
    ASSERT_FALSE(SaveSnapshot(a.get(), name).has_value());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "2\n");
    frameImage frame = Snapshot(*a);
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_file(&image, name.c_str()));
    image.format = PNG_FORMAT_RGBA;
    ASSERT_EQ(image.width, 1128u);
    ASSERT_EQ(image.height, 768u);
    std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
    ASSERT_TRUE(png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr));
    size_t differ = 0;
    for (int y = 0; y < 768; y++) {
        for (int x = 0; x < 1128; x++) {
            rgba want = frame.get(x / 2, y);
            const uint8_t* p = pixels.data() + (size_t(y) * 1128 + size_t(x)) * 4;
            differ += rgba{p[0], p[1], p[2], p[3]} != want;
        }
    }
    EXPECT_EQ(differ, 0u);
    EXPECT_EQ(frame.get(100, 1), ntscColorMap[3]);  // the violet line
}

TEST(SaveSnapshotFile, HiResFactorTwo) {
    auto a = videotest::machine("2plus");
    setSwitch(*a, ioFlagText, false);
    setSwitch(*a, ioFlagHiRes, true);
    testutil::tempFolder dir;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(SaveSnapshot(a.get(), dir.file("hgr.png")).has_value());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "2\n");
}

TEST(SaveSnapshotFile, UncreatableFileIsAnError) {
    auto a = videotest::machine("2plus");
    setSwitch(*a, ioFlagText, true);
    testutil::tempFolder dir;
    for (std::string name : {dir.file("missing/folder/shot.png"), dir.path.string()}) {
        testing::internal::CaptureStdout();
        std::optional<std::string> err = SaveSnapshot(a.get(), name);
        testing::internal::GetCapturedStdout();
        ASSERT_TRUE(err.has_value()) << name;
        EXPECT_NE(err->find(name), std::string::npos) << *err;
    }
}

}  // namespace

namespace {

// ---- the character ROMs of every model, the store's and the real ones ----

struct romCase {
    const char* label;
    const char* model;
    const char* realRom;  // in the test data; empty: the store's own
};

class TextRoms : public testing::TestWithParam<romCase> {};

// A normal "A" ($C1) and an inverse one ($01) drawn from the ROM's glyphs in the model's
// bit order and polarity.
TEST_P(TextRoms, NormalAndInverseA) {
    const romCase& c = GetParam();
    std::vector<std::string> extra;
    if (*c.realRom) {
        std::string rom = testutil::testData(std::string("firmware/") + c.realRom);
        REQUIRE_TEST_DATA(std::string("firmware/") + c.realRom);
        extra = {"-charRom", rom};
    }
    auto a = videotest::machine(c.model, extra);
    setSwitch(*a, ioFlagText, true);
    videotest::fillText(*a, 0x400, 0xA0);
    pokeMain(*a, 0x400, 0xC1);
    pokeMain(*a, 0x401, 0x01);
    frameImage img = snapshotText40Mode(a.get(), false, W);
    const bool iie = a->isApple2e;
    int lit = 0;
    for (int r = 0; r < 8; r++) {
        for (int col = 0; col < 7; col++) {
            bool bit = a->cg->getPixel(0xC1, r, col);
            bool on = iie ? !bit : bit;
            ASSERT_EQ(img.get(col, r), on ? W : K) << r << "," << col;
            lit += on;
            bool inverseBit = a->cg->getPixel(0x01, r, col);
            // ][+: the glyph reversed; IIe: the ROM's own inverse glyph, lit on 0 bits.
            bool inverseOn = !inverseBit;
            ASSERT_EQ(img.get(7 + col, r), inverseOn ? W : K) << r << "," << col;
        }
    }
    // A letter: some pixels lit, most dark.
    EXPECT_GT(lit, 8);
    EXPECT_LT(lit, 30);
    // The inverse cell is the normal one reversed.
    int same = 0;
    for (int r = 0; r < 8; r++)
        for (int col = 0; col < 7; col++) same += img.get(col, r) == img.get(7 + col, r);
    EXPECT_EQ(same, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Models, TextRoms,
    testing::Values(romCase{"apple2plusStore", "2plus", ""}, romCase{"apple2eStore", "2e", ""},
                    romCase{"apple2enhStore", "2enh", ""}, romCase{"base64aStore", "base64a", ""},
                    romCase{"apple2plusReal", "2plus", "apple2plus-video.rom"},
                    romCase{"apple2eReal", "2e", "apple2e-enhanced-video.rom"},
                    romCase{"apple2enhReal", "2enh", "apple2e-enhanced-video.rom"},
                    romCase{"base64aReal", "base64a", "base64a-video.rom"}),
    [](const testing::TestParamInfo<romCase>& info) { return std::string(info.param.label); });

}  // namespace
