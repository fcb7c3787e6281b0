// The run loop's sleep can be cut short: a key, a command or a task arriving wakes it, so
// that the sleeps can be long without the program seeing anything late. The regulation
// stays the same: a woken sleep leaves the rest of the lead to the next step.
#include "machine/wakeSignal.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "machine/apple2.h"
#include "machine/boundedQueue.h"
#include "machine/speedRegulator.h"
#include "tests/machine/machineTestUtil.h"

namespace {

using namespace std::chrono_literals;

// Longer than any test may take: a sleep of this length that ends was woken.
constexpr int64_t forever = int64_t(3600) * 1'000'000'000;

TEST(WakeSignal, AWakeBeforeTheSleepEndsItAtOnceAndOnlyOnce) {
    wakeSignal w;
    EXPECT_EQ(w.count(), 0u);
    w.notify();
    w.notify();
    EXPECT_EQ(w.count(), 2u);
    EXPECT_TRUE(w.sleepFor(forever));
    // Both wakes were used up by that sleep.
    EXPECT_FALSE(w.sleepFor(1));
}

// Only the first item of an empty queue wakes: while items wait, the consumer has not yet
// taken the one that woke it. A put that finds the queue full wakes nothing.
TEST(WakeSignal, QueueWakesWhenAnItemArrivesInTheEmptyQueue) {
    wakeSignal w;
    boundedQueue<int> q(2);
    q.tryPut(0);  // before the signal is set: nothing to wake
    EXPECT_EQ(q.tryTake(), 0);
    q.wakeOnPut(&w);
    EXPECT_TRUE(q.tryPut(1));
    EXPECT_EQ(w.count(), 1u);
    q.put(2);
    EXPECT_FALSE(q.tryPut(3));
    EXPECT_EQ(w.count(), 1u);
    EXPECT_EQ(q.tryTake(), 1);
    EXPECT_EQ(q.tryTake(), 2);
    q.put(4);
    EXPECT_EQ(w.count(), 2u);
    q.wakeOnPut(nullptr);
    EXPECT_EQ(q.tryTake(), 4);
    q.put(5);
    EXPECT_EQ(w.count(), 2u);
}

// Whichever comes first, the sleep or the put, the sleep ends.
TEST(WakeSignalThreaded, APutEndsALongSleepOnAnotherThread) {
    for (int round = 0; round < 20; round++) {
        wakeSignal w;
        boundedQueue<uint8_t> keys(100);
        keys.wakeOnPut(&w);
        std::atomic<bool> woken{false};
        std::thread sleeper([&] { woken = w.sleepFor(forever); });
        if (round % 2) std::this_thread::sleep_for(1ms);
        keys.put(0xC1);
        sleeper.join();
        EXPECT_TRUE(woken.load()) << "round " << round;
    }
}

// At 1 us a cycle, a sleep's worth of emulated time is this many cycles.
constexpr uint64_t sleepCycles = uint64_t(minRegulationSleepNs / 1000);
constexpr uint64_t wokenCycles = uint64_t(wokenRunNs / 1000);

// A sleep cut short: the program runs on for wokenRunNs, and the lead left with that run's
// is kept as any other, slept off once it is worth a sleep. The reference does not move and
// wall time never passes emulated time.
struct wokenCase {
    const char* name;
    int64_t sleptPart;           // of the cut sleep, in quarters
    int64_t nextSleep;           // at the step after the short run; 0: none
    uint64_t nextCheckAfterRun;  // cycles from that step to the next check
};

class SpeedRegulatorWoken : public testing::TestWithParam<wokenCase> {};

TEST_P(SpeedRegulatorWoken, TheLeadLeftIsKeptForTheNextStep) {
    const wokenCase& c = GetParam();
    speedRegulator r;
    r.setReference(0);
    int64_t clock = 0;
    std::vector<int64_t> sleeps;
    auto now = [&] { return clock; };
    auto sleep = [&](int64_t ns) {
        sleeps.push_back(ns);
        bool cut = sleeps.size() == 1;
        clock += cut ? ns * c.sleptPart / 4 : ns;
        return cut;
    };
    uint64_t cycles = sleepCycles;  // a sleep's worth ahead
    r.regulate(cycles, 1000.0, false, now, sleep);
    ASSERT_EQ(sleeps, std::vector<int64_t>{minRegulationSleepNs});
    EXPECT_EQ(r.nextCheck(), cycles + wokenCycles);
    cycles = r.nextCheck();
    r.regulate(cycles, 1000.0, false, now, sleep);
    if (c.nextSleep) {
        ASSERT_EQ(sleeps.size(), 2u);
        EXPECT_EQ(sleeps[1], c.nextSleep);
        EXPECT_EQ(clock, int64_t(cycles) * 1000);
    } else {
        EXPECT_EQ(sleeps.size(), 1u);
        EXPECT_LT(clock, int64_t(cycles) * 1000);
    }
    EXPECT_EQ(r.nextCheck(), cycles + c.nextCheckAfterRun);
    EXPECT_EQ(r.reference(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SpeedRegulatorWoken,
    testing::Values(
        // Woken at once (the key came before the sleep): the whole lead and the run.
        wokenCase{"AtOnce", 0, minRegulationSleepNs + wokenRunNs, sleepCycles},
        // A quarter in: three quarters and the run are not yet worth a sleep.
        wokenCase{"AQuarterIn", 1, 0, sleepCycles / 4 - wokenCycles},
        // At the end of the sleep: the run alone is kept.
        wokenCase{"AtTheEnd", 4, 0, sleepCycles - wokenCycles}),
    [](const testing::TestParamInfo<wokenCase>& info) { return info.param.name; });

// A sleep that says nothing (returns void) is taken as a full one.
TEST(SpeedRegulatorPlainSleep, KeepsTheUsualRhythm) {
    speedRegulator r;
    r.setReference(0);
    int64_t clock = 0;
    auto now = [&] { return clock; };
    r.regulate(sleepCycles, 1000.0, false, now, [&](int64_t ns) { clock += ns / 4; });
    EXPECT_EQ(r.nextCheck(), 2 * sleepCycles);
}

// The run loop of the graphical program: a loop at $D000 that polls $C0F0, on a simulated
// clock. The sleep hook stands in for the real one and records what the loop asked for.
class RunLoopWake : public testing::Test {
  protected:
    void SetUp() override {
        auto rom = newBytes(0x3000);
        const uint8_t code[] = {0xAD, 0xF0, 0xC0, 0x4C, 0x00, 0xD0};  // LDA $C0F0; JMP $D000
        std::copy(std::begin(code), std::end(code), rom->begin());
        (*rom)[0x2FFC] = 0x00;
        (*rom)[0x2FFD] = 0xD0;
        a.mmu->setPhysicalROM(0, newMemoryRangeROM(0xD000, rom, "Main ROM"));
        a.cpu = std::make_unique<State>(NewNMOS6502(a.mmu.get()));
        a.setup(true, 1.0, true, false);  // 1 us a cycle
        a.monotonicNs = [this] { return now; };
    }
    Apple2 a;
    int64_t now = 0;
};

// Something that arrives during a sleep counts as a wake for the regulation even with a
// sleep hook of a test's own: after a short run the lead left is slept off with the run's,
// then the usual rhythm goes on. (A task is used: a command would also make the loop look
// at the clock at once.)
TEST_F(RunLoopWake, ASleepCutShortLeavesTheLeadToTheNextStep) {
    std::vector<int64_t> sleeps, leads;
    a.sleepNs = [this, &sleeps, &leads](int64_t ns) {
        sleeps.push_back(ns);
        leads.push_back(int64_t(a.cpu->GetCycles()) * 1000 - now);
        if (sleeps.size() == 2) {
            ASSERT_TRUE(a.PostTask([](Apple2&) {}));  // woken at once
        } else {
            now += ns;
        }
        if (sleeps.size() == 4) a.SendCommand(cmdStop);
    };
    a.Run();
    ASSERT_EQ(sleeps.size(), 4u);
    const int64_t batchNs = 350'000;  // 50 times LDA abs and JMP abs
    EXPECT_GE(sleeps[2], sleeps[1] + wokenRunNs);
    EXPECT_LT(sleeps[2], sleeps[1] + wokenRunNs + batchNs);
    for (int64_t s : {sleeps[0], sleeps[1], sleeps[3]}) {
        EXPECT_GE(s, minRegulationSleepNs);
        EXPECT_LT(s, minRegulationSleepNs + batchNs);
    }
    // Every sleep is the whole lead: nothing was resynchronised or lost.
    EXPECT_EQ(sleeps, leads);
}

// The real sleep: a command, a task or a key sent while the loop sleeps for ever ends the
// sleep, and so does the command that ends a pause. The loop's sleep hook sleeps for ever on
// the machine's wake signal, so that only a wake can end it.
enum class wakeBy { command, task, key, resume };
const char* const wakeByNames[] = {"Command", "Task", "Key", "ResumeFromPause"};

class RunLoopWakeThreaded : public RunLoopWake, public testing::WithParamInterface<wakeBy> {};

TEST_P(RunLoopWakeThreaded, ALongSleepEndsWhenSomethingArrives) {
    boundedQueue<uint8_t> keys(100);  // a front end's key queue
    keys.wakeOnPut(&a.wake);
    std::atomic<int> sleeping{0};
    std::atomic<bool> taskRan{false};
    a.sleepNs = [this, &sleeping](int64_t) {
        sleeping++;
        a.wake.sleepFor(forever);
    };
    if (GetParam() == wakeBy::resume) a.SendCommand(cmdTogglePause);
    std::thread run([this] { a.Run(); });
    while (sleeping.load() == 0) std::this_thread::sleep_for(1ms);
    switch (GetParam()) {
        case wakeBy::command:
            a.SendCommand(cmdToggleColor);
            break;
        case wakeBy::task:
            EXPECT_TRUE(a.PostTask([&taskRan](Apple2&) { taskRan = true; }));
            break;
        case wakeBy::key:
            keys.put(0xC1);
            break;
        case wakeBy::resume:
            a.SendCommand(cmdTogglePause);
            break;
    }
    // The loop woke, ran on and sleeps again.
    while (sleeping.load() < 2) std::this_thread::sleep_for(1ms);
    a.SendCommand(cmdStop);
    run.join();
    EXPECT_EQ(taskRan.load(), GetParam() == wakeBy::task);
    EXPECT_EQ(a.isColor, GetParam() != wakeBy::command);
    EXPECT_FALSE(a.IsPaused());
}

INSTANTIATE_TEST_SUITE_P(Arrivals, RunLoopWakeThreaded,
                         testing::Values(wakeBy::command, wakeBy::task, wakeBy::key,
                                         wakeBy::resume),
                         [](const testing::TestParamInfo<wakeBy>& info) {
                             return std::string(wakeByNames[int(info.param)]);
                         });

}  // namespace
