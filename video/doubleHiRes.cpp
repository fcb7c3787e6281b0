/*
 * Draws the two interleaved memory banks of a double hi-res page as dot images, one line at a
 * time. Both renderers fetch a line's auxiliary and main bytes through getHiResLine and draw them
 * in turn, lowest bit first, writing packed pixels straight into the image row. They keep no state
 * between calls and leave colour to the filter that may run on the result.
 */
#include "video/doubleHiRes.h"

#include "machine/apple2.h"
#include "video/loResHiRes.h"
#include "video/videoMemory.h"

doubleHiResFrame snapshotDoubleHiResModeMono(Apple2* a, bool isSecondPage, bool getNTSCMask,
                                             rgba light) {
    doubleHiResFrame f{frameImage(dotsPerLine, hiResLines), std::nullopt};
    if (getNTSCMask) f.mask.emplace(dotsPerLine, hiResLines);
    const uint32_t on = packPixel(light), off = packPixel(colorBlack);
    for (int y = 0; y < hiResLines; y++) {
        const auto aux = getHiResLine(a, y, isSecondPage, true);
        const auto main = getHiResLine(a, y, isSecondPage, false);
        uint8_t* row = f.image.row(y);
        uint8_t* alpha = getNTSCMask ? f.mask->row(y) : nullptr;
        // The dots start one column in, on the phase the colour filter expects; the last
        // dot of the line falls off the image.
        putPixel(row, 0, off);
        if (alpha) alpha[0] = maskOpaque;
        int x = 1;
        // The first auxiliary byte fills columns 1 to 7 and its main partner 8 to 14. The shift by
        // one would put the last of the 560 dots at column 560, which the break keeps out of the
        // row.
        for (int k = 0; k < hiResLineBytes; k++) {
            for (uint8_t b : {aux[size_t(k)], main[size_t(k)]}) {
                const uint8_t m = getNTSCMask && !(b & 0x80) ? maskOpaque : maskTransparent;
                for (int j = 0; j < 7; j++, x++) {
                    if (x >= dotsPerLine) break;
                    putPixel(row, x, (b >> j) & 1 ? on : off);
                    if (alpha) alpha[x] = m;
                }
            }
        }
    }
    return f;
}

frameImage snapshotDoubleHiRes160ModeMono(Apple2* a, bool isSecondPage, rgba light) {
    frameImage img(640, hiResLines);
    const uint32_t on = packPixel(light), off = packPixel(colorBlack);
    for (int y = 0; y < hiResLines; y++) {
        const auto aux = getHiResLine(a, y, isSecondPage, true);
        const auto main = getHiResLine(a, y, isSecondPage, false);
        uint8_t* row = img.row(y);
        int x = 0;
        for (int k = 0; k < hiResLineBytes; k++) {
            for (uint8_t b : {aux[size_t(k)], main[size_t(k)]}) {
                // No bound check is needed: 80 bytes of eight dots fill exactly 640 columns.
                for (int j = 0; j < 8; j++, x++) putPixel(row, x, (b >> j) & 1 ? on : off);
            }
        }
    }
    return img;
}
