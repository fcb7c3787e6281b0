#include "machine/speedRegulator.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct waitCase {
    const char* name;
    uint64_t cycles;
    double cycleNs;
    int64_t now;
    int64_t expectedWait;
    int64_t expectedReference;
};

class RegulationWait : public testing::TestWithParam<waitCase> {};

TEST_P(RegulationWait, IsTheLeadAndResynchronisesPast100ms) {
    const waitCase& c = GetParam();
    int64_t reference = 1'000'000'000;
    EXPECT_EQ(regulationWait(c.cycles, c.cycleNs, c.now, reference), c.expectedWait);
    EXPECT_EQ(reference, c.expectedReference);
}

INSTANTIATE_TEST_SUITE_P(
    Table, RegulationWait,
    testing::Values(
        // 1000 cycles of 1 us are 1 ms of emulated time; 0.4 ms have passed.
        waitCase{"SmallLead", 1000, 1000.0, 1'000'400'000, 600'000, 1'000'000'000},
        waitCase{"InStep", 1000, 1000.0, 1'001'000'000, 0, 1'000'000'000},
        // Behind by 50 ms: run on without sleeping.
        waitCase{"SmallLag", 1000, 1000.0, 1'051'000'000, 0, 1'000'000'000},
        // Exactly 100 ms is still worked off, either way.
        waitCase{"LeadAtLimit", 100'000, 1000.0, 1'000'000'000, 100'000'000, 1'000'000'000},
        waitCase{"LagAtLimit", 1000, 1000.0, 1'101'000'000, 0, 1'000'000'000},
        // Ahead by more than 100 ms: move the reference back, no sleep.
        waitCase{"BigLead", 200'000, 1000.0, 1'000'000'000, 0, 800'000'000},
        // Behind by more than 100 ms (a slow host, a pause): move it forward.
        waitCase{"BigLag", 1000, 1000.0, 2'001'000'000, 0, 2'000'000'000},
        // Emulated time is truncated to whole nanoseconds.
        waitCase{"Truncated", 3, 977.7901941611957, 1'000'000'000, 2933, 1'000'000'000}),
    [](const testing::TestParamInfo<waitCase>& info) { return info.param.name; });

struct stepCase {
    const char* name;
    uint64_t cycles;
    int64_t now;  // since the reference
    int64_t expectedSleep;
    uint64_t expectedNextCheck;
};

class RegulationStep : public testing::TestWithParam<stepCase> {};

constexpr int64_t sleepWorth = minRegulationSleepNs;
// 1 us a cycle: a sleep's worth is this many cycles.
constexpr uint64_t sleepCycles = uint64_t(minRegulationSleepNs / 1000);

TEST_P(RegulationStep, SleepsOnlyASleepsWorthAndSchedulesTheNextCheck) {
    const stepCase& c = GetParam();
    speedRegulator r;
    r.setReference(1'000'000'000);
    EXPECT_EQ(r.step(c.cycles, 1000.0, r.reference() + c.now), c.expectedSleep);
    EXPECT_EQ(r.nextCheck(), c.expectedNextCheck);
}

INSTANTIATE_TEST_SUITE_P(
    Table, RegulationStep,
    testing::Values(
        // A lead of a sleep's worth and 1 ms is slept off; the next check is due a sleep's
        // worth later.
        stepCase{"LeadWorthASleep", 20'000, 20'000'000 - sleepWorth - 1'000'000,
                 sleepWorth + 1'000'000, 20'000 + sleepCycles},
        // A lead of 1 ms is kept: a sleep's worth less 1 ms more and it is worth a sleep.
        stepCase{"ShortLeadKept", 20'000, 19'000'000, 0, 20'000 + sleepCycles - 1'000},
        // Behind: looked at again after a sleep's worth of emulated time.
        stepCase{"Lag", 20'000, 70'000'000, 0, 20'000 + sleepCycles},
        // Far behind: resynchronised, no sleep.
        stepCase{"BigLag", 20'000, 500'000'000, 0, 20'000 + sleepCycles}),
    [](const testing::TestParamInfo<stepCase>& info) { return info.param.name; });

// A regulator given a longer shortest sleep keeps leads up to that and schedules by it.
TEST(SpeedRegulator, TheShortestSleepIsTheRegulatorsOwn) {
    constexpr int64_t longer = 2 * minRegulationSleepNs;
    speedRegulator r(longer);
    r.setReference(0);
    const uint64_t cycles = uint64_t(longer / 1000);  // at 1 us a cycle
    EXPECT_EQ(r.step(cycles - 1, 1000.0, 0), 0);
    EXPECT_EQ(r.nextCheck(), cycles);
    EXPECT_EQ(r.step(cycles, 1000.0, 0), longer);
    EXPECT_EQ(r.nextCheck(), 2 * cycles);
}

// A regulation point reads the clock only when a step is due, and not at all while the
// machine runs free; once regulated again it reads it at once.
TEST(SpeedRegulator, ReadsTheClockOnlyWhenAStepIsDue) {
    speedRegulator r;
    r.setReference(0);
    int64_t clock = 0;
    int reads = 0;
    std::vector<int64_t> sleeps;
    auto now = [&] {
        reads++;
        return clock;
    };
    auto sleep = [&](int64_t ns) {
        sleeps.push_back(ns);
        clock += ns;
    };
    r.regulate(1000, 1000.0, false, now, sleep);  // 1 ms ahead: kept
    EXPECT_EQ(reads, 1);
    EXPECT_TRUE(sleeps.empty());
    const uint64_t due = r.nextCheck();
    EXPECT_EQ(due, 1000 + sleepCycles - 1000);
    r.regulate(due - 1, 1000.0, false, now, sleep);
    EXPECT_EQ(reads, 1);
    r.regulate(due, 1000.0, false, now, sleep);
    EXPECT_EQ(reads, 2);
    EXPECT_EQ(sleeps, std::vector<int64_t>{sleepWorth});

    // Running free: no clock, no sleep, whatever the lead.
    r.regulate(due + 50'000, 1000.0, true, now, sleep);
    r.regulate(due + 60'000, 0.0, false, now, sleep);
    EXPECT_EQ(reads, 2);
    EXPECT_EQ(r.nextCheck(), 0u);
    // Regulated again: the lead of 60 ms is slept off at once.
    r.regulate(due + 60'000, 1000.0, false, now, sleep);
    EXPECT_EQ(reads, 3);
    EXPECT_EQ(sleeps.back(), 60'000'000);
}

}  // namespace
