/*
 * Reads hi-res and text page memory and turns it into rows of lit and black dots. getHiResLine is
 * the line reader that the double hi-res renderers share; both lo-res modes fetch a text page and
 * hand it to renderGrMode, which draws it with the table from getColorPatterns. Dot positions
 * matter as much as dot values, because the colour filter derives the colour from the column.
 */
#include "video/loResHiRes.h"

#include <cstring>

#include "machine/apple2.h"
#include "video/textModes.h"
#include "video/videoMemory.h"

namespace {

constexpr size_t hiResPage1 = 0x2000;
constexpr size_t hiResPage2 = 0x4000;

constexpr std::array<uint16_t, hiResLines> hiResLineOffsets = [] {
    std::array<uint16_t, hiResLines> t{};
    for (int y = 0; y < hiResLines; y++) t[size_t(y)] = uint16_t(getHiResLineOffset(y));
    return t;
}();

}  // namespace

std::array<uint8_t, hiResLineBytes> getHiResLine(Apple2* a, int line, bool isSecondPage,
                                                 bool auxMem) {
    std::array<uint8_t, hiResLineBytes> out;
    const size_t base = isSecondPage ? hiResPage2 : hiResPage1;
    const size_t offset = line >= 0 && line < hiResLines ? hiResLineOffsets[size_t(line)] : 0;
    copyVideoBytes<hiResLineBytes>(videoMemory(a, auxMem), base + offset, out.data());
    return out;
}

colorPatterns getColorPatterns(rgba light) {
    colorPatterns p;
    // The pattern repeats every four dots: index 5 (binary 0101) lights positions 0, 2, 4 and so
    // on.
    for (int ci = 0; ci < 16; ci++)
        for (int i = 0; i < 16; i++)
            p[size_t(ci)][size_t(i)] = (ci >> (i % 4)) & 1 ? light : colorBlack;
    return p;
}

frameImage snapshotHiResModeMono(Apple2* a, bool isSecondPage, rgba light) {
    frameImage img(dotsPerLine, hiResLines);
    const uint32_t on = packPixel(light), off = packPixel(colorBlack);
    for (int y = 0; y < hiResLines; y++) {
        const auto bytes = getHiResLine(a, y, isSecondPage, false);
        uint8_t* row = img.row(y);
        // Carried across byte boundaries, since a delayed byte starts with the last dot of the
        // byte before. With black before it, byte 0x81 lights columns 1 and 2 of its fourteen,
        // where 0x01 without the delay lights columns 0 and 1.
        uint32_t previous = off;
        int x = 0;
        for (uint8_t b : bytes) {
            // Bit 7 delays the byte's dots by half a dot: the first half repeats the dot
            // before, and the byte's own last half dot is cut.
            const bool delayed = (b & 0x80) != 0;
            for (int j = 0; j < 7; j++) {
                const uint32_t colour = (b >> j) & 1 ? on : off;
                putPixel(row, x, delayed ? previous : colour);
                putPixel(row, x + 1, colour);
                previous = colour;
                x += 2;
            }
        }
    }
    return img;
}

frameImage renderGrMode(std::span<const uint8_t> data, bool isDoubleResMode, rgba light) {
    const int pixelWidth = isDoubleResMode ? 7 : 14;
    const int columns = int(data.size() / textRows);
    frameImage img(columns * pixelWidth, hiResLines);
    if (columns == 0) return img;
    uint32_t patterns[16][16];
    const colorPatterns table = getColorPatterns(light);
    for (int ci = 0; ci < 16; ci++)
        for (int i = 0; i < 16; i++) patterns[ci][i] = packPixel(table[size_t(ci)][size_t(i)]);

    for (int l = 0; l < hiResLines / 4; l++) {
        uint8_t* first = img.row(4 * l);
        for (int c = 0; c < columns; c++) {
            const uint8_t b = data[size_t((l / 2) * columns + c)];
            const int nibble = l % 2 == 0 ? b & 0x0F : b >> 4;
            int offset = (c * pixelWidth) % 4;
            // Auxiliary blocks of double lo-res enter the filter rotated by one bit.
            if (isDoubleResMode && c % 2 == 0) offset += 3;
            // The sixteen pattern entries are just enough: a wide block starts at offset 2 at most
            // and ends at 2 + 13 = 15, a narrow one at 5 + 6 = 11.
            for (int i = 0; i < pixelWidth; i++)
                putPixel(first, c * pixelWidth + i, patterns[nibble][offset + i]);
        }
        const size_t bytes = size_t(img.width) * 4;
        for (int k = 1; k < 4; k++) std::memcpy(img.row(4 * l + k), first, bytes);
    }
    return img;
}

frameImage snapshotLoResModeMono(Apple2* a, bool isSecondPage, rgba light) {
    auto text = getTextFromMemory(a->mmu->physicalMainRAM.get(), isSecondPage);
    return renderGrMode(text, false, light);
}

frameImage snapshotMeResModeMono(Apple2* a, bool isSecondPage, rgba light) {
    auto text = getText80FromMemory(a, isSecondPage);
    return renderGrMode(text, true, light);
}
