// Text modes: the 40-column page of every model, the 80-column page of the IIe (auxiliary
// and main bytes side by side), and the coloured 40-column text of the RGB card, drawn
// through the character ROM with inverse, flashing and the IIe alternate set. Also the
// 16-colour palette shared with the NTSC colour filter.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "video/frameImage.h"

class Apple2;
class memoryRange;

extern const std::array<rgba, 16> ntscColorMap;

constexpr int textRows = 24;
constexpr int textColumns40 = 40;
constexpr size_t textPageBytes = 960;

// Offset in the text page of row `line` (0..23), column `col` (0..39).
inline int getTextCharOffset(int col, int line) {
    return (line % 8) * 128 + (line / 8) * 40 + col;
}

// The character a text-page byte shows, as ASCII. Inverse ($00-$3F) and flashing ($40-$7F)
// bytes show the 64 upper-case and symbol characters, $80-$FF are normal; $E0-$FF are lower
// case only with `lowerCase` (the ][+ shows them as $A0-$BF). With `altCharSet`, $40-$7F
// keep their own codes, as the IIe's alternate set shows them.
inline char textByteChar(uint8_t value, bool lowerCase, bool altCharSet = false) {
    uint8_t ch = value & 0x7F;
    if (value < 0x40 || (value < 0x80 && !altCharSet)) ch &= 0x3F;
    if (ch < 0x20) ch += 0x40;
    if (!lowerCase && ch >= 0x60) ch -= 0x40;
    return char(ch);
}

// The 960 text bytes of page 1 ($0400) or 2 ($0800) of a block in reading order; zeros for
// a missing block.
std::array<uint8_t, textPageBytes> getTextFromMemory(const memoryRange* mem, bool isSecondPage);
// 1,920 bytes for 80 columns: auxiliary byte then main byte of each of the 960 positions.
std::array<uint8_t, 2 * textPageBytes> getText80FromMemory(Apple2* a, bool isSecondPage);

// Lit pixels take the high nibble's colour, unlit ones the low nibble's.
inline rgba getRGBTextColor(bool pixel, uint8_t colorKey) {
    return ntscColorMap[pixel ? colorKey >> 4 : colorKey & 0x0F];
}

// A frame is a flashed frame in the second half of each second of the flash clock: the
// wall clock, unless a program puts in a clock of its own (nanoseconds; nullptr puts the
// wall clock back). Set before any frame is drawn.
bool isFlashedFrame();
void setFlashClock(int64_t (*nowNs)());

// `text` empty: every cell shows $CF. `colorMap` empty: lit pixels in `light`, unlit black.
frameImage renderTextMode(Apple2* a, std::span<const uint8_t> text,
                          std::span<const uint8_t> colorMap, std::optional<rgba> light);
// The same with the flash phase given.
frameImage renderTextModeAt(Apple2* a, std::span<const uint8_t> text,
                            std::span<const uint8_t> colorMap, std::optional<rgba> light,
                            bool flashedFrame);

// Only text rows firstRow..23 drawn; the lines above stay (0, 0, 0, 0).
frameImage renderTextRows(Apple2* a, std::span<const uint8_t> text,
                          std::span<const uint8_t> colorMap, std::optional<rgba> light,
                          bool flashedFrame, int firstRow);
// The text window of a mixed mode: rows 20-23 of the 40- or 80-column page.
frameImage snapshotTextWindow(Apple2* a, bool isSecondPage, bool columns80, rgba light);

frameImage snapshotText40Mode(Apple2* a, bool isSecondPage, rgba light);
frameImage snapshotText80Mode(Apple2* a, bool isSecondPage, rgba light);
frameImage snapshotText40RGBMode(Apple2* a, bool isSecondPage);
frameImage snapshotText40RGBModeColors(Apple2* a, bool isSecondPage);
