// Time from power-on to the BASIC.SYSTEM prompt with ProDOS on the hard disk card in slot 7,
// at full speed: a 32 MB volume holding the PRODOS and BASIC.SYSTEM of the real ProDOS 2.4.3
// disk, on the real ][+ and enhanced //e firmware, run headless until the prompt stands
// still for 300,000 cycles. Reports host milliseconds and emulated cycles, the best and the
// median of several boots.
//
//   bench_hdboot [runs]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "harness/benchBoot.h"
#include "harness/benchProgram.h"
#include "harness/machineHarness.h"
#include "harness/prodosVolume.h"
#include "system/mainApple.h"

namespace {

using namespace testutil;

// Path of the one disk image that every boot mounts. main sets it before the first report call,
// because bootOnce passes it on with -hd.
std::string volume;

bench::bootResult bootOnce(const std::vector<std::string>& options) {
    std::vector<std::string> args = options;
    args.insert(args.end(), {"-disk2Slot", "-1", "-mhz", "0", "-hd", volume});
    auto a = MainApple(args);
    if (!a) return {};
    return bench::timeBoot(
        *a, 100'000'000, 300000, [&] { return atBasicPrompt(*a); },
        [&] { return [&a] { return !atBasicPrompt(*a); }; });
}

void report(const char* name, const std::vector<std::string>& options, int runs) {
    const bench::bootTimes t = bench::timeBoots(name, runs, [&] { return bootOnce(options); });
    const bench::bootResult& best = t.best;
    std::printf("%-34s best %7.1f ms  median %7.1f ms  %llu cycles (%.0f emulated MHz)\n", name,
                best.ms, t.median.ms, static_cast<unsigned long long>(best.cycles),
                double(best.cycles) / best.ms / 1000.0);
}

}  // namespace

int main(int argc, char** argv) {
    const bench::arguments args(argc, argv, "[runs]",
                                "Boots ProDOS from a hard-disk image to the BASIC.SYSTEM prompt "
                                "on the real ][+ and //e firmware (best and median of 5 runs).",
                                1);
    const int runs = int(args.whole(0, "runs", 5));
    // A missing input file counts as a skip with status 0, whereas a disk without the system files
    // gives status 1.
    for (const char* f : {"firmware/apple2plus.rom", "firmware/apple2plus-video.rom",
                          "firmware/apple2e-enhanced.rom", "firmware/apple2e-enhanced-video.rom",
                          "disks/prodos-2.4.3.po"}) {
        if (!exists(testData(f))) {
            std::printf("skipped: %s is not there\n", testData(f).c_str());
            return 0;
        }
    }
    // Stays in scope through both reports, because volume names a file inside it.
    tempFolder dir;
    auto image = basicSystemVolume(prodosDisk(), 65535, 65536);
    if (image.empty()) {
        std::printf("PRODOS or BASIC.SYSTEM not found on the ProDOS disk\n");
        return 1;
    }
    volume = dir.write("hard.po", image);
    report("][+ with language card, slot 7", realPlusOptions(), runs);
    report("enhanced //e, slot 7",
           {"-model", "2enh", "-rom", testData("firmware/apple2e-enhanced.rom"), "-charRom",
            testData("firmware/apple2e-enhanced-video.rom"), "-memoryExpSlot", "-1",
            "-thunderClockCardSlot", "-1", "-fastChipSlot", "-1"},
           runs);
    return 0;
}
