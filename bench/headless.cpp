// The graphical program's machine without a window: MainApple with the given options (none:
// the defaults), Run on a thread of its own at the speed they set, and the process CPU time
// over a measuring window after a start-up delay, as a share of one core. Also counts the
// run loop's sleeps and the process's context switches per second.
//
// Usage: bench_headless [start seconds [measured seconds [machine options...]]]
#include <sys/resource.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "common/errors.h"
#include "harness/benchProgram.h"
#include "machine/apple2.h"
#include "system/mainApple.h"

namespace {

double processCpuSeconds() {
    timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

double contextSwitches() {
    rusage u;
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_nvcsw + u.ru_nivcsw);
}

double wallSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

int main(int argc, char** argv) {
    const bench::arguments args(argc, argv,
                                "[start seconds [measured seconds [machine options...]]]",
                                "Runs the graphical program's machine without a window and "
                                "gives its share of one core (5 s start, 30 s measured; the "
                                "machine options are those of vantorsdl).",
                                2, true);
    const double startSeconds = args.seconds(0, "start seconds", 5);
    const double measuredSeconds = args.seconds(1, "measured seconds", 30);
    const std::vector<std::string>& options = args.rest;

    std::unique_ptr<Apple2> a;
    int status = runMainApple(options, a);
    if (!a) return status;

    // The run loop's own sleeps, counted on its thread.
    std::atomic<uint64_t> sleeps{0};
    auto sleep = a->sleepNs;
    a->sleepNs = [&sleeps, sleep](int64_t ns) {
        sleeps.fetch_add(1, std::memory_order_relaxed);
        sleep(ns);
    };

    std::thread emulation([&] { a->Run(); });
    std::this_thread::sleep_for(std::chrono::duration<double>(startSeconds));
    double cpu0 = processCpuSeconds(), wall0 = wallSeconds(), switches0 = contextSwitches();
    uint64_t sleeps0 = sleeps.load();
    std::this_thread::sleep_for(std::chrono::duration<double>(measuredSeconds));
    double cpu1 = processCpuSeconds(), wall1 = wallSeconds(), switches1 = contextSwitches();
    uint64_t sleeps1 = sleeps.load();
    a->SendCommand(cmdStop);
    emulation.join();

    double wall = wall1 - wall0;
    std::printf(
        "%s headless, %.0f s after %.0f s: %.2f%% of one core, %.0f sleeps/s, %.0f context "
        "switches/s\n",
        a->Name.c_str(), wall, startSeconds, 100.0 * (cpu1 - cpu0) / wall,
        double(sleeps1 - sleeps0) / wall, (switches1 - switches0) / wall);
    return 0;
}
