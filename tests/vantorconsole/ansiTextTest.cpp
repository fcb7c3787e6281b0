// The text screen as ANSI text: one byte at a time, and the framed page.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "machine/apple2.h"
#include "vantorconsole/ansiConsoleFrontend.h"

namespace {

const std::string inv = "\33[7m";
const std::string flash = "\33[5m";
const std::string reset = "\33[0m";

struct byteCase {
    uint8_t value;
    bool altCharSet;
    std::string expected;
};

class TextMemoryByte : public testing::TestWithParam<byteCase> {};

TEST_P(TextMemoryByte, RendersAsAnsi) {
    const byteCase& c = GetParam();
    EXPECT_EQ(textMemoryByteToString(c.value, c.altCharSet), c.expected)
        << "byte $" << std::hex << int(c.value) << " alt " << c.altCharSet;
}

INSTANTIATE_TEST_SUITE_P(
    Bytes, TextMemoryByte,
    testing::Values(
        // Normal characters draw plainly, whatever the character set.
        byteCase{0xC1, false, "A"}, byteCase{0xC1, true, "A"}, byteCase{0xA0, false, " "},
        byteCase{0xA0, true, " "}, byteCase{0xB0, false, "0"},
        // $E0-$FF are lower case only with the alternate set.
        byteCase{0xE1, false, "!"}, byteCase{0xE1, true, "a"}, byteCase{0xFF, false, "?"},
        byteCase{0xFF, true, "_"},
        // $00-$3F are inverse; $00-$1F show as $40-$5F.
        byteCase{0x01, false, inv + "A" + reset}, byteCase{0x01, true, inv + "A" + reset},
        byteCase{0x20, false, inv + " " + reset}, byteCase{0x00, false, inv + "@" + reset},
        byteCase{0x3F, false, inv + "?" + reset},
        // $40-$7F flash, a flashing blank as "_"; with the alternate set they are inverse.
        byteCase{0x60, false, flash + "_" + reset}, byteCase{0x60, true, inv + "`" + reset},
        byteCase{0x41, false, flash + "A" + reset}, byteCase{0x41, true, inv + "A" + reset},
        byteCase{0x7F, false, flash + "?" + reset}, byteCase{0x7F, true, inv + "_" + reset},
        byteCase{0x5B, true, inv + "[" + reset}));

TEST(AnsiCursorUp, IsEscBracketStepsA) {
    EXPECT_EQ(ansiCursorUp(27), "\33[27A");
    EXPECT_EQ(ansiCursorUp(1), "\33[1A");
    EXPECT_EQ(ansiCursorUp(128), "\33[128A");
}

std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::string line;
    std::istringstream in(text);
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

void putText(Apple2& a, uint16_t base, int row, int column, const std::string& text) {
    uint8_t* ram = a.mmu->physicalMainRAM->data->data();
    for (size_t i = 0; i < text.size(); i++) {
        ram[base + (row % 8) * 128 + (row / 8) * 40 + column + int(i)] = uint8_t(text[i] | 0x80);
    }
}

void fillPage(Apple2& a, uint16_t base, uint8_t value) {
    uint8_t* ram = a.mmu->physicalMainRAM->data->data();
    for (int i = 0; i < 0x400; i++) ram[base + i] = value;
}

TEST(DumpTextModeAnsi, FramesTwentyFourRowsOfForty) {
    Apple2 a;
    fillPage(a, 0x0400, 0xA0);
    std::string dump = DumpTextModeAnsi(a);
    ASSERT_EQ(dump.front(), '\n');
    ASSERT_EQ(dump.back(), '\n');
    std::vector<std::string> lines = splitLines(dump);
    ASSERT_EQ(lines.size(), 27u);
    EXPECT_EQ(lines[0], "");
    EXPECT_EQ(lines[1], std::string(44, '#'));
    EXPECT_EQ(lines[26], std::string(44, '#'));
    for (int r = 0; r < 24; r++) EXPECT_EQ(lines[2 + r], "# " + std::string(40, ' ') + " #");
}

TEST(DumpTextModeAnsi, RowsFollowTheInterleavedLayout) {
    Apple2 a;
    fillPage(a, 0x0400, 0xA0);
    putText(a, 0x0400, 0, 0, "TOP");
    putText(a, 0x0400, 1, 2, "ROW1");    // $0480
    putText(a, 0x0400, 8, 0, "ROW8");    // $0428
    putText(a, 0x0400, 23, 36, "LAST");  // $07D0 + 36
    std::vector<std::string> lines = splitLines(DumpTextModeAnsi(a));
    ASSERT_EQ(lines.size(), 27u);
    EXPECT_EQ(lines[2].substr(0, 5), "# TOP");
    EXPECT_EQ(lines[3].substr(0, 8), "#   ROW1");
    EXPECT_EQ(lines[10].substr(0, 6), "# ROW8");
    EXPECT_EQ(lines[25], "# " + std::string(36, ' ') + "LAST #");
    EXPECT_EQ(a.mmu->physicalMainRAM->data->at(0x0428), uint8_t('R' | 0x80));
}

TEST(DumpTextModeAnsi, ShowsPageTwoWhenPage2IsOn) {
    Apple2 a;
    fillPage(a, 0x0400, 0xA0);
    fillPage(a, 0x0800, 0xA0);
    putText(a, 0x0400, 0, 0, "ONE");
    putText(a, 0x0800, 0, 0, "TWO");
    EXPECT_EQ(splitLines(DumpTextModeAnsi(a))[2].substr(0, 5), "# ONE");
    a.io->softSwitchesData[ioFlagSecondPage] = ssOn;
    EXPECT_EQ(splitLines(DumpTextModeAnsi(a))[2].substr(0, 5), "# TWO");
    // On a IIe with 80STORE on, PAGE2 switches the memory, not the picture: page 1 shows.
    a.isApple2e = true;
    a.mmu->store80Active = true;
    EXPECT_EQ(splitLines(DumpTextModeAnsi(a))[2].substr(0, 5), "# ONE");
}

TEST(DumpTextModeAnsi, AlternateSetOnlyOnTheIIe) {
    Apple2 a;
    fillPage(a, 0x0400, 0xA0);
    a.mmu->physicalMainRAM->data->at(0x0400) = 0xE1;
    a.io->softSwitchesData[ioFlagAltChar] = ssOn;
    EXPECT_EQ(splitLines(DumpTextModeAnsi(a))[2].substr(0, 3), "# !");  // ][+: no alternate set
    a.isApple2e = true;
    EXPECT_EQ(splitLines(DumpTextModeAnsi(a))[2].substr(0, 3), "# a");
    a.io->softSwitchesData[ioFlagAltChar] = ssOff;
    EXPECT_EQ(splitLines(DumpTextModeAnsi(a))[2].substr(0, 3), "# !");
}

TEST(DumpTextModeAnsi, ReadsMainRamNotTheDecoder) {
    // 80STORE with PAGE2 would send the CPU to auxiliary memory; the dump still shows main
    // RAM page 2.
    Apple2 a;
    fillPage(a, 0x0800, 0xA0);
    putText(a, 0x0800, 0, 0, "MAIN");
    a.mmu->store80Active = true;
    a.io->softSwitchesData[ioFlagSecondPage] = ssOn;
    EXPECT_EQ(splitLines(DumpTextModeAnsi(a))[2].substr(0, 6), "# MAIN");
}

}  // namespace
