// The monitors of the window: the crisp colour monitor draws each picture element in one
// solid palette colour (lo-res blocks whole, hi-res dots by their column and bit 7, white
// beside a lit neighbour, the gap between two dots of one colour filled), the monochrome
// monitors light the text in their colour, and the scan lines can be left out.
#include <gtest/gtest.h>

#include "machine/ioC0Page.h"
#include "video/crispColour.h"
#include "video/screen.h"
#include "video/textModes.h"
#include "videoTestUtil.h"

using namespace videotest;

namespace {

rgba palette(int i) {
    return ntscColorMap[size_t(i)];
}

struct hiResCase {
    const char* label;
    std::vector<uint8_t> bytes;  // from the start of line 0
    // Columns of the 560-column image and their colours: a dot is two columns, one later
    // with bit 7.
    std::vector<std::pair<int, rgba>> dots;  // image column, colour
};

std::ostream& operator<<(std::ostream& os, const hiResCase& c) {
    return os << c.label;
}

class CrispHiRes : public testing::TestWithParam<hiResCase> {};

TEST_P(CrispHiRes, ColoursEachDot) {
    auto a = machine("2e");
    for (size_t i = 0; i < GetParam().bytes.size(); i++)
        pokeMain(*a, uint16_t(0x2000 + i), GetParam().bytes[i]);
    frameImage f = snapshotHiResModeCrisp(a.get(), false);
    ASSERT_EQ(f.width, 560);
    ASSERT_EQ(f.height, 192);
    for (auto [x, colour] : GetParam().dots) {
        rgba got = f.get(x, 0);
        EXPECT_TRUE(sameRgb(got, colour))
            << "column " << x << ": " << int(got.r) << "," << int(got.g) << "," << int(got.b);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Lines, CrispHiRes,
    testing::Values(
        // A lone dot in an even column is violet, in an odd one green; with bit 7 blue and
        // orange, half a dot later.
        hiResCase{"LoneEven", {0x01}, {{0, palette(3)}, {1, palette(3)}, {2, colorBlack}}},
        hiResCase{"LoneOdd", {0x02}, {{1, colorBlack}, {2, palette(12)}, {3, palette(12)}}},
        hiResCase{"LoneOddDelayed",
                  {0x00, 0x81},
                  {{14, colorBlack}, {15, palette(9)}, {16, palette(9)}, {17, colorBlack}}},
        hiResCase{"LoneEvenDelayed",
                  {0x00, 0x82},
                  {{16, colorBlack}, {17, palette(6)}, {18, palette(6)}, {19, colorBlack}}},
        hiResCase{
            "NeighboursAreWhite", {0x06}, {{2, colorWhite}, {5, colorWhite}, {6, colorBlack}}},
        // 0x55 0x2A: dots 0, 2, 4, ... 12, and the gaps between them, one violet.
        hiResCase{"AlternateDotsFill",
                  {0x55, 0x2A},
                  {{0, palette(3)},
                   {3, palette(3)},
                   {7, palette(3)},
                   {13, palette(3)},
                   {16, palette(3)},
                   {25, palette(3)},
                   {26, colorBlack}}},
        // The gap between dots of two colours stays black: violet, then blue half a dot on.
        hiResCase{"GapBetweenColoursStaysBlack",
                  {0x40, 0x82},
                  {{12, palette(3)}, {14, palette(3)}, {15, colorBlack}, {17, palette(6)}}}),
    [](const testing::TestParamInfo<hiResCase>& info) { return std::string(info.param.label); });

// Each lo-res block in its palette colour, every dot of it; the auxiliary blocks of double
// lo-res turned as the monitor reads them.
TEST(CrispLoRes, BlocksAreSolid) {
    std::vector<uint8_t> page(960, 0);
    for (int c = 0; c < 16; c++) page[size_t(c)] = uint8_t(c | (15 - c) << 4);
    frameImage f = renderGrModeCrisp(page, false);
    for (int c = 0; c < 16; c++)
        for (int x = c * 14; x < c * 14 + 14; x++) {
            ASSERT_TRUE(sameRgb(f.get(x, 0), palette(c))) << c;
            ASSERT_TRUE(sameRgb(f.get(x, 4), palette(15 - c))) << c;
        }
    std::vector<uint8_t> page80(1920, 0);
    page80[0] = 0x01;  // auxiliary: 1 reads as 2
    page80[1] = 0x01;
    frameImage d = renderGrModeCrisp(page80, true);
    EXPECT_TRUE(sameRgb(d.get(3, 0), palette(2)));
    EXPECT_TRUE(sameRgb(d.get(10, 0), palette(1)));
}

// Four dots a cell from the first, the cut cell at the end going on in the colour before it.
TEST(CrispCells, ReadFourDotsToAColour) {
    frameImage dots(10, 1);
    for (int x : {1, 2, 5, 6, 7, 8, 9}) dots.set(x, 0, colorWhite);
    frameImage f = crispCells(dots, nullptr, 1);
    EXPECT_TRUE(sameRgb(f.get(0, 0), colorBlack));
    // Dots 1-4: phases 1 and 2 lit.
    for (int x = 1; x < 5; x++) EXPECT_TRUE(sameRgb(f.get(x, 0), palette(6))) << x;
    for (int x = 5; x < 9; x++) EXPECT_TRUE(sameRgb(f.get(x, 0), palette(15))) << x;
    EXPECT_TRUE(sameRgb(f.get(9, 0), palette(15)));
}

struct lightCase {
    monitorKind monitor;
    rgba light;
};

class MonitorText : public testing::TestWithParam<lightCase> {};

// The text of every monitor, and the lines: separated by black, or each dot four lines tall.
TEST_P(MonitorText, LightsTheTextInItsColour) {
    auto a = machine("2enh");
    setSwitch(*a, ioFlagText, true);
    fillText(*a, 0x400, 0xA0 | 0x1F);  // a normal '?' everywhere
    EXPECT_EQ(monitorLight(GetParam().monitor), GetParam().light);
    for (bool lines : {true, false}) {
        frameImage f = snapshotFor(a.get(), {GetParam().monitor, lines});
        ASSERT_EQ(f.height, 768);
        int lit = 0;
        for (int y = 0; y < 32; y++)
            for (int x = 0; x < f.width; x++) {
                rgba p = f.get(x, y);
                if (sameRgb(p, colorBlack)) continue;
                EXPECT_TRUE(sameRgb(p, GetParam().light));
                if (y % 4 == 3) {
                    EXPECT_FALSE(lines) << "lit in a scan-line gap";
                }
                lit++;
            }
        EXPECT_GT(lit, 100);
    }
}

INSTANTIATE_TEST_SUITE_P(Monitors, MonitorText,
                         testing::Values(lightCase{monitorKind::ntsc, colorWhite},
                                         lightCase{monitorKind::crisp, colorWhite},
                                         lightCase{monitorKind::green, colorGreen},
                                         lightCase{monitorKind::amber, colorAmber},
                                         lightCase{monitorKind::white, colorWhite}),
                         [](const testing::TestParamInfo<lightCase>& info) {
                             std::string name = monitorName(info.param.monitor);
                             return name.substr(0, name.find(' '));
                         });

}  // namespace
