#include "video/ntscFilter.h"

#include <array>

#include "video/textModes.h"
#include "video/videoMemory.h"

frameImage filterNTSCColor(const frameImage& in, const ntscMask* mask) {
    frameImage out(in.width + 4, in.height);
    std::array<uint32_t, 16> palette;
    for (size_t i = 0; i < 16; i++) palette[i] = packPixel(ntscColorMap[i]);
    if (mask != nullptr && (mask->width < in.width || mask->height < in.height)) mask = nullptr;

    for (int y = 0; y < in.height; y++) {
        const uint8_t* src = in.row(y);
        uint8_t* dst = out.row(y);
        const uint8_t* alpha = mask ? mask->row(y) : nullptr;
        unsigned v = 0;
        for (int x = 0; x < in.width; x++) {
            const unsigned bit = 1u << (x & 3);
            v = src[size_t(x) * 4] != 0 ? v | bit : v & ~bit;
            if (alpha != nullptr && alpha[x] > 0) {
                std::memcpy(dst + size_t(x) * 4, src + size_t(x) * 4, 4);
            } else {
                putPixel(dst, x, palette[v]);
            }
        }
        for (int x = in.width; x < in.width + 4; x++) {
            v >>= 1;
            putPixel(dst, x, palette[v]);
        }
    }
    return out;
}
