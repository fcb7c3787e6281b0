// The colour monitor without the television's fringes: every picture element in one solid
// colour of the 16-colour palette, as an RGB monitor shows the graphics modes. Lo-res blocks
// take their colour whole; a hi-res dot is white beside a lit neighbour and otherwise the
// colour of its column and its byte's bit 7, filling the gap between two dots of one colour;
// the 560- and 640-dot modes are read four dots to a colour cell.
#pragma once

#include <span>

#include "video/frameImage.h"
#include "video/ntscFilter.h"

class Apple2;

// Lo-res blocks of a 40- (960 bytes) or 80-column (1,920 bytes) text page, 560 x 192.
frameImage renderGrModeCrisp(std::span<const uint8_t> data, bool isDoubleResMode);
// The hi-res page, 560 x 192.
frameImage snapshotHiResModeCrisp(Apple2* a, bool isSecondPage);
// A dot image as the monochrome renderers draw it, each run of four dots from `first` on in
// the colour its dots stand for (a dot's column modulo 4 is its phase); the dots before
// `first` black. Dots of `mask` keep their own colour; `mask` may be null.
frameImage crispCells(const frameImage& dots, const ntscMask* mask, int first);
