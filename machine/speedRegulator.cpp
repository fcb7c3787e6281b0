#include "machine/speedRegulator.h"

#include <cmath>

int64_t regulationWait(uint64_t cycles, double cycleDurationNs, int64_t nowNs,
                       int64_t& referenceNs) {
    int64_t elapsed = nowNs - referenceNs;
    int64_t emulated = int64_t(double(cycles) * cycleDurationNs);
    int64_t wait = emulated - elapsed;
    if (wait > regulationResyncNs || elapsed - emulated > regulationResyncNs) {
        // Too far apart to work off: start again from here.
        referenceNs += elapsed - emulated;
        return 0;
    }
    return wait > 0 ? wait : 0;
}

namespace {

uint64_t cyclesOf(int64_t ns, double cycleDurationNs) {
    double cycles = std::ceil(double(ns) / cycleDurationNs);
    return cycles < 1 ? 1 : uint64_t(cycles);
}

}  // namespace

int64_t speedRegulator::step(uint64_t cycles, double cycleDurationNs, int64_t nowNs) {
    int64_t wait = regulationWait(cycles, cycleDurationNs, nowNs, referenceNs);
    // A lead too short to be worth a sleep is kept and slept off with the next.
    int64_t sleep = wait >= minSleepNs ? wait : 0;
    int64_t lead = wait - sleep;
    nextCheckCycles = cycles + cyclesOf(minSleepNs - lead, cycleDurationNs);
    return sleep;
}

void speedRegulator::woken(uint64_t cycles, double cycleDurationNs) {
    nextCheckCycles = cycles + cyclesOf(wokenRunNs, cycleDurationNs);
}
