/*
 * Draws the super hi-res screen from the first auxiliary bank. All 256 palette entries are
 * converted once per frame; then each line's control byte selects one palette of 16 and the way
 * its pixel bytes are split. Both ways advance four columns a byte, so lines of either kind can be
 * mixed on one screen.
 */
#include "video/superHiRes.h"

#include <array>

#include "video/videoMemory.h"

namespace {

constexpr size_t superHiResEnd = 0xA000;

// The first auxiliary bank when it reaches the end of the colour table.
const uint8_t* superHiResMemory(Apple2* a) {
    if (a->mmu->physicalExtRAM.empty()) return nullptr;
    const memoryRange* block = a->mmu->physicalExtRAM[0].get();
    // One size check here covers the fixed offsets read later. The pointer is borrowed from the
    // bank, and null means there is nothing to show.
    if (block == nullptr || !block->data || block->data->size() < superHiResEnd) return nullptr;
    return block->data->data();
}

}  // namespace

// Each 4-bit channel moves to the top half of its byte: greenBlue 0x5A with red 0x03 gives (0x30,
// 0x50, 0xA0), and the brightest level is 240.
rgba superHiResColor(uint8_t greenBlue, uint8_t red) {
    return rgba{uint8_t((red & 0x0F) << 4), uint8_t(greenBlue & 0xF0),
                uint8_t((greenBlue & 0x0F) << 4), 255};
}

frameImage snapshotSuperHiResMode(Apple2* a) {
    frameImage img(superHiResWidth, superHiResHeight);
    const uint8_t* mem = superHiResMemory(a);

    std::array<uint32_t, 256> colors;
    for (int e = 0; e < 256; e++) {
        // Without memory these zeros make all entries opaque black, so the whole picture is black.
        uint8_t gb = 0, r = 0;
        if (mem != nullptr) {
            gb = loadShared(mem + superHiResPalettes + 2 * e);
            r = loadShared(mem + superHiResPalettes + 2 * e + 1);
        }
        colors[e] = packPixel(superHiResColor(gb, r));
    }

    std::array<uint8_t, superHiResBytesPerLine> line;
    for (int y = 0; y < superHiResHeight; y++) {
        uint8_t scb = mem == nullptr ? 0 : loadShared(mem + superHiResControl + y);
        copyVideoBytes<superHiResBytesPerLine>(mem, superHiResPixels + superHiResBytesPerLine * y,
                                               line.data());
        // Control byte 0x83 selects palette 3, entries 48 to 63.
        const uint32_t* palette = colors.data() + (scb & 0x0F) * 16;
        uint8_t* row = img.row(y);
        int x = 0;
        if (scb & shrLine640) {
            // Four pixels a byte, each pair of bits in its own quarter of the palette.
            for (uint8_t b : line) {
                // Byte 0x1B splits into 0, 1, 2, 3 and so uses entries 8, 13, 2 and 7.
                putPixel(row, x++, palette[8 + (b >> 6)]);
                putPixel(row, x++, palette[12 + ((b >> 4) & 3)]);
                putPixel(row, x++, palette[(b >> 2) & 3]);
                putPixel(row, x++, palette[4 + (b & 3)]);
            }
        } else {
            // Two pixels a byte, each two columns wide; in fill mode a zero nibble repeats
            // the pixel before it.
            const bool fill = (scb & shrLineFill) != 0;
            // Restarts at 0 on each line, so leading zeros show entry 0. In fill mode the bytes
            // 0x50 0x03 give pixels 5, 5, 5, 3.
            uint8_t previous = 0;
            for (uint8_t b : line) {
                uint8_t left = b >> 4;
                uint8_t right = b & 0x0F;
                if (fill) {
                    if (left == 0) left = previous;
                    if (right == 0) right = left;
                    previous = right;
                }
                putPixel(row, x++, palette[left]);
                putPixel(row, x++, palette[left]);
                putPixel(row, x++, palette[right]);
                putPixel(row, x++, palette[right]);
            }
        }
    }
    return img;
}
