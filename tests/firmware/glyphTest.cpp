// Every character of our character ROMs, read through the character generator with each
// model's column map and drawn by the text-mode rules, shows the glyph of the table in
// firmware/glyphs.inc: normal, inverse, flashing and the IIe alternate set.
#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "firmwareTestUtil.h"
#include "machine/characterGenerator.h"

namespace {

using glyphRows = std::array<std::string, 8>;  // '#' lit, 7 columns

struct glyphTable {
    std::map<int, glyphRows> ascii;  // $20-$7E
    std::map<int, glyphRows> lines;  // 0-31
};

// One table line: "glyph CODE, ROW, ... ROW" or "line INDEX, ROW, ... ROW", each ROW a quoted
// run of 7 '.' or '#'; CODE is $hex or decimal. Anything else (comments, macros) is skipped.
bool parseGlyphLine(const std::string& text, bool& isLine, int& code, glyphRows& rows) {
    std::istringstream in(text);
    std::string kind, num;
    if (!(in >> kind) || (kind != "glyph" && kind != "line")) return false;
    if (!std::getline(in >> std::ws, num, ',') || num.empty()) return false;
    try {
        code = num[0] == '$' ? std::stoi(num.substr(1), nullptr, 16) : std::stoi(num);
    } catch (const std::exception&) {
        return false;
    }
    for (auto& row : rows) {
        size_t open = text.find('"', size_t(in.tellg()));
        if (open == std::string::npos || open + 8 >= text.size() || text[open + 8] != '"')
            return false;
        row = text.substr(open + 1, 7);
        if (row.find_first_not_of(".#") != std::string::npos) return false;
        in.seekg(std::streamoff(open + 9));
    }
    isLine = kind == "line";
    return true;
}

const glyphTable& glyphs() {
    static const glyphTable table = [] {
        glyphTable t;
        std::ifstream in(fwtest::sourcePath("firmware/glyphs.inc"));
        std::string text;
        while (std::getline(in, text)) {
            bool isLine = false;
            int code = 0;
            glyphRows rows;
            if (parseGlyphLine(text, isLine, code, rows)) (isLine ? t.lines : t.ascii)[code] = rows;
        }
        return t;
    }();
    return table;
}

TEST(GlyphTable, HasAllOfAsciiAndTheLineSet) {
    ASSERT_EQ(glyphs().ascii.size(), 95u);
    EXPECT_EQ(glyphs().ascii.begin()->first, 0x20);
    EXPECT_EQ(glyphs().ascii.rbegin()->first, 0x7E);
    EXPECT_EQ(glyphs().lines.size(), 32u);
}

// The glyph a normal (non-inverse) character shows: ASCII code, or 0x100 + line index.
bool glyphPixel(int glyph, int row, int col) {
    if (glyph >= 0x100) return glyphs().lines.at(glyph - 0x100)[row][col] == '#';
    return glyphs().ascii.at(glyph)[row][col] == '#';
}

// The upper-case/symbol ASCII character for the low six bits of a screen code.
int upperAscii(int code) {
    int c = code & 0x3F;
    return c < 0x20 ? c + 0x40 : c;
}

// Lit pixel of screen byte `ch` by the text-mode rules of the models.
bool lit(const CharacterGenerator& cg, bool iie, uint8_t ch, bool alt, bool flashed, int row,
         int col) {
    if (iie) {
        int code = ch & 0x3F;
        if ((ch & 0x40) && ((ch & 0x80) || alt)) code += 0x40;
        if (ch & 0x80)
            code += 0x80;
        else if ((ch & 0x40) && flashed && !alt)
            code += 0x80;
        return !cg.getPixel(uint8_t(code), row, col);
    }
    bool on = cg.getPixel(ch, row, col);
    if (ch < 0x40) on = !on;
    if (ch >= 0x40 && ch < 0x80 && flashed) on = !on;
    return on;
}

// How screen byte `ch` should look: the glyph and whether it is inverted.
struct look {
    int glyph;  // -1: not checked (DEL)
    bool inverse;
};

struct modelCase {
    const char* label;
    const char* file;
    charColumnMap map;
    bool iie;
    bool enhanced;
    bool lowerCase;  // $E0-$FE show lower case
    int pages;
};

class CharacterRom : public testing::TestWithParam<modelCase> {
  protected:
    std::unique_ptr<CharacterGenerator> load() {
        auto cg = newCharacterGenerator(fwtest::romdump(GetParam().file), GetParam().map);
        EXPECT_EQ(cg->pageCount(), GetParam().pages);
        return cg;
    }
    // The normal-video glyph of codes $80-$FF.
    int normalGlyph(int ch) const {
        if (ch >= 0xE0 && GetParam().lowerCase) return ch == 0xFF ? -1 : ch - 0x80;
        return upperAscii(ch);
    }
    void expectLooks(const CharacterGenerator& cg, uint8_t ch, bool alt, bool flashed, look want) {
        if (want.glyph < 0) return;
        int wrong = 0;
        for (int r = 0; r < 8; r++)
            for (int c = 0; c < 7; c++)
                if (lit(cg, GetParam().iie, ch, alt, flashed, r, c) !=
                    (glyphPixel(want.glyph, r, c) != want.inverse))
                    wrong++;
        EXPECT_EQ(wrong, 0) << GetParam().label << " screen byte $" << std::hex << int(ch)
                            << " alt " << alt << " flashed " << flashed << " page " << cg.page;
    }
};

TEST_P(CharacterRom, NormalCharactersShowTheirGlyphs) {
    auto cg = load();
    for (int page = 0; page < GetParam().pages; page++) {
        cg->setPage(page);
        for (int ch = 0x80; ch <= 0xFF; ch++)
            for (bool flashed : {false, true})
                expectLooks(*cg, uint8_t(ch), false, flashed, {normalGlyph(ch), false});
    }
}

TEST_P(CharacterRom, InverseAndFlashingFollowTheVideoRules) {
    auto cg = load();
    for (int page = 0; page < GetParam().pages; page++) {
        cg->setPage(page);
        for (int ch = 0x00; ch < 0x40; ch++)
            for (bool flashed : {false, true})
                expectLooks(*cg, uint8_t(ch), false, flashed, {upperAscii(ch), true});
        // Flashing: the IIe starts a flash period inverse, the others normal.
        bool iie = GetParam().iie;
        for (int ch = 0x40; ch < 0x80; ch++) {
            expectLooks(*cg, uint8_t(ch), false, false, {upperAscii(ch), iie});
            expectLooks(*cg, uint8_t(ch), false, true, {upperAscii(ch), !iie});
        }
    }
}

class IIeCharacterRom : public CharacterRom {};

TEST_P(IIeCharacterRom, AlternateSet) {
    auto cg = load();
    for (int page = 0; page < GetParam().pages; page++) {
        cg->setPage(page);
        for (int ch = 0x40; ch < 0x60; ch++) {
            look want = GetParam().enhanced ? look{0x100 + ch - 0x40, false} : look{ch, true};
            for (bool flashed : {false, true}) expectLooks(*cg, uint8_t(ch), true, flashed, want);
        }
        for (int ch = 0x60; ch < 0x7F; ch++)  // inverse lower case, steady
            for (bool flashed : {false, true})
                expectLooks(*cg, uint8_t(ch), true, flashed, {ch, true});
        for (int ch = 0x80; ch <= 0xFF; ch++)  // normal characters are not affected
            expectLooks(*cg, uint8_t(ch), true, false, {normalGlyph(ch), false});
    }
}

INSTANTIATE_TEST_SUITE_P(
    Models, CharacterRom,
    testing::Values(modelCase{"apple2plus", "Apple2rev7CharGen.rom", charGenColumnsMap2Plus, false,
                              false, false, 1},
                    modelCase{"apple2e", "Apple IIe Video Unenhanced - 342-0133-A - 2732.bin",
                              charGenColumnsMap2e, true, false, true, 2},
                    modelCase{"apple2enh", "Apple IIe Video Enhanced - 342-0265-A - 2732.bin",
                              charGenColumnsMap2e, true, true, true, 2},
                    modelCase{"base64a", "BASE64A_ROM7_CharGen.BIN", charGenColumnsMapBase64a,
                              false, false, true, 2}),
    [](const testing::TestParamInfo<modelCase>& info) { return std::string(info.param.label); });

INSTANTIATE_TEST_SUITE_P(
    Models, IIeCharacterRom,
    testing::Values(modelCase{"apple2e", "Apple IIe Video Unenhanced - 342-0133-A - 2732.bin",
                              charGenColumnsMap2e, true, false, true, 2},
                    modelCase{"apple2enh", "Apple IIe Video Enhanced - 342-0265-A - 2732.bin",
                              charGenColumnsMap2e, true, true, true, 2}),
    [](const testing::TestParamInfo<modelCase>& info) { return std::string(info.param.label); });

// Spot checks of the bit orders, independent of the rules above: "A" has its apex in the
// middle column on row 0 and its sides in columns 1 and 5 on row 2.
TEST(CharacterRomBits, LeftmostPixelBitOfEachLayout) {
    auto plus = fwtest::readFile(fwtest::romdump("Apple2rev7CharGen.rom"));
    auto iie =
        fwtest::readFile(fwtest::romdump("Apple IIe Video Unenhanced - 342-0133-A - 2732.bin"));
    auto b64 = fwtest::readFile(fwtest::romdump("BASE64A_ROM7_CharGen.BIN"));
    ASSERT_EQ(plus.size(), 2048u);
    ASSERT_EQ(iie.size(), 4096u);
    ASSERT_EQ(b64.size(), 4096u);
    // Row 2 of "A" is .#...#. : columns 1 and 5.
    EXPECT_EQ(plus[0xC1 * 8 + 2], (1 << 5) | (1 << 1));                    // bit 6 - column
    EXPECT_EQ(iie[0xC1 * 8 + 2], uint8_t(~((1 << 1) | (1 << 5)) & 0x7F));  // bit = column, 0 lit
    EXPECT_EQ(b64[2048 + 0xC1 * 8 + 2], (1 << 3) | (1 << 7));  // columns 1, 5: bits 3, 7
}

}  // namespace
