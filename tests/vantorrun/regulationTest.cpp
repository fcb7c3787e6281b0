// With -mhz a scripted run keeps emulated time in step with wall-clock time by the run
// loop's rule: a lead is slept off, and a stall of the host longer than 100 ms is absorbed
// rather than caught up.
#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "system/mainApple.h"
#include "vantorrun/runner.h"
#include "vantorrun/script.h"

namespace {

struct stallCase {
    const char* name;
    int64_t stallNs;          // the host stops once, early in the run
    int64_t expectedSleptNs;  // about that much is slept over one emulated second
};

class RunRegulation : public testing::TestWithParam<stallCase> {};

TEST_P(RunRegulation, SleepsOffTheLeadAndAbsorbsALongStall) {
    const stallCase& c = GetParam();
    std::unique_ptr<Apple2> a = MainApple({"-disk2Slot", "-1"});
    ASSERT_TRUE(a);
    ASSERT_GT(a->cycleDurationNs, 0);
    int64_t clock = 0;
    int reads = 0;
    std::vector<int64_t> sleeps;
    a->monotonicNs = [&] {
        if (++reads == 5) clock += c.stallNs;
        return clock;
    };
    a->sleepNs = [&](int64_t ns) {
        sleeps.push_back(ns);
        clock += ns;
    };
    {
        scriptRunner runner(*a, true);
        step wait;
        ASSERT_TRUE(parseStep("wait 1", "test line 1", wait));
        ASSERT_EQ(runner.run({wait}), 0);
    }
    int64_t slept = std::accumulate(sleeps.begin(), sleeps.end(), int64_t(0));
    // At the end, a lead of less than a check and a sleep's worth may be left unslept.
    const int64_t check = int64_t(double(cyclesPerCheck) * a->cycleDurationNs);
    EXPECT_GT(slept, c.expectedSleptNs - check - minRegulationSleepNs);
    EXPECT_LE(slept, c.expectedSleptNs);
    for (int64_t ns : sleeps) EXPECT_LE(ns, check + minRegulationSleepNs);
}

INSTANTIATE_TEST_SUITE_P(Table, RunRegulation,
                         testing::Values(stallCase{"NoStall", 0, 1'000'000'000},
                                         // Worked off by running without sleeping.
                                         stallCase{"ShortStall", 60'000'000, 940'000'000},
                                         // Dropped: the run goes on as if it had not happened.
                                         stallCase{"LongStall", 500'000'000, 1'000'000'000}),
                         [](const testing::TestParamInfo<stallCase>& info) {
                             return info.param.name;
                         });

}  // namespace
