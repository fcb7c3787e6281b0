// Super hi-res frames: 200 lines of 160 bytes in the first auxiliary bank at $2000, one
// scan-line control byte per line at $9D00 and sixteen palettes of sixteen colours at
// $9E00, drawn as a 640 x 200 picture (320-pixel lines take two columns a pixel).
#pragma once

#include <cstdint>

#include "video/frameImage.h"

class Apple2;

constexpr int superHiResWidth = 640;
constexpr int superHiResHeight = 200;
constexpr uint16_t superHiResPixels = 0x2000;
constexpr uint16_t superHiResControl = 0x9D00;
constexpr uint16_t superHiResPalettes = 0x9E00;
constexpr int superHiResBytesPerLine = 160;

// Scan-line control byte bits.
constexpr uint8_t shrLine640 = 0x80;
constexpr uint8_t shrLineFill = 0x20;

// Colour table entry: green and blue nibbles in the first byte, red in the second.
rgba superHiResColor(uint8_t greenBlue, uint8_t red);

// A black frame when the machine has no auxiliary bank.
frameImage snapshotSuperHiResMode(Apple2* a);
