#include "video/crispColour.h"

#include <array>
#include <cstring>

#include "machine/apple2.h"
#include "video/loResHiRes.h"
#include "video/textModes.h"
#include "video/videoMemory.h"

namespace {

uint32_t paletteColour(unsigned index) {
    return packPixel(ntscColorMap[index & 15u]);
}

// The palette index of the dots of a hi-res dot: the phases of its two columns.
unsigned hiResIndex(int pixel, bool delayed) {
    if (delayed) return pixel % 2 == 0 ? 6 : 9;
    return pixel % 2 == 0 ? 3 : 12;
}

}  // namespace

frameImage renderGrModeCrisp(std::span<const uint8_t> data, bool isDoubleResMode) {
    const int pixelWidth = isDoubleResMode ? 7 : 14;
    const int columns = int(data.size() / textRows);
    frameImage img(columns * pixelWidth, hiResLines);
    for (int l = 0; l < hiResLines / 4; l++) {
        uint8_t* first = img.row(4 * l);
        for (int c = 0; c < columns; c++) {
            const uint8_t b = data[size_t((l / 2) * columns + c)];
            unsigned nibble = l % 2 == 0 ? b & 0x0F : b >> 4;
            // Auxiliary blocks of double lo-res reach the monitor rotated by one bit.
            if (isDoubleResMode && c % 2 == 0) nibble = ((nibble << 1) | (nibble >> 3)) & 15u;
            const uint32_t colour = paletteColour(nibble);
            for (int i = 0; i < pixelWidth; i++) putPixel(first, c * pixelWidth + i, colour);
        }
        const size_t bytes = size_t(img.width) * 4;
        for (int k = 1; k < 4; k++) std::memcpy(img.row(4 * l + k), first, bytes);
    }
    return img;
}

frameImage snapshotHiResModeCrisp(Apple2* a, bool isSecondPage) {
    constexpr int dots = hiResLineBytes * 7;
    frameImage img(dotsPerLine, hiResLines);
    const uint32_t black = packPixel(colorBlack), white = packPixel(colorWhite);
    for (int y = 0; y < hiResLines; y++) {
        const auto bytes = getHiResLine(a, y, isSecondPage, false);
        std::array<bool, dots + 2> lit{};  // one unlit dot at each end
        std::array<bool, dots> delayed{};
        for (int i = 0; i < dots; i++) {
            const uint8_t b = bytes[size_t(i / 7)];
            lit[size_t(i + 1)] = (b >> (i % 7)) & 1;
            delayed[size_t(i)] = (b & 0x80) != 0;
        }
        auto on = [&](int i) { return lit[size_t(i + 1)]; };
        // The colour of a lone lit dot, or 0 for a dot that is not one.
        auto alone = [&](int i) -> uint32_t {
            if (i < 0 || i >= dots || !on(i) || on(i - 1) || on(i + 1)) return 0;
            return paletteColour(hiResIndex(i, delayed[size_t(i)]));
        };
        uint8_t* row = img.row(y);
        uint32_t previous = black;
        for (int i = 0; i < dots; i++) {
            uint32_t colour = black;
            if (on(i)) {
                colour = on(i - 1) || on(i + 1) ? white
                                                : paletteColour(hiResIndex(i, delayed[size_t(i)]));
            } else if (uint32_t left = alone(i - 1); left != 0 && left == alone(i + 1)) {
                colour = left;
            }
            // Bit 7 moves the byte's dots half a dot on: each first half repeats the dot before.
            const int x = 2 * i;
            putPixel(row, x, delayed[size_t(i)] ? previous : colour);
            putPixel(row, x + 1, colour);
            previous = colour;
        }
    }
    return img;
}

frameImage crispCells(const frameImage& dots, const ntscMask* mask, int first) {
    frameImage out(dots.width, dots.height);
    if (mask != nullptr && (mask->width < dots.width || mask->height < dots.height)) mask = nullptr;
    const uint32_t black = packPixel(colorBlack);
    for (int y = 0; y < dots.height; y++) {
        const uint8_t* src = dots.row(y);
        uint8_t* dst = out.row(y);
        for (int x = 0; x < first && x < dots.width; x++) putPixel(dst, x, black);
        uint32_t colour = black;
        for (int x = first; x < dots.width; x += 4) {
            const int end = std::min(x + 4, dots.width);
            unsigned index = 0;
            for (int k = x; k < end; k++)
                if (src[size_t(k) * 4] != 0 || src[size_t(k) * 4 + 1] != 0) index |= 1u << (k & 3);
            // A cell cut short by the edge of the image goes on in the colour before it.
            if (end - x == 4) colour = paletteColour(index);
            for (int k = x; k < end; k++) putPixel(dst, k, colour);
        }
        if (mask != nullptr) {
            const uint8_t* alpha = mask->row(y);
            for (int x = 0; x < dots.width; x++)
                if (alpha[x] > 0) std::memcpy(dst + size_t(x) * 4, src + size_t(x) * 4, 4);
        }
    }
    return out;
}
