// The NTSC colour filter: a colour television decodes the Apple II's dot stream four dots
// at a time, so every run of four dots, each standing for the bit of its colour phase,
// reads as one of 16 colours. Works on any 560-dot (or 640-dot) image of white and black.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "video/frameImage.h"

// One alpha byte a dot: above 0 marks a dot that keeps its own monochrome colour.
struct ntscMask {
    ntscMask() = default;
    ntscMask(int w, int h) : width(w), height(h), alpha(size_t(w) * size_t(h)) {}
    int width = 0;
    int height = 0;
    std::vector<uint8_t> alpha;
    uint8_t* row(int y) { return alpha.data() + size_t(y) * size_t(width); }
    const uint8_t* row(int y) const { return alpha.data() + size_t(y) * size_t(width); }
    uint8_t get(int x, int y) const {
        if (x < 0 || y < 0 || x >= width || y >= height) return 0;
        return alpha[size_t(y) * size_t(width) + size_t(x)];
    }
};

constexpr uint8_t maskOpaque = 255;
constexpr uint8_t maskTransparent = 0;

// The output is 4 columns wider: the fringe of the last dots of each line. `mask` may be
// null.
frameImage filterNTSCColor(const frameImage& in, const ntscMask* mask);
// One line: `width` input pixels in, width + 4 out; `alpha` (the mask's line) may be null.
void filterNTSCRow(const uint8_t* src, int width, const uint8_t* alpha, uint8_t* dst);
