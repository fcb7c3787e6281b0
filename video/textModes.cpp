#include "video/textModes.h"

#include <algorithm>
#include <chrono>

#include "machine/apple2.h"
#include "machine/characterGenerator.h"
#include "video/videoMemory.h"

const std::array<rgba, 16> ntscColorMap = {{
    {0, 0, 0, 255},
    {227, 30, 96, 255},
    {96, 78, 189, 255},
    {255, 68, 253, 255},
    {0, 163, 96, 255},
    {156, 156, 156, 255},
    {20, 207, 253, 255},
    {208, 195, 255, 255},
    {96, 114, 3, 255},
    {255, 106, 60, 255},
    {156, 156, 156, 255},
    {255, 160, 208, 255},
    {20, 245, 60, 255},
    {208, 221, 141, 255},
    {114, 255, 208, 255},
    {255, 255, 255, 255},
}};

namespace {

constexpr uint16_t textPage1 = 0x0400;
constexpr uint16_t textPage2 = 0x0800;
constexpr uint8_t noTextChar = 0xCF;

void readTextPage(const uint8_t* mem, bool isSecondPage, uint8_t* out) {
    const size_t base = isSecondPage ? textPage2 : textPage1;
    for (int line = 0; line < textRows; line++) {
        copyVideoBytes<textColumns40>(mem, base + getTextCharOffset(0, line),
                                      out + line * textColumns40);
    }
}

// The glyph row bits of every ROM byte in screen order: bit c is pixel column c.
std::array<uint8_t, 256> glyphColumns(charColumnMap map) {
    std::array<uint8_t, 256> out{};
    int bitOf[7];
    for (int c = 0; c < 7; c++) bitOf[c] = map ? map(c) : -1;
    for (int b = 0; b < 256; b++) {
        uint8_t bits = 0;
        for (int c = 0; c < 7; c++) {
            if (bitOf[c] >= 0 && bitOf[c] < 8 && ((b >> bitOf[c]) & 1)) bits |= uint8_t(1 << c);
        }
        out[b] = bits;
    }
    return out;
}

}  // namespace

std::array<uint8_t, textPageBytes> getTextFromMemory(const memoryRange* mem, bool isSecondPage) {
    std::array<uint8_t, textPageBytes> out;
    readTextPage(videoBytes(mem), isSecondPage, out.data());
    return out;
}

std::array<uint8_t, 2 * textPageBytes> getText80FromMemory(Apple2* a, bool isSecondPage) {
    std::array<uint8_t, textPageBytes> aux, main;
    readTextPage(videoMemory(a, true), isSecondPage, aux.data());
    readTextPage(videoMemory(a, false), isSecondPage, main.data());
    std::array<uint8_t, 2 * textPageBytes> out;
    for (size_t i = 0; i < textPageBytes; i++) {
        out[2 * i] = aux[i];
        out[2 * i + 1] = main[i];
    }
    return out;
}

namespace {
int64_t (*flashClock)() = nullptr;
}  // namespace

void setFlashClock(int64_t (*nowNs)()) {
    flashClock = nowNs;
}

bool isFlashedFrame() {
    int64_t ns;
    if (flashClock) {
        ns = flashClock() % 1000000000;
    } else {
        auto now = std::chrono::system_clock::now().time_since_epoch();
        ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now).count() % 1000000000;
    }
    return ns > 500000000;
}

frameImage renderTextMode(Apple2* a, std::span<const uint8_t> text,
                          std::span<const uint8_t> colorMap, std::optional<rgba> light) {
    return renderTextModeAt(a, text, colorMap, light, isFlashedFrame());
}

frameImage renderTextModeAt(Apple2* a, std::span<const uint8_t> text,
                            std::span<const uint8_t> colorMap, std::optional<rgba> light,
                            bool flashedFrame) {
    return renderTextRows(a, text, colorMap, light, flashedFrame, 0);
}

frameImage renderTextRows(Apple2* a, std::span<const uint8_t> text,
                          std::span<const uint8_t> colorMap, std::optional<rgba> light,
                          bool flashedFrame, int firstRow) {
    const int columns = text.empty() ? textColumns40 : int(text.size() / textRows);
    frameImage img(columns * 7, textRows * 8);
    if (columns == 0) return img;

    const bool altText = a->io->isSoftSwitchActive(ioFlagAltChar);
    const bool isIIe = a->isApple2e;
    const CharacterGenerator* cg = a->cg.get();
    const uint8_t* rom = nullptr;
    std::array<uint8_t, 256> columnsOf{};
    if (cg != nullptr && cg->pageCount() > 0) {
        int page = cg->page;
        if (page < 0 || page >= cg->pageCount()) page = 0;
        rom = cg->data.data() + size_t(page) * 2048;
        columnsOf = glyphColumns(cg->columnMap);
    }
    const uint32_t lit = packPixel(light.value_or(colorWhite));
    const uint32_t unlit = packPixel(colorBlack);

    for (int line = std::max(firstRow, 0); line < textRows; line++) {
        for (int col = 0; col < columns; col++) {
            const int cell = line * columns + col;
            const uint8_t ch = text.empty() ? noTextChar : text[size_t(cell)];
            uint8_t code = ch;
            bool inverse = false;
            if (isIIe) {
                // The IIe ROMs hold lit pixels as 0 bits; $40-$7F flash by switching to
                // the normal glyph, or show the alternate set at their own codes.
                code = ch & 0x3F;
                if ((ch & 0x40) && ((ch & 0x80) || altText)) code += 0x40;
                if (ch & 0x80) {
                    code += 0x80;
                } else if ((ch & 0x40) && flashedFrame && !altText) {
                    code += 0x80;
                }
                inverse = true;
            } else {
                inverse = ch < 0x40 || (ch < 0x80 && flashedFrame);
            }
            uint32_t fg = lit, bg = unlit;
            if (!colorMap.empty()) {
                const uint8_t key = size_t(cell) < colorMap.size() ? colorMap[size_t(cell)] : 0;
                fg = packPixel(getRGBTextColor(true, key));
                bg = packPixel(getRGBTextColor(false, key));
            }
            for (int r = 0; r < 8; r++) {
                uint8_t bits = rom ? columnsOf[rom[size_t(code) * 8 + size_t(r)]] : 0;
                if (inverse) bits = uint8_t(~bits);
                uint8_t* row = img.row(line * 8 + r);
                const int x0 = col * 7;
                for (int c = 0; c < 7; c++) putPixel(row, x0 + c, ((bits >> c) & 1) ? fg : bg);
            }
        }
    }
    return img;
}

frameImage snapshotText40Mode(Apple2* a, bool isSecondPage, rgba light) {
    auto text = getTextFromMemory(a->mmu->physicalMainRAM.get(), isSecondPage);
    return renderTextMode(a, text, {}, light);
}

frameImage snapshotText80Mode(Apple2* a, bool isSecondPage, rgba light) {
    auto text = getText80FromMemory(a, isSecondPage);
    return renderTextMode(a, text, {}, light);
}

frameImage snapshotTextWindow(Apple2* a, bool isSecondPage, bool columns80, rgba light) {
    constexpr int windowFirstRow = 20;
    const bool flashed = isFlashedFrame();
    if (columns80) {
        auto text = getText80FromMemory(a, isSecondPage);
        return renderTextRows(a, text, {}, light, flashed, windowFirstRow);
    }
    auto text = getTextFromMemory(a->mmu->physicalMainRAM.get(), isSecondPage);
    return renderTextRows(a, text, {}, light, flashed, windowFirstRow);
}

namespace {
std::array<uint8_t, textPageBytes> auxTextPage(Apple2* a, bool isSecondPage) {
    std::array<uint8_t, textPageBytes> out;
    readTextPage(videoMemory(a, true), isSecondPage, out.data());
    return out;
}
}  // namespace

frameImage snapshotText40RGBMode(Apple2* a, bool isSecondPage) {
    auto text = getTextFromMemory(a->mmu->physicalMainRAM.get(), isSecondPage);
    auto colors = auxTextPage(a, isSecondPage);
    return renderTextMode(a, text, colors, std::nullopt);
}

frameImage snapshotText40RGBModeColors(Apple2* a, bool isSecondPage) {
    auto colors = auxTextPage(a, isSecondPage);
    return renderTextMode(a, {}, colors, std::nullopt);
}
