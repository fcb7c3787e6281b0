// Speed regulation of the run loops: emulated time, the cycle count times the duration of
// one cycle, is kept in step with wall-clock time counted from a reference time. A lead is
// slept off once it is worth a sleep; when the two are more than 100 ms apart (start-up, a
// pause, the end of full speed, a slow host) the reference is moved instead, so that the
// machine neither sleeps off a long lead nor races to catch up a long lag.
//
// The clock is read only when the lead could have grown to a sleep's worth, so a machine at
// the nominal 1.0227 MHz reads it and sleeps about sixty times a second (the graphical
// program) or twenty-five (the console), however often its run loop asks. A sleep may be cut
// short (a key arrived): the lead left is slept off after a short run, in which the program
// takes what woke it.
#pragma once

#include <cstdint>
#include <type_traits>

// Beyond this difference between emulated and wall time the reference is moved.
constexpr int64_t regulationResyncNs = 100'000'000;
// The shortest lead over wall time that is slept off; a shorter one is kept for the next
// step. Well under the sound output's buffer (20.8 ms) and a frame of the window, so that
// neither sees the bursts: at about the length of a buffer, each sound after a silence would
// start with a run of short gaps.
constexpr int64_t minRegulationSleepNs = 16'000'000;
// Emulated time run after a sleep that was cut short before the next step.
constexpr int64_t wokenRunNs = 1'000'000;

// The lead of emulated time over wall time at nowNs, 0 when there is none. When the two
// are more than regulationResyncNs apart, moves referenceNs so that they agree and returns
// 0. Emulated time is truncated to whole nanoseconds.
int64_t regulationWait(uint64_t cycles, double cycleDurationNs, int64_t nowNs,
                       int64_t& referenceNs);

class speedRegulator {
  public:
    // minSleepNs: the shortest lead slept off.
    explicit speedRegulator(int64_t minSleepNs = minRegulationSleepNs) : minSleepNs(minSleepNs) {}

    // Wall time is counted from nowNs from here on; the next step reads the clock.
    void setReference(int64_t nowNs) {
        referenceNs = nowNs;
        nextCheckCycles = 0;
    }
    int64_t reference() const { return referenceNs; }
    // The speed or the references may have changed: the next step reads the clock.
    void checkNow() { nextCheckCycles = 0; }
    // The cycle count from which the clock is worth reading again.
    uint64_t nextCheck() const { return nextCheckCycles; }

    // One step at `cycles` and wall time nowNs: the sleep due now (the lead, when it is
    // worth a sleep; else 0), and the next check, when the lead kept could have grown to a
    // sleep's worth if the host took no time, and at the latest after a sleep's worth of
    // emulated time, so that a growing lag is seen in time too.
    int64_t step(uint64_t cycles, double cycleDurationNs, int64_t nowNs);

    // The sleep due at `cycles` was cut short: the next step comes after wokenRunNs.
    void woken(uint64_t cycles, double cycleDurationNs);

    // The regulation point of a run loop. A machine that runs free (cycleDurationNs 0, or
    // fast-mode requests outstanding) is not regulated and looks at the clock as soon as it
    // is regulated again; otherwise a step is taken once it is due, with its sleep. A sleep
    // that returns a bool tells whether it was cut short.
    template <class Now, class Sleep>
    void regulate(uint64_t cycles, double cycleDurationNs, bool runsFree, Now&& nowNs,
                  Sleep&& sleepNs) {
        if (runsFree || cycleDurationNs == 0) {
            nextCheckCycles = 0;
            return;
        }
        if (cycles < nextCheckCycles) return;
        int64_t sleep = step(cycles, cycleDurationNs, nowNs());
        if (sleep <= 0) return;
        if constexpr (std::is_same_v<std::invoke_result_t<Sleep&, int64_t>, bool>) {
            if (sleepNs(sleep)) woken(cycles, cycleDurationNs);
        } else {
            sleepNs(sleep);
        }
    }

  private:
    int64_t minSleepNs;
    int64_t referenceNs = 0;
    uint64_t nextCheckCycles = 0;
};
