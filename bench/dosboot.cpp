// Time from power-on to the DOS 3.3 prompt on the Apple ][+ at full speed, with fast disk
// and without: the real ][+ firmware and the DOS 3.3 System Master, run headless until the
// Applesoft prompt stands below the greeting with the drive stopped. Reports host
// milliseconds, the best and the median of several boots, and the emulated cycles and
// seconds (at 1.0227 MHz) of the best.
//
//   bench_dosboot [runs]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "harness/benchBoot.h"
#include "harness/benchProgram.h"
#include "harness/machineHarness.h"
#include "harness/testUtil.h"
#include "machine/apple2.h"
#include "system/mainApple.h"

namespace {

std::string diskCopy;  // the master is booted from a copy: a boot must never write into it

// Boots once. The prompt counts when it then stays, with the motor off, for 500,000 more
// cycles.
bench::bootResult bootOnce(bool languageCard, bool fastDisk) {
    auto a = MainApple(
        testutil::realPlusDiskOptions(diskCopy, languageCard,
                                      {"-diskRom", testutil::testData("firmware/disk2.rom"), "-mhz",
                                       "0", fastDisk ? "-fastDisk=1" : "-fastDisk=0"}));
    if (!a) return {};
    return bench::timeBoot(
        *a, 1'000'000'000, 500000,
        [&] { return testutil::disksIdle(*a) && testutil::atPrompt(*a); },
        [&] {
            return [&a, seen = testutil::screenText(*a)] {
                return !testutil::disksIdle(*a) || testutil::screenText(*a) != seen;
            };
        });
}

void report(const char* name, bool languageCard, bool fastDisk, int runs) {
    const bench::bootTimes t =
        bench::timeBoots(name, runs, [&] { return bootOnce(languageCard, fastDisk); });
    const bench::bootResult& best = t.best;
    std::printf(
        "%-44s best %7.1f ms  median %7.1f ms  %llu cycles = %.2f emulated s (%.0f emulated "
        "MHz)\n",
        name, best.ms, t.median.ms, static_cast<unsigned long long>(best.cycles),
        double(best.cycles) * slowCycleDurationNs / 1e9, double(best.cycles) / best.ms / 1000.0);
}

}  // namespace

int main(int argc, char** argv) {
    const bench::arguments args(argc, argv, "[runs]",
                                "Boots the DOS 3.3 master to its prompt on the real Apple ][+ "
                                "firmware and gives the best and the median time (5 runs).",
                                1);
    const int runs = int(args.whole(0, "runs", 5));
    for (const char* f : {"firmware/apple2plus.rom", "firmware/apple2plus-video.rom",
                          "firmware/disk2.rom", "disks/dos33-master.dsk"}) {
        if (!testutil::exists(testutil::testData(f))) {
            std::printf("skipped: %s is not there\n", testutil::testData(f).c_str());
            return 0;
        }
    }
    testutil::tempFolder dir;
    diskCopy = dir.file("dos33-master.dsk");
    testutil::writeFile(diskCopy, testutil::readFile(testutil::testData("disks/dos33-master.dsk")));
    report("][+ with language card (slot 0)", true, true, runs);
    report("][+ without language card", false, true, runs);
    report("][+ with language card, fastDisk off", true, false, runs);
    return 0;
}
