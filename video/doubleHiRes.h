// Double hi-res: the 80 bytes of a line, auxiliary and main memory alternately, as 560 dots
// (seven a byte, bit 7 skipped), with the RGB card's mask of the bytes that stay
// monochrome, and the card's 160-pixel mode (eight dots a byte, two colour pixels each).
#pragma once

#include <optional>

#include "video/frameImage.h"
#include "video/ntscFilter.h"

class Apple2;

struct doubleHiResFrame {
    frameImage image;
    std::optional<ntscMask> mask;
};

// 560 x 192; the mask (opaque for the dots of bytes with bit 7 clear) when getNTSCMask.
doubleHiResFrame snapshotDoubleHiResModeMono(Apple2* a, bool isSecondPage, bool getNTSCMask,
                                             rgba light);
// 640 x 192.
frameImage snapshotDoubleHiRes160ModeMono(Apple2* a, bool isSecondPage, rgba light);
