#include <gtest/gtest.h>

#include <set>
#include <string>

#include "tests/video/videoTestUtil.h"
#include "video/screen.h"

namespace {

using videotest::setSwitch;

struct modeCase {
    const char* label;
    bool text, mixed, page2, hires, col80, store80, ann3, newVideo, rgb1, rgb2;
    uint16_t mode;
    const char* monoName;
    const char* colorName;
};

// rgb1 and rgb2 start on; ANN3 starts off.
const modeCase modeCases[] = {
    {"text40", true, false, false, false, false, false, true, false, true, true, 0x001, "TEXT40COL",
     "TEXT40COL"},
    {"text40Page2", true, false, true, false, false, false, true, false, true, true, 0x1001,
     "TEXT40COL-PAGE2", "TEXT40COL-PAGE2"},
    {"text40Store80Page2", true, false, true, false, false, true, true, false, true, true, 0x010,
     "TEXT40COLRGB", "TEXT40COLRGB"},
    {"text80", true, false, false, false, true, false, true, false, true, true, 0x008, "TEXT80COL",
     "TEXT80COL"},
    {"text80Page2Store80", true, false, true, false, true, true, true, false, true, true, 0x008,
     "TEXT80COL", "TEXT80COL"},
    {"textMixedIgnored", true, true, false, true, false, false, false, false, true, true, 0x001,
     "TEXT40COL", "TEXT40COL"},
    {"gr", false, false, false, false, false, false, true, false, true, true, 0x002, "GR",
     "GR-NTSC"},
    {"grMixed", false, true, false, false, false, false, true, false, true, true, 0x102, "GR-MIX40",
     "GR-MIX40-NTSC"},
    {"grPage2Mixed", false, true, true, false, false, false, false, false, true, true, 0x1102,
     "GR-PAGE2-MIX40", "GR-PAGE2-MIX40-NTSC"},
    {"gr80ColAnn3On", false, false, false, false, true, false, true, false, true, true, 0x002, "GR",
     "GR-NTSC"},
    {"dgr", false, false, false, false, true, false, false, false, true, true, 0x009, "DGR",
     "DGR-NTSC"},
    {"dgrMixed", false, true, false, false, true, false, false, false, false, false, 0x209,
     "DGR-MIX80", "DGR-MIX80-NTSC"},
    {"hgr", false, false, false, true, false, false, true, false, true, true, 0x003, "HGR",
     "HGR-NTSC"},
    {"hgrMix40", false, true, false, true, false, false, false, false, true, true, 0x103,
     "HGR-MIX40", "HGR-MIX40-NTSC"},
    {"hgrPage2", false, false, true, true, false, false, false, false, true, true, 0x1003,
     "HGR-PAGE2", "HGR-PAGE2-NTSC"},
    {"hgrPage2Store80", false, false, true, true, false, true, false, false, true, true, 0x003,
     "HGR", "HGR-NTSC"},
    {"hgrMix80Ann3On", false, true, false, true, true, false, true, false, true, true, 0x203,
     "HGR-MIX80", "HGR-MIX80-NTSC"},
    {"dhgr", false, false, false, true, true, false, false, false, true, true, 0x00A, "DHGR",
     "DHGR-NTSC"},
    {"dhgrMixedPage2", false, true, true, true, true, false, false, false, true, true, 0x120A,
     "DHGR-PAGE2-MIX80", "DHGR-PAGE2-MIX80-NTSC"},
    {"mono560", false, false, false, true, true, false, false, false, false, false, 0x011,
     "Mono560", "Mono560"},
    {"mono560Mixed", false, true, false, true, true, false, false, false, false, false, 0x211,
     "Mono560-MIX80", "Mono560-MIX80"},
    {"rgbMix", false, false, false, true, true, false, false, false, false, true, 0x012, "RGMMIX",
     "RGMMIX-NTSC"},
    {"rgb160", false, false, false, true, true, false, false, false, true, false, 0x013, "RGB160",
     "RGB160-NTSC"},
    {"rgb160Page2", false, false, true, true, true, false, false, false, true, false, 0x1013,
     "RGB160-PAGE2", "RGB160-PAGE2-NTSC"},
    {"rgbBitsOutsideDoubleRes", false, false, false, true, false, false, false, false, false, false,
     0x003, "HGR", "HGR-NTSC"},
    {"shr", false, false, false, false, false, false, false, true, true, true, 0x014, "SHR", "SHR"},
    {"shrOverText", true, true, true, true, true, false, true, true, false, false, 0x014, "SHR",
     "SHR"},
};

class VideoModeWord : public testing::TestWithParam<modeCase> {};

TEST_P(VideoModeWord, ModeAndName) {
    const modeCase& c = GetParam();
    auto a = videotest::machine("2enh");
    setSwitch(*a, ioFlagText, c.text);
    setSwitch(*a, ioFlagMixed, c.mixed);
    setSwitch(*a, ioFlagSecondPage, c.page2);
    setSwitch(*a, ioFlagHiRes, c.hires);
    setSwitch(*a, ioFlag80Col, c.col80);
    setSwitch(*a, ioFlagAnnunciator3, c.ann3);
    setSwitch(*a, ioFlagRGBMode1, c.rgb1);
    setSwitch(*a, ioFlagRGBMode2, c.rgb2);
    a->io->softSwitchesData[ioDataNewVideo] = c.newVideo ? 0x81 : 0x01;
    a->mmu->store80Active = c.store80;
    EXPECT_EQ(getCurrentVideoMode(a.get()), c.mode);
    a->isColor = false;
    EXPECT_EQ(VideoModeName(*a), c.monoName);
    a->isColor = true;
    EXPECT_EQ(VideoModeName(*a), c.colorName);
}

INSTANTIATE_TEST_SUITE_P(Switches, VideoModeWord, testing::ValuesIn(modeCases),
                         [](const testing::TestParamInfo<modeCase>& info) {
                             return std::string(info.param.label);
                         });

// Without the RGB card (option "rgb" off) nothing selects the coloured text mode.
TEST(VideoModeWordCard, RgbTextNeedsTheCard) {
    auto a = videotest::machine("2enh", {"-rgb=false"});
    setSwitch(*a, ioFlagText, true);
    a->mmu->store80Active = true;
    EXPECT_EQ(getCurrentVideoMode(a.get()), videoText40Col);
    auto b = videotest::machine("2enh");
    setSwitch(*b, ioFlagText, true);
    b->mmu->store80Active = true;
    EXPECT_EQ(getCurrentVideoMode(b.get()), videoText40ColRGB);
}

// Every combination of the display switches, 80STORE, the RGB card's and NEWVIDEO, gives a
// mode word whose base is a row of the table.
TEST(VideoModeTable, EveryDecodedModeHasARow) {
    auto a = videotest::machine("2enh");
    const uint8_t flags[] = {
        ioFlagText,         ioFlagMixed,    ioFlagSecondPage, ioFlagHiRes,         ioFlag80Col,
        ioFlagAnnunciator3, ioFlagRGBMode1, ioFlagRGBMode2,   ioFlagRGBCardActive, ioDataNewVideo};
    const size_t count = std::size(flags);
    std::set<uint16_t> seen;
    for (unsigned bits = 0; bits < (2u << count); bits++) {
        for (size_t i = 0; i < count; i++) setSwitch(*a, flags[i], (bits >> i) & 1);
        a->mmu->store80Active = (bits >> count) & 1;
        const uint16_t base = getCurrentVideoMode(a.get()) & videoBase;
        seen.insert(base);
        bool found = false;
        for (const videoModeRow& row : videoModeTable()) found = found || row.base == base;
        EXPECT_TRUE(found) << "base " << base << " of switches " << bits;
    }
    EXPECT_EQ(seen.size(), videoModeTable().size());
}

// Each row stands for one base with a name of its own and draws on every monitor; the
// television puts through the colour filter (four columns wider) exactly the rows that say
// so, and the colour monitor draws the rows with a renderer of its own without the filter.
TEST(VideoModeTable, EveryRowDrawsOnEveryMonitor) {
    auto a = videotest::machine("2enh");
    std::set<uint16_t> bases;
    std::set<std::string> names;
    for (const videoModeRow& row : videoModeTable()) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.base & ~videoBase, 0);
        EXPECT_TRUE(bases.insert(row.base).second);
        ASSERT_NE(row.name, nullptr);
        EXPECT_FALSE(std::string(row.name).empty());
        EXPECT_TRUE(names.insert(row.name).second);
        ASSERT_NE(row.dots, nullptr);
        EXPECT_EQ(videoModeName(row.base, true),
                  std::string(row.name) + (row.ntscFiltered ? "-NTSC" : ""));
        const frameImage dots = row.dots({a.get(), false, colorWhite, nullptr});
        ASSERT_FALSE(dots.empty());
        for (monitorKind m : monitorKinds) {
            const frameImage f = snapshotByMode(a.get(), row.base, m);
            const bool filtered =
                row.ntscFiltered && isColourMonitor(m) && !(m == monitorKind::crisp && row.crisp);
            EXPECT_EQ(f.width, dots.width + (filtered ? 4 : 0)) << monitorName(m);
            EXPECT_EQ(f.height, dots.height) << monitorName(m);
        }
        if (row.crisp) {
            const frameImage crisp = row.crisp({a.get(), false, colorWhite, nullptr});
            EXPECT_EQ(snapshotByMode(a.get(), row.base, monitorKind::crisp).pixels, crisp.pixels);
        }
    }
}

}  // namespace
