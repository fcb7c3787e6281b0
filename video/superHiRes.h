// Super hi-res frames. The VidHD card that can show them is not part of the machine yet,
// so the frame is black at the mode's size.
#pragma once

#include "video/frameImage.h"

class Apple2;

constexpr int superHiResWidth = 640;
constexpr int superHiResHeight = 200;

frameImage snapshotSuperHiResMode(Apple2* a);
