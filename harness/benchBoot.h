// The boot benchmarks: power-on to a prompt that then stays, timed in host milliseconds and
// emulated cycles over several runs.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "harness/machineHarness.h"
#include "machine/apple2.h"

namespace bench {

struct bootResult {
    bool ok = false;
    double ms = 0;
    uint64_t cycles = 0;
};

// Powers `a` on and runs it, at most `limit` cycles, until `atPrompt()` holds and the
// machine then stays there `settle` more cycles: `watch()`, called at the prompt, gives a
// predicate that turns true when the machine has left it. The time and cycles are those of
// the prompt's first appearance.
template <typename Prompt, typename Watch>
bootResult timeBoot(Apple2& a, uint64_t limit, uint64_t settle, Prompt atPrompt, Watch watch) {
    using clock = std::chrono::steady_clock;
    bootResult r;
    auto start = clock::now();
    testutil::powerOn(a);
    while (a.cpu->GetCycles() < limit) {
        if (!testutil::runUntil(a, limit, atPrompt)) return r;
        auto at = clock::now();
        uint64_t cycles = a.cpu->GetCycles();
        if (!testutil::runUntil(a, cycles + settle, watch())) {
            r.ok = true;
            r.ms = std::chrono::duration<double, std::milli>(at - start).count();
            r.cycles = cycles;
            return r;
        }
    }
    return r;
}

struct bootTimes {
    bootResult best, median;
};

// Runs `bootOnce()` `runs` times; a boot that does not reach its prompt ends the program.
template <typename F>
bootTimes timeBoots(const char* name, int runs, F bootOnce) {
    std::vector<bootResult> results;
    for (int i = 0; i < runs; i++) {
        bootResult r = bootOnce();
        if (!r.ok) {
            std::printf("%s: the prompt did not appear\n", name);
            std::exit(1);
        }
        results.push_back(r);
    }
    std::sort(results.begin(), results.end(),
              [](const bootResult& x, const bootResult& y) { return x.ms < y.ms; });
    return {results.front(), results[results.size() / 2]};
}

}  // namespace bench
