// Super hi-res frames from hand-made memory of the first auxiliary bank, and the VidHD card
// that turns them on: its ROM, its registers and the models that get it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/errors.h"
#include "machine/apple2.h"
#include "tests/video/videoTestUtil.h"
#include "video/cardVidHD.h"
#include "video/screen.h"
#include "video/superHiRes.h"

namespace {

using videotest::pokeAux;

// Colour e of palette p: red = p, green = e, blue = 15 - e, so each entry is told apart.
void loadTestPalettes(Apple2& a) {
    for (int p = 0; p < 16; p++) {
        for (int e = 0; e < 16; e++) {
            uint16_t at = uint16_t(superHiResPalettes + 2 * (16 * p + e));
            pokeAux(a, at, uint8_t((e << 4) | (15 - e)));
            pokeAux(a, uint16_t(at + 1), uint8_t(p));
        }
    }
}
rgba testColor(int p, int e) {
    return rgba{uint8_t(p * 16), uint8_t(e * 16), uint8_t((15 - e) * 16), 255};
}

void setLine(Apple2& a, int y, uint8_t scb, const std::vector<uint8_t>& bytes) {
    pokeAux(a, uint16_t(superHiResControl + y), scb);
    for (size_t i = 0; i < bytes.size(); i++) {
        pokeAux(a, uint16_t(superHiResPixels + superHiResBytesPerLine * y + i), bytes[i]);
    }
}

TEST(SuperHiResColor, NibblesOfTheTwoBytes) {
    EXPECT_EQ(superHiResColor(0xF0, 0x0F), (rgba{240, 240, 0, 255}));
    EXPECT_EQ(superHiResColor(0x0F, 0x00), (rgba{0, 0, 240, 255}));
    // The high nibble of the red byte is not used.
    EXPECT_EQ(superHiResColor(0x00, 0xA3), (rgba{48, 0, 0, 255}));
}

struct shrPoint {
    int x;
    int palette;
    int entry;
};

struct shrLineCase {
    const char* label;
    uint8_t scb;
    std::vector<uint8_t> bytes;  // from the start of the line, the rest zero
    std::vector<shrPoint> points;
};

class SuperHiResLine : public testing::TestWithParam<shrLineCase> {};

TEST_P(SuperHiResLine, PixelsAtChosenColumns) {
    const shrLineCase& c = GetParam();
    auto a = videotest::machine("2enh");
    loadTestPalettes(*a);
    // The same line on 0, 100 and 199 shows the same pixels; another line stays apart.
    for (int y : {0, 100, 199}) setLine(*a, y, c.scb, c.bytes);
    setLine(*a, 1, 0x0F, {0xFF});
    frameImage img = snapshotSuperHiResMode(a.get());
    ASSERT_EQ(img.width, 640);
    ASSERT_EQ(img.height, 200);
    for (int y : {0, 100, 199}) {
        for (const shrPoint& p : c.points) {
            EXPECT_EQ(img.get(p.x, y), testColor(p.palette, p.entry))
                << "line " << y << " column " << p.x;
        }
    }
    EXPECT_EQ(img.get(0, 1), testColor(15, 15));
    EXPECT_EQ(img.get(2, 1), testColor(15, 15));
    EXPECT_EQ(img.get(4, 1), testColor(15, 0));
}

INSTANTIATE_TEST_SUITE_P(
    Modes, SuperHiResLine,
    testing::Values(
        shrLineCase{"w320Alternating",
                    0x00,
                    std::vector<uint8_t>(160, 0x12),
                    {{0, 0, 1}, {1, 0, 1}, {2, 0, 2}, {3, 0, 2}, {4, 0, 1}, {638, 0, 2}}},
        shrLineCase{"w320Palette5", 0x05, {0xA7}, {{0, 5, 10}, {1, 5, 10}, {2, 5, 7}, {4, 5, 0}}},
        // Bits 4 and 6 change nothing.
        shrLineCase{"w320UnusedBits", 0x53, {0xA7}, {{0, 3, 10}, {3, 3, 7}, {4, 3, 0}}},
        shrLineCase{"w320ZeroWithoutFill", 0x00, {0x30, 0x00}, {{0, 0, 3}, {2, 0, 0}, {5, 0, 0}}},
        shrLineCase{
            "fillCarriesLeftAndRight",
            0x20,
            {0x30, 0x00, 0x05},
            {{0, 0, 3}, {3, 0, 3}, {7, 0, 3}, {8, 0, 3}, {10, 0, 5}, {12, 0, 5}, {639, 0, 5}}},
        shrLineCase{"fillFromZeroAtLineStart",
                    0x22,
                    {0x00, 0x00, 0x07},
                    {{0, 2, 0}, {7, 2, 0}, {8, 2, 0}, {10, 2, 7}, {20, 2, 7}}},
        shrLineCase{"fillRightTakesNewLeft",
                    0x21,
                    {0x40, 0x90},
                    {{0, 1, 4}, {2, 1, 4}, {4, 1, 9}, {6, 1, 9}, {8, 1, 9}}},
        shrLineCase{"w640Quarters",
                    0x80,
                    {0x1B},
                    {{0, 0, 8}, {1, 0, 13}, {2, 0, 2}, {3, 0, 7}, {4, 0, 8}, {5, 0, 12}}},
        shrLineCase{"w640Palette9",
                    0x89,
                    {0xFF, 0x00},
                    {{0, 9, 11}, {1, 9, 15}, {2, 9, 3}, {3, 9, 7}, {4, 9, 8}, {7, 9, 4}}},
        // Fill mode is for 320-pixel lines only.
        shrLineCase{"w640IgnoresFill",
                    0xA0,
                    {0x40, 0x00},
                    {{0, 0, 9}, {1, 0, 12}, {2, 0, 0}, {3, 0, 4}, {4, 0, 8}, {5, 0, 12}}}),
    [](const testing::TestParamInfo<shrLineCase>& i) { return std::string(i.param.label); });

TEST(SuperHiResFrame, APaletteForEachLine) {
    auto a = videotest::machine("2enh");
    loadTestPalettes(*a);
    for (int y = 0; y < 200; y++) setLine(*a, y, uint8_t(y % 16), std::vector<uint8_t>(160, 0x66));
    frameImage img = snapshotSuperHiResMode(a.get());
    for (int y = 0; y < 200; y += 7) {
        for (int x : {0, 319, 639}) EXPECT_EQ(img.get(x, y), testColor(y % 16, 6)) << y;
    }
}

TEST(SuperHiResFrame, ReadFromTheFirstAuxiliaryBankWhateverRAMWorksSelects) {
    auto a = videotest::machine("2enh");
    ASSERT_GT(a->mmu->physicalExtRAM.size(), 2u);
    loadTestPalettes(*a);
    setLine(*a, 0, 0x04, {0x90});
    // Another bank holds other pixels and colours.
    (*a->mmu->physicalExtRAM[2]->data)[superHiResPixels] = 0x10;
    (*a->mmu->physicalExtRAM[2]->data)[superHiResControl] = 0x00;
    a->mmu->Poke(0xC073, 2);
    EXPECT_EQ(snapshotSuperHiResMode(a.get()).get(0, 0), testColor(4, 9));
}

TEST(SuperHiResFrame, NewVideoBit7ShowsItWhateverTextSays) {
    auto a = videotest::machine("2enh");
    loadTestPalettes(*a);
    setLine(*a, 0, 0x80, {0x1B});
    videotest::setSwitch(*a, ioFlagText, true);
    a->mmu->Poke(0xC029, 0x01);
    EXPECT_NE(VideoModeName(*a), "SHR");
    EXPECT_NE(Snapshot(*a).height, 200);
    a->mmu->Poke(0xC029, 0x81);
    EXPECT_EQ(VideoModeName(*a), "SHR");
    frameImage img = Snapshot(*a);
    ASSERT_EQ(img.width, 640);
    ASSERT_EQ(img.height, 200);
    EXPECT_EQ(img.get(1, 0), testColor(0, 13));
    a->mmu->Poke(0xC029, 0x00);
    EXPECT_NE(VideoModeName(*a), "SHR");
}

// ---- the VidHD card ----

TEST(VidHD, RomIdentifiesTheCard) {
    std::vector<uint8_t> rom = buildVidHDRom();
    ASSERT_EQ(rom.size(), 256u);
    EXPECT_EQ(rom[0], 0x24);
    EXPECT_EQ(rom[1], 0xEA);
    EXPECT_EQ(rom[2], 0x4C);
    for (size_t i = 3; i < rom.size(); i++) ASSERT_EQ(rom[i], 0) << i;

    auto a = videotest::machine("2enh");
    EXPECT_EQ(a->mmu->Peek(0xC200), 0x24);
    EXPECT_EQ(a->mmu->Peek(0xC201), 0xEA);
    EXPECT_EQ(a->mmu->Peek(0xC202), 0x4C);
    EXPECT_EQ(a->mmu->Peek(0xC203), 0x00);
    EXPECT_EQ(a->mmu->Peek(0xC2FF), 0x00);
    EXPECT_NE(dynamic_cast<cardVidHD*>(a->cards[2].get()), nullptr);
}

TEST(VidHD, NewVideoKeepsTheWholeByte) {
    auto a = videotest::machine("2enh");
    EXPECT_EQ(a->mmu->Peek(0xC029), 0x00);
    a->mmu->Poke(0xC029, 0x81);
    EXPECT_EQ(a->mmu->Peek(0xC029), 0x81);
    EXPECT_EQ(a->io->softSwitchesData[ioDataNewVideo].load(), 0x81);
    a->mmu->Poke(0xC029, 0x5B);
    EXPECT_EQ(a->mmu->Peek(0xC029), 0x5B);
}

TEST(VidHD, RegistersAtFixedAddressesWhateverTheSlot) {
    auto a = videotest::machine("2enh", {"-vidHDSlot", "7"});
    const ioC0Page& io = *a->io;
    for (auto [address, name] :
         std::vector<std::pair<uint8_t, std::string>>{{0x22, "VIDHD-TBCOLOR"},
                                                      {0x29, "VIDHD-NEWVIDEO"},
                                                      {0x34, "VIDHD-CLOCKCTL"},
                                                      {0x35, "VIDHD-SHADOW"}}) {
        EXPECT_EQ(io.softSwitchesRName[address], name);
        EXPECT_EQ(io.softSwitchesWName[address], name);
    }
    EXPECT_EQ(a->mmu->Peek(0xC700), 0x24);
    // The other registers take writes without effect on the picture.
    for (uint16_t r : {0xC022, 0xC034, 0xC035}) a->mmu->Poke(r, 0xFF);
    EXPECT_EQ(a->io->softSwitchesData[ioDataNewVideo].load(), 0x00);
    EXPECT_NE(VideoModeName(*a), "SHR");
}

struct modelCase {
    const char* model;
    bool hasCard;
};
class VidHDModels : public testing::TestWithParam<modelCase> {};

TEST_P(VidHDModels, OnlyTheIIeModelsGetIt) {
    auto a = videotest::machine(GetParam().model, {"-vidHDSlot", "2"});
    EXPECT_EQ(dynamic_cast<cardVidHD*>(a->cards[2].get()) != nullptr, GetParam().hasCard);
    EXPECT_EQ(a->io->softSwitchesRName[0x29] == "VIDHD-NEWVIDEO", GetParam().hasCard);
}

INSTANTIATE_TEST_SUITE_P(All, VidHDModels,
                         testing::Values(modelCase{"2plus", false}, modelCase{"2e", true},
                                         modelCase{"2enh", true}, modelCase{"base64a", false}),
                         [](const testing::TestParamInfo<modelCase>& i) {
                             return std::string(i.param.model);
                         });

TEST(VidHD, NoCardWithMinusOne) {
    auto a = videotest::machine("2enh", {"-vidHDSlot", "-1"});
    EXPECT_EQ(a->cards[2], nullptr);
    EXPECT_NE(a->io->softSwitchesRName[0x29], "VIDHD-NEWVIDEO");
}

}  // namespace
