// Lo-res (40 x 48 blocks), double lo-res (80 x 48) and hi-res (280 x 192) pages as 560 x 192
// dot images in one lit colour: the bit pattern the machine sends to the screen, where a
// dot's column modulo 4 is its colour phase. The NTSC filter turns the patterns into colour.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "video/frameImage.h"

class Apple2;

constexpr int hiResLines = 192;
constexpr int hiResLineBytes = 40;
constexpr int dotsPerLine = 560;

// Offset in the hi-res page of line y (0..191).
constexpr int getHiResLineOffset(int y) {
    return (y / 64) * 40 + ((y / 8) % 8) * 128 + (y % 8) * 1024;
}

// The 40 bytes of hi-res line `line` of page 1 ($2000) or 2 ($4000), from main memory or
// from auxiliary bank 0; zeros when that memory is missing.
std::array<uint8_t, hiResLineBytes> getHiResLine(Apple2* a, int line, bool isSecondPage,
                                                 bool auxMem);

using colorPatterns = std::array<std::array<rgba, 16>, 16>;
// pattern[ci][p] is `light` when bit (p mod 4) of ci is set, else black.
colorPatterns getColorPatterns(rgba light);

frameImage snapshotHiResModeMono(Apple2* a, bool isSecondPage, rgba light);
frameImage snapshotLoResModeMono(Apple2* a, bool isSecondPage, rgba light);
frameImage snapshotMeResModeMono(Apple2* a, bool isSecondPage, rgba light);
// Lo-res blocks of a 40- (960 bytes) or 80-column (1,920 bytes) text page.
frameImage renderGrMode(std::span<const uint8_t> data, bool isDoubleResMode, rgba light);
