// Placeholder until the renderers land: a black 280 x 768 frame.
#include "video/screen.h"

#include "machine/apple2.h"

frameImage Apple2::Snapshot() {
    frameImage img(280, 768);
    for (int y = 0; y < img.height; y++)
        for (int x = 0; x < img.width; x++) img.set(x, y, colorBlack);
    return img;
}

frameImage Apple2::SnapshotParts() {
    frameImage img(560, 384);
    for (int y = 0; y < img.height; y++)
        for (int x = 0; x < img.width; x++) img.set(x, y, colorBlack);
    return img;
}

std::string Apple2::VideoModeName() { return "TEXT40COL"; }

void Apple2::AddRGBCard() {}

std::optional<std::string> SaveSnapshot(Apple2*, const std::string&) {
    return std::string("not built yet");
}
