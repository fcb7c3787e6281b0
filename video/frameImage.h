// The frame image every video renderer returns: RGBA, 8 bits per channel, rows packed with
// no padding (width x 4 bytes per row). Writing outside the rectangle is ignored; reading
// outside gives (0, 0, 0, 0).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct rgba {
    uint8_t r = 0, g = 0, b = 0, a = 0;
    bool operator==(const rgba&) const = default;
};

constexpr rgba colorBlack{0, 0, 0, 255};
constexpr rgba colorWhite{255, 255, 255, 255};
constexpr rgba colorGreen{65, 255, 0, 255};  // green phosphor

class frameImage {
public:
    frameImage() = default;
    frameImage(int w, int h) : width(w), height(h), pixels(size_t(w) * size_t(h) * 4) {}

    int width = 0;
    int height = 0;
    std::vector<uint8_t> pixels;

    bool empty() const { return width == 0 || height == 0; }
    uint8_t* row(int y) { return pixels.data() + size_t(y) * size_t(width) * 4; }
    const uint8_t* row(int y) const { return pixels.data() + size_t(y) * size_t(width) * 4; }

    void set(int x, int y, rgba c) {
        if (x < 0 || y < 0 || x >= width || y >= height) return;
        uint8_t* p = row(y) + size_t(x) * 4;
        p[0] = c.r;
        p[1] = c.g;
        p[2] = c.b;
        p[3] = c.a;
    }
    rgba get(int x, int y) const {
        if (x < 0 || y < 0 || x >= width || y >= height) return {};
        const uint8_t* p = row(y) + size_t(x) * 4;
        return {p[0], p[1], p[2], p[3]};
    }
};
