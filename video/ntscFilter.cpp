#include "video/ntscFilter.h"

#include <array>

#include "video/textModes.h"
#include "video/videoMemory.h"

namespace {

// colour[p][w]: the pixel at a column of phase p whose last four dots, newest in bit 0, are
// w. The dot of phase k stands for bit k of the palette index.
struct phaseTable {
    std::array<std::array<uint32_t, 16>, 4> colour;
    std::array<std::array<uint8_t, 16>, 4> index;  // the palette index of colour[p][w]
    std::array<uint32_t, 16> palette;
};

const phaseTable& phaseColours() {
    static const phaseTable t = [] {
        phaseTable p;
        for (unsigned i = 0; i < 16; i++) p.palette[i] = packPixel(ntscColorMap[i]);
        for (unsigned phase = 0; phase < 4; phase++) {
            for (unsigned w = 0; w < 16; w++) {
                unsigned v = 0;
                for (unsigned age = 0; age < 4; age++) {
                    if ((w >> age) & 1) v |= 1u << ((phase + 4 - age) & 3);
                }
                p.colour[phase][w] = p.palette[v];
                p.index[phase][w] = uint8_t(v);
            }
        }
        return p;
    }();
    return t;
}

}  // namespace

void filterNTSCRow(const uint8_t* src, int width, const uint8_t* alpha, uint8_t* dst) {
    const phaseTable& t = phaseColours();
    unsigned w = 0;
    int x = 0;
    auto step = [&](int phase) {
        w = ((w << 1) | unsigned(src[size_t(x) * 4] != 0)) & 15u;
        putPixel(dst, x, t.colour[size_t(phase)][w]);
        x++;
    };
    for (; x + 4 <= width;) {
        step(0);
        step(1);
        step(2);
        step(3);
    }
    while (x < width) step(x & 3);
    if (alpha != nullptr) {
        // Dots of the mask keep their own monochrome colour.
        for (int i = 0; i < width; i++) {
            if (alpha[i] > 0) std::memcpy(dst + size_t(i) * 4, src + size_t(i) * 4, 4);
        }
    }
    // The fringe after the line: the colour bits shift out one a column.
    unsigned v = width > 0 ? t.index[size_t((width - 1) & 3)][w] : 0;
    for (int i = width; i < width + 4; i++) {
        v >>= 1;
        putPixel(dst, i, t.palette[v]);
    }
}

frameImage filterNTSCColor(const frameImage& in, const ntscMask* mask) {
    frameImage out(in.width + 4, in.height);
    if (mask != nullptr && (mask->width < in.width || mask->height < in.height)) mask = nullptr;
    for (int y = 0; y < in.height; y++) {
        filterNTSCRow(in.row(y), in.width, mask ? mask->row(y) : nullptr, out.row(y));
    }
    return out;
}
