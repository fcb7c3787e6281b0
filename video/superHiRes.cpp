#include "video/superHiRes.h"

#include "video/videoMemory.h"

frameImage snapshotSuperHiResMode(Apple2*) {
    frameImage img(superHiResWidth, superHiResHeight);
    const uint32_t black = packPixel(colorBlack);
    for (int y = 0; y < img.height; y++) {
        uint8_t* row = img.row(y);
        for (int x = 0; x < img.width; x++) putPixel(row, x, black);
    }
    return img;
}
