#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/errors.h"
#include "harness/testUtil.h"
#include "machine/characterGenerator.h"

namespace {

struct columnMapCase {
    const char* label;
    charColumnMap map;
    std::vector<int> bits;  // bit for columns 0..6
};

class CharColumnMaps : public testing::TestWithParam<columnMapCase> {};

TEST_P(CharColumnMaps, BitOfEachColumn) {
    const columnMapCase& c = GetParam();
    for (int column = 0; column < 7; column++) {
        EXPECT_EQ(c.map(column), c.bits[column]) << c.label << " column " << column;
    }
}

// A ROM byte with a single bit set lights exactly the column that map reads from it.
TEST_P(CharColumnMaps, SingleBitLightsOneColumn) {
    const columnMapCase& c = GetParam();
    testutil::tempFolder dir;
    std::vector<uint8_t> rom(2048);
    for (int bit = 0; bit < 8; bit++) rom[0x41 * 8 + bit] = uint8_t(1 << bit);  // row = bit
    auto cg = newCharacterGenerator(dir.write("cg.rom", rom), c.map);
    for (int bit = 0; bit < 8; bit++) {
        for (int column = 0; column < 7; column++) {
            EXPECT_EQ(cg->getPixel(0x41, bit, column), c.bits[column] == bit)
                << c.label << " bit " << bit << " column " << column;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Models, CharColumnMaps,
    testing::Values(columnMapCase{"apple2plus", &charGenColumnsMap2Plus, {6, 5, 4, 3, 2, 1, 0}},
                    columnMapCase{"apple2e", &charGenColumnsMap2e, {0, 1, 2, 3, 4, 5, 6}},
                    columnMapCase{"base64a", &charGenColumnsMapBase64a, {1, 3, 4, 5, 6, 7, 2}}),
    [](const testing::TestParamInfo<columnMapCase>& info) {
        return std::string(info.param.label);
    });

class CharGenTest : public testing::Test {
  protected:
    // `pages` 2 KB pages; page p holds byte p + 1 in row 3 of character 5, so every page
    // differs.
    std::string romWithPages(int pages, size_t extra = 0) {
        std::vector<uint8_t> rom(size_t(pages) * 2048 + extra);
        for (int p = 0; p < pages; p++) rom[size_t(p) * 2048 + 5 * 8 + 3] = uint8_t(p + 1);
        return dir.write("cg" + std::to_string(rom.size()) + ".rom", rom);
    }
    testutil::tempFolder dir;
};

TEST_F(CharGenTest, SizesAndPages) {
    struct {
        size_t size;
        int pages;
    } cases[] = {{2048, 1}, {3000, 1}, {4096, 2}, {6144, 3}, {8191, 3}};
    for (auto& c : cases) {
        std::string name = dir.pattern("size" + std::to_string(c.size), c.size);
        auto cg = newCharacterGenerator(name, &charGenColumnsMap2e);
        EXPECT_EQ(cg->pageCount(), c.pages) << c.size;
        EXPECT_EQ(cg->page, 0);
        EXPECT_EQ(cg->data.size(), c.size);
        EXPECT_EQ(cg->columnMap, &charGenColumnsMap2e);
    }
}

TEST_F(CharGenTest, ShortRomIsRefused) {
    for (size_t size : {0, 1, 2047}) {
        std::string name = dir.pattern("short" + std::to_string(size), size);
        try {
            newCharacterGenerator(name, &charGenColumnsMap2Plus);
            FAIL() << size;
        } catch (const startupError& e) {
            EXPECT_STREQ(e.what(), "Character ROM size not supported") << size;
        }
    }
}

TEST_F(CharGenTest, MissingFileIsAStartupError) {
    EXPECT_THROW(newCharacterGenerator(dir.prefix() + "none.rom", &charGenColumnsMap2Plus),
                 startupError);
}

TEST_F(CharGenTest, PixelsComeFromTheCurrentPage) {
    auto cg = newCharacterGenerator(romWithPages(3), &charGenColumnsMap2e);
    for (int p = 0; p < 3; p++) {
        cg->setPage(p);
        uint8_t expected = uint8_t(p + 1);
        for (int column = 0; column < 7; column++) {
            EXPECT_EQ(cg->getPixel(5, 3, column), ((expected >> column) & 1) == 1)
                << "page " << p << " column " << column;
            EXPECT_FALSE(cg->getPixel(5, 2, column));
            EXPECT_FALSE(cg->getPixel(4, 3, column));
        }
    }
}

TEST_F(CharGenTest, NextPageAndSetPageWrap) {
    auto cg = newCharacterGenerator(romWithPages(2), &charGenColumnsMap2e);
    EXPECT_EQ(cg->page, 0);
    cg->nextPage();
    EXPECT_EQ(cg->page, 1);
    cg->nextPage();
    EXPECT_EQ(cg->page, 0);
    cg->setPage(3);
    EXPECT_EQ(cg->page, 1);
    cg->setPage(4);
    EXPECT_EQ(cg->page, 0);
    cg->setPage(-1);
    EXPECT_EQ(cg->page, 1);

    auto single = newCharacterGenerator(romWithPages(1, 100), &charGenColumnsMap2e);
    single->setPage(1);  // the Base 64A start page on a one-page ROM
    EXPECT_EQ(single->page, 0);
    single->nextPage();
    EXPECT_EQ(single->page, 0);
}

TEST_F(CharGenTest, DumpCharFormat) {
    std::vector<uint8_t> rom(2048);
    // Character 65: an outline in the ][+ bit order (bit 6 is the leftmost dot).
    const uint8_t rows[8] = {0x40, 0x01, 0x7F, 0x00, 0x2A, 0x55, 0x08, 0x80};
    for (int r = 0; r < 8; r++) rom[65 * 8 + r] = rows[r];
    auto cg = newCharacterGenerator(dir.write("dump.rom", rom), &charGenColumnsMap2Plus);
    testing::internal::CaptureStdout();
    cg->dumpChar(65);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out,
              "Char: 65\n"
              "---------\n"
              "|#      |\n"
              "|      #|\n"
              "|#######|\n"
              "|       |\n"
              "| # # # |\n"
              "|# # # #|\n"
              "|   #   |\n"
              "|       |\n"
              "---------\n");
}

TEST_F(CharGenTest, DumpPrintsEveryPageAndStaysOnTheLast) {
    auto cg = newCharacterGenerator(romWithPages(2), &charGenColumnsMap2e);
    testing::internal::CaptureStdout();
    cg->Dump();
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(cg->page, 1);
    // 512 characters of 11 lines, in order 0..255 twice.
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 512 * 11);
    std::vector<std::string> headers;
    for (size_t pos = out.find("Char: "); pos != std::string::npos;
         pos = out.find("Char: ", pos + 1)) {
        headers.push_back(out.substr(pos, out.find('\n', pos) - pos));
    }
    ASSERT_EQ(headers.size(), 512u);
    EXPECT_EQ(headers[0], "Char: 0");
    EXPECT_EQ(headers[255], "Char: 255");
    EXPECT_EQ(headers[256], "Char: 0");
    EXPECT_EQ(headers[511], "Char: 255");
    // Character 5 row 3 is byte 1 on page 0 (column 0 lit) and byte 2 on page 1 (column 1).
    std::string page0Char5 = "Char: 5\n---------\n|       |\n|       |\n|       |\n|#      |\n";
    std::string page1Char5 = "Char: 5\n---------\n|       |\n|       |\n|       |\n| #     |\n";
    size_t first = out.find(page0Char5);
    size_t second = out.find(page1Char5);
    ASSERT_NE(first, std::string::npos);
    ASSERT_NE(second, std::string::npos);
    EXPECT_LT(first, second);
}

}  // namespace
