// Frame rendering: Snapshot of each video mode on a busy screen (every text, lo-res and
// hi-res byte of both pages and both memories set from a fixed pseudo-random sequence),
// NTSC colour filter and scan-line filter included. Prints frames per second and the
// median time of one frame.
//
// Usage: bench_video [frames]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "harness/benchProgram.h"
#include "machine/apple2.h"
#include "system/mainApple.h"
#include "video/frameImage.h"
#include "video/screen.h"

namespace {

struct modeCase {
    const char* name;
    bool color;
    // Status bytes switched on; the others of the list are off.
    std::vector<uint8_t> on;
    bool store80 = false;
};

const uint8_t displaySwitches[] = {ioFlagText,     ioFlagMixed,        ioFlagHiRes,
                                   ioFlag80Col,    ioFlagAnnunciator3, ioFlagSecondPage,
                                   ioFlagRGBMode1, ioFlagRGBMode2};

void fillBusy(std::vector<uint8_t>& mem) {
    uint32_t x = 12345;
    for (size_t i = 0x400; i < 0x6000; i++) {
        x = x * 1103515245u + 12345u;
        mem[i] = uint8_t(x >> 16);
    }
}

}  // namespace

int main(int argc, char** argv) {
    const bench::arguments args(argc, argv, "[frames]",
                                "Renders every video mode of a busy screen and gives frames per "
                                "second and the median frame time (500 frames a mode).",
                                1);
    const int frames = int(args.whole(0, "frames", 500));
    std::unique_ptr<Apple2> a = MainApple({"-model", "2enh"});
    fillBusy(*a->mmu->physicalMainRAM->data);
    fillBusy(*a->mmu->physicalExtRAM[0]->data);

    const std::vector<modeCase> cases = {
        {"TEXT40COL", false, {ioFlagText, ioFlagAnnunciator3}},
        {"TEXT80COL", false, {ioFlagText, ioFlag80Col, ioFlagAnnunciator3}},
        {"GR-NTSC", true, {ioFlagAnnunciator3}},
        {"HGR-NTSC", true, {ioFlagHiRes, ioFlagAnnunciator3}},
        {"HGR mono", false, {ioFlagHiRes, ioFlagAnnunciator3}},
        {"DHGR-NTSC", true, {ioFlagHiRes, ioFlag80Col, ioFlagRGBMode1, ioFlagRGBMode2}},
        {"RGMMIX-NTSC", true, {ioFlagHiRes, ioFlag80Col, ioFlagRGBMode2}},
        {"RGB160-NTSC", true, {ioFlagHiRes, ioFlag80Col, ioFlagRGBMode1}},
        {"HGR-MIX40-NTSC", true, {ioFlagHiRes, ioFlagMixed, ioFlagAnnunciator3}},
        {"DHGR-MIX80-NTSC",
         true,
         {ioFlagHiRes, ioFlagMixed, ioFlag80Col, ioFlagRGBMode1, ioFlagRGBMode2}},
    };

    std::printf("%-18s %10s %12s %8s\n", "mode", "frames/s", "median ms", "size");
    size_t checksum = 0;
    for (const modeCase& c : cases) {
        for (uint8_t f : displaySwitches) a->io->softSwitchesData[f] = ssOff;
        for (uint8_t f : c.on) a->io->softSwitchesData[f] = ssOn;
        a->isColor = c.color;
        std::string name = VideoModeName(*a);
        std::vector<double> ms;
        ms.reserve(size_t(frames));
        int width = 0, height = 0;
        auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < frames; i++) {
            auto t0 = std::chrono::steady_clock::now();
            frameImage img = Snapshot(*a);
            auto t1 = std::chrono::steady_clock::now();
            ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
            checksum += img.pixels[size_t(i) % img.pixels.size()];
            width = img.width;
            height = img.height;
        }
        double total =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::nth_element(ms.begin(), ms.begin() + long(ms.size() / 2), ms.end());
        std::printf("%-18s %10.0f %12.3f %4dx%d\n", name.c_str(), frames / total, ms[ms.size() / 2],
                    width, height);
    }
    std::printf("checksum %zu\n", checksum);
    return 0;
}
