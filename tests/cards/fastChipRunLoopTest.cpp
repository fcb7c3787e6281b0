// The FASTChip's fast mode as the run loop sees it, with a simulated clock that moves only
// when the loop sleeps: at 1.0227 MHz the machine sleeps to keep time; accelerated, it runs
// with no sleep at all; slowed down again, it keeps time again.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "cards/cardFastChip.h"
#include "machine/apple2.h"
#include "machine/timedEvents.h"
#include "system/mainApple.h"

namespace {

// Calls `onPhase` on the emulation thread each time the cycle count passes another
// `cyclesPerPhase`: the timed event drives the test from inside the run loop.
class phaseClock : public timedEventSource {
  public:
    explicit phaseClock(uint64_t cyclesPerPhase) : cyclesPerPhase(cyclesPerPhase) {}
    std::function<void(int)> onPhase;
    uint64_t nextEvent(uint64_t) override { return due; }
    void runEvent(uint64_t now) override {
        while (now >= due) {
            due += cyclesPerPhase;
            onPhase(++phases);
        }
    }

  private:
    uint64_t cyclesPerPhase;
    uint64_t due = cyclesPerPhase;
    int phases = 0;
};

struct phase {
    uint64_t cycles = 0;
    int64_t simulatedNs = 0;
};

TEST(FastChipRunLoop, AcceleratedRunsWithoutSleepingThenKeepsTimeAgain) {
    auto a = MainApple({"-disk2Slot", "-1", "-memoryExpSlot", "-1", "-vidHDSlot", "-1",
                        "-thunderClockCardSlot", "-1", "-fastChipSlot", "3"});
    ASSERT_TRUE(a);
    int64_t now = 0;
    a->monotonicNs = [&] { return now; };
    a->sleepNs = [&](int64_t ns) { now += ns; };

    // Phases long enough that a sleep's worth of lead is a small part of them: about as long
    // as 60,000 polls of the keyboard at the prompt.
    constexpr uint64_t cyclesPerPhase = 740000;
    std::vector<phase> marks;
    phaseClock clock(cyclesPerPhase);
    clock.onPhase = [&](int n) {
        marks.push_back({a->cpu->GetCycles(), now});
        auto poke = [&](uint8_t reg, uint8_t v) { a->mmu->Poke(uint16_t(0xC000 + reg), v); };
        switch (n) {
            case 1:  // unlock, enable, speed 40
                for (int i = 0; i < 4; i++) poke(0x6A, 0x6A);
                poke(0x6B, 0);
                poke(0x6D, 40);
                break;
            case 2:  // back to the normal speed
                poke(0x6D, 9);
                break;
            default:
                a->SendCommand(cmdStop);
        }
    };
    a->events.add(&clock);
    a->Run();
    a->events.remove(&clock);
    ASSERT_EQ(marks.size(), 3u);

    auto rate = [&](int i) {  // emulated cycles per simulated second, -1 when no time passed
        uint64_t cycles = marks[size_t(i)].cycles - (i == 0 ? 0 : marks[size_t(i - 1)].cycles);
        int64_t ns = marks[size_t(i)].simulatedNs - (i == 0 ? 0 : marks[size_t(i - 1)].simulatedNs);
        return ns <= 0 ? -1.0 : double(cycles) * 1e9 / double(ns);
    };
    // Regulated: about 1.0227 million cycles a simulated second.
    EXPECT_NEAR(rate(0), 1.0227e6, 0.05e6);
    // Accelerated: cycles ran and the loop never slept.
    EXPECT_GT(marks[1].cycles, marks[0].cycles);
    EXPECT_EQ(rate(1), -1.0);
    EXPECT_EQ(a->fastRequestsCounter, 0);
    // Regulated again.
    EXPECT_NEAR(rate(2), 1.0227e6, 0.05e6);
}

}  // namespace
