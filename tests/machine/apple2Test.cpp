#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <thread>

#include "machine/apple2.h"
#include "machine/cardBase.h"
#include "machine/characterGenerator.h"
#include "machine/softSwitches2.h"
#include "machine/softSwitches2e.h"
#include "machine/traceProDOS.h"
#include "machineTestUtil.h"

using namespace machinetest;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

constexpr int64_t ms = 1'000'000;
// 64 us a cycle: each batch of the fixture's loop (22.4 ms) gains more than a sleep's worth
// on wall time, so every batch is regulated as a batch of its own.
constexpr double slowMhz = 0.015625;
constexpr int64_t slowCycleNs = 64'000;

class countingCard : public card {
  public:
    int flushes = 0;
    void assign(const cardSlot&) override {}
    void loadRom(std::vector<uint8_t>) override {}
    void flush() override { flushes++; }
};

// A machine whose ROM loops on "LDA $C0F0; JMP $D000". The read of $C0F0 is a hook: the
// first one of every batch of 100 instructions calls onBatch with the batch number. Time is
// simulated: it only moves when the run loop sleeps or a test moves it.
class RunLoop : public ::testing::Test {
  protected:
    Apple2 a;
    int64_t now = 1'000'000'000;
    struct sleepRecord {
        int batch;
        int64_t ns;
    };
    std::vector<sleepRecord> sleeps;
    int batch = 0;
    int hookReads = 0;
    std::function<void(int)> onBatch;
    std::function<void()> onSleep;
    uint64_t batchCycles = 0;
    uint64_t resetCycles = 0;

    static uint8_t hook(ioC0Page&, void* ctx, int) {
        auto* t = static_cast<RunLoop*>(ctx);
        if (t->hookReads++ % 50 == 0) {
            t->batch++;
            if (t->onBatch) t->onBatch(t->batch);
        }
        return 0;
    }

    void SetUp() override {
        auto rom = newBytes(0x3000);
        const uint8_t code[] = {0xAD, 0xF0, 0xC0, 0x4C, 0x00, 0xD0};
        std::copy(std::begin(code), std::end(code), rom->begin());
        (*rom)[0x2FFC] = 0x00;
        (*rom)[0x2FFD] = 0xD0;
        a.mmu->setPhysicalROM(0, newMemoryRangeROM(0xD000, rom, "Main ROM"));
        a.cpu = std::make_unique<State>(NewNMOS6502(a.mmu.get()));
        a.io->addSoftSwitchR(0xF0, softSwitchR{&hook, this, 0}, "HOOK");
        a.setup(true, 0, true, false);
        a.monotonicNs = [this] { return now; };
        a.sleepNs = [this](int64_t ns) {
            sleeps.push_back({batch, ns});
            now += ns;
            if (onSleep) onSleep();
        };
        const opcodeTable& t = *a.cpu->opcodes;
        batchCycles = uint64_t(50 * (t[0xAD].cycles + t[0x4C].cycles));
        State probe = NewNMOS6502(a.mmu.get());
        probe.Reset();
        resetCycles = probe.GetCycles();
    }

    void stopAtBatch(int n) {
        onBatch = [this, n](int b) {
            if (b == n) a.SendCommand(cmdStop);
        };
    }

    int pauseSleeps() const {
        int n = 0;
        for (auto& s : sleeps) n += s.ns == 200 * ms;
        return n;
    }
};

TEST_F(RunLoop, ExecutesBatchesOfOneHundredInstructions) {
    a.SendCommand(cmdStop);
    a.Run();
    EXPECT_EQ(batch, 1);
    EXPECT_EQ(hookReads, 50);
    EXPECT_EQ(a.cpu->GetCycles(), resetCycles + batchCycles);
    EXPECT_EQ(a.cpu->reg.getPC(), 0xD000);
    EXPECT_TRUE(sleeps.empty());  // full speed
}

TEST_F(RunLoop, CommandsApplyInOrderAndStopLeavesTheRest) {
    a.SendCommand(cmdToggleColor);
    a.SendCommand(cmdStop);
    a.SendCommand(cmdToggleColor);
    a.SendCommand(cmdToggleSpeedDisplay);
    a.Run();
    EXPECT_FALSE(a.isColor);
    EXPECT_FALSE(a.showSpeed);
    EXPECT_EQ(a.commandChannel->size(), 2u);
}

TEST_F(RunLoop, StopFlushesTheCards) {
    auto c1 = std::make_shared<countingCard>();
    auto c6 = std::make_shared<countingCard>();
    a.insertCard(c1, 1);
    a.insertCard(c6, 6);
    EXPECT_EQ(a.cards[6], c6);
    stopAtBatch(3);
    a.Run();
    EXPECT_EQ(c1->flushes, 1);
    EXPECT_EQ(c6->flushes, 1);
}

TEST_F(RunLoop, TwoPausesInOneDrainKeepRunning) {
    a.SendCommand(cmdTogglePause);
    a.SendCommand(cmdTogglePause);
    stopAtBatch(2);
    a.Run();
    EXPECT_EQ(batch, 2);
    EXPECT_FALSE(a.IsPaused());
    EXPECT_EQ(pauseSleeps(), 0);
}

TEST_F(RunLoop, PausedMachineRunsNothingButTakesCommands) {
    onBatch = [this](int b) {
        if (b == 1) a.SendCommand(cmdTogglePause);
        if (b == 3) a.SendCommand(cmdStop);
    };
    std::vector<uint64_t> cyclesWhilePaused;
    onSleep = [&] {
        cyclesWhilePaused.push_back(a.cpu->GetCycles());
        EXPECT_TRUE(a.IsPaused());
        if (cyclesWhilePaused.size() == 2) a.SendCommand(cmdToggleColor);
        if (cyclesWhilePaused.size() == 4) a.SendCommand(cmdTogglePause);
    };
    a.Run();
    EXPECT_EQ(pauseSleeps(), 4);
    for (uint64_t c : cyclesWhilePaused) EXPECT_EQ(c, resetCycles + batchCycles);
    EXPECT_FALSE(a.isColor);
    EXPECT_FALSE(a.IsPaused());
    EXPECT_EQ(batch, 3);
}

TEST_F(RunLoop, RegulationSleepsOffTheLead) {
    a.setup(true, slowMhz, true, false);
    ASSERT_EQ(a.cycleDurationNs, double(slowCycleNs));
    ASSERT_GT(int64_t(batchCycles) * slowCycleNs, minRegulationSleepNs);
    stopAtBatch(5);
    a.Run();
    ASSERT_EQ(sleeps.size(), 4u);
    EXPECT_EQ(sleeps[0].ns, int64_t(resetCycles + batchCycles) * slowCycleNs);
    for (size_t i = 1; i < sleeps.size(); i++) {
        EXPECT_EQ(sleeps[i].batch, int(i) + 1);
        EXPECT_EQ(sleeps[i].ns, int64_t(batchCycles) * slowCycleNs);
    }
}

TEST_F(RunLoop, EmulatedTimeIsTruncatedToNanoseconds) {
    a.setup(true, 0.015, true, false);  // 66666.67 ns per cycle
    stopAtBatch(2);
    a.Run();
    ASSERT_EQ(sleeps.size(), 1u);
    EXPECT_EQ(sleeps[0].ns, int64_t(double(resetCycles + batchCycles) * (1000.0 / 0.015)));
}

// At the nominal speed a batch gains far less than a sleep's worth: the clock is read and
// the lead slept off only about sixty times an emulated second, and emulated time stays
// within a sleep and a batch of wall time throughout.
TEST_F(RunLoop, NominalSpeedSleepsOnceASleepsWorth) {
    a.setup(true, 1.0227142857142857, true, false);
    int clockReads = 0;
    a.monotonicNs = [&] {
        clockReads++;
        return now;
    };
    const int64_t start = now;
    const int64_t batchNs = int64_t(double(batchCycles) * a.cycleDurationNs);
    int64_t worstLead = 0, worstLag = 0;
    onBatch = [&](int) {
        int64_t emulated = int64_t(double(a.cpu->GetCycles()) * a.cycleDurationNs);
        worstLead = std::max(worstLead, emulated - (now - start));
        worstLag = std::max(worstLag, (now - start) - emulated);
        if (a.cpu->GetCycles() >= 1'022'714) a.SendCommand(cmdStop);  // one emulated second
    };
    a.Run();
    EXPECT_LE(sleeps.size(), size_t(1'000 * ms / minRegulationSleepNs) + 1);
    EXPECT_GE(sleeps.size(), size_t(1'000 * ms / (minRegulationSleepNs + batchNs)) - 1);
    for (auto& s : sleeps) {
        EXPECT_GE(s.ns, minRegulationSleepNs);
        EXPECT_LT(s.ns, minRegulationSleepNs + batchNs);
    }
    EXPECT_LE(clockReads, int(sleeps.size()) + 2);
    EXPECT_LT(worstLead, minRegulationSleepNs + 2 * batchNs);
    EXPECT_EQ(worstLag, 0);  // the simulated host takes no time
}

TEST_F(RunLoop, SmallLagIsWorkedOffWithoutSleeping) {
    a.setup(true, slowMhz, true, false);
    onBatch = [this](int b) {
        if (b == 3) now += 50 * ms;  // the host stalls for 50 ms
        if (b == 200) a.SendCommand(cmdStop);
    };
    a.Run();
    const int64_t batchNs = int64_t(batchCycles) * slowCycleNs;
    // The lag after batch k is 50 ms - (k - 2) batches; the first batch that ends a sleep's
    // worth ahead of wall time sleeps only its lead.
    int firstSleepAfter = 3;
    while (int64_t(firstSleepAfter - 2) * batchNs - 50 * ms < minRegulationSleepNs)
        firstSleepAfter++;
    ASSERT_GE(sleeps.size(), 4u);
    EXPECT_EQ(sleeps[1].batch, 2);
    EXPECT_EQ(sleeps[2].batch, firstSleepAfter);
    EXPECT_EQ(sleeps[2].ns, int64_t(firstSleepAfter - 2) * batchNs - 50 * ms);
    EXPECT_EQ(sleeps[3].batch, firstSleepAfter + 1);
    EXPECT_EQ(sleeps[3].ns, batchNs);
}

struct jumpRow {
    const char* label;
    int64_t wallJump;     // wall time moves on
    uint64_t cyclesJump;  // emulated time moves on
};

class RunLoopResync : public RunLoop, public ::testing::WithParamInterface<jumpRow> {};

TEST_P(RunLoopResync, DifferencesBeyond100msMoveTheReference) {
    const jumpRow& row = GetParam();
    a.setup(true, slowMhz, true, false);
    onBatch = [this, &row](int b) {
        if (b == 3) {
            now += row.wallJump;
            a.cpu->cycles += row.cyclesJump;
        }
        if (b == 6) a.SendCommand(cmdStop);
    };
    a.Run();
    const int64_t batchNs = int64_t(batchCycles) * slowCycleNs;
    // No catch-up burst and no long sleep: batch 3 resynchronises, then the normal rhythm.
    ASSERT_EQ(sleeps.size(), 4u) << row.label;
    EXPECT_EQ(sleeps[1].batch, 2);
    EXPECT_EQ(sleeps[2].batch, 4);
    EXPECT_EQ(sleeps[2].ns, batchNs);
    EXPECT_EQ(sleeps[3].batch, 5);
    EXPECT_EQ(sleeps[3].ns, batchNs);
}

INSTANTIATE_TEST_SUITE_P(Jumps, RunLoopResync,
                         ::testing::Values(jumpRow{"host stall of 500 ms", 500 * ms, 0},
                                           // less the 22.4 ms batch: a lag of 100.6 ms
                                           jumpRow{"host stall of 123 ms", 123 * ms, 0},
                                           jumpRow{"emulated lead of 200 ms", 0, 3'125},
                                           jumpRow{"emulated lead of 1 s", 0, 15'625}));

TEST_F(RunLoop, ResumingFromALongPauseRunsNoBurst) {
    a.setup(true, slowMhz, true, false);
    a.cpu->cycles = 10'000'000;  // the machine has already run for ten emulated seconds
    onBatch = [this](int b) {
        if (b == 3) a.SendCommand(cmdTogglePause);
        if (b == 8) a.SendCommand(cmdStop);
    };
    onSleep = [this] {
        if (pauseSleeps() == 25 && a.IsPaused()) a.SendCommand(cmdTogglePause);  // 5 s
    };
    a.Run();
    const int64_t batchNs = int64_t(batchCycles) * slowCycleNs;
    std::vector<int> regulatedBatches;
    for (auto& s : sleeps) {
        if (s.ns == 200 * ms) continue;
        EXPECT_LE(s.ns, batchNs);
        regulatedBatches.push_back(s.batch);
    }
    // Batch 1 resynchronises (ten seconds ahead) and batch 2 sleeps its lead. The pause is
    // taken after batch 3 and the resume restarts the reference, which the regulation step
    // right after it moves at once: batches 4 to 7 then sleep only their own lead.
    EXPECT_EQ(regulatedBatches, (std::vector<int>{2, 4, 5, 6, 7}));
}

TEST_F(RunLoop, FastModeRequestsLiftTheLimit) {
    a.setup(true, slowMhz, true, false);
    onBatch = [this](int b) {
        if (b == 2) a.requestFastMode();
        if (b == 3) a.requestFastMode();
        if (b == 4) a.releaseFastMode();
        if (b == 5) a.releaseFastMode();
        if (b == 8) a.SendCommand(cmdStop);
    };
    a.Run();
    EXPECT_EQ(a.fastRequestsCounter, 0);
    const int64_t batchNs = int64_t(batchCycles) * slowCycleNs;
    ASSERT_EQ(sleeps.size(), 4u);
    EXPECT_EQ(sleeps[1].batch, 5);
    EXPECT_EQ(sleeps[1].ns, 4 * batchNs);  // the lead built up while fast, under 100 ms
    EXPECT_EQ(sleeps[2].batch, 6);
    EXPECT_EQ(sleeps[3].batch, 7);
}

TEST_F(RunLoop, FastModeRequestsIgnoredWithoutFastDisk) {
    a.setup(true, slowMhz, false, false);
    onBatch = [this](int b) {
        if (b == 2) a.requestFastMode();
        if (b == 5) a.SendCommand(cmdStop);
    };
    a.Run();
    EXPECT_EQ(a.fastRequestsCounter, 0);
    EXPECT_EQ(sleeps.size(), 4u);
    a.releaseFastMode();
    EXPECT_EQ(a.fastRequestsCounter, 0);
}

TEST_F(RunLoop, SpeedDisplay) {
    a.showSpeed = true;
    const int batches = 9000;
    onBatch = [this](int b) {
        now += 1000;  // 1 us of wall time per batch
        if (b == batches) a.SendCommand(cmdStop);
    };
    CaptureStdout();
    a.Run();
    std::string out = GetCapturedStdout();
    // The lines the threshold rule gives for this many batches.
    int expected = 0;
    uint64_t reference = 0;
    for (int k = 1; k < batches; k++) {
        uint64_t c = resetCycles + uint64_t(k) * batchCycles;
        if (c > reference + 1'000'000) {
            expected++;
            reference = c;
        }
    }
    // Every line is "Freq: %f Mhz": six decimals, nothing else printed.
    int lines = 0;
    size_t start = 0;
    while (start < out.size()) {
        size_t end = out.find('\n', start);
        ASSERT_NE(end, std::string::npos) << out;
        std::string text = out.substr(start, end - start);
        start = end + 1;
        lines++;
        ASSERT_TRUE(text.starts_with("Freq: ") && text.ends_with(" Mhz")) << text;
        std::string number = text.substr(6, text.size() - 10);
        size_t dot = number.find('.');
        ASSERT_NE(dot, std::string::npos) << text;
        EXPECT_EQ(number.size() - dot - 1, 6u) << text;
        double mhz = std::stod(number);
        EXPECT_NEAR(mhz, double(batchCycles), double(batchCycles) * 0.01);  // cycles per us
    }
    EXPECT_EQ(lines, expected);
    EXPECT_GE(expected, 2);
}

TEST_F(RunLoop, NoSpeedDisplayWhilePaused) {
    a.showSpeed = true;
    a.cpu->cycles = 5'000'000;  // well past the display threshold
    a.paused = true;
    onSleep = [this] {
        if (pauseSleeps() == 3) a.SendCommand(cmdStop);
    };
    CaptureStdout();
    a.Run();
    EXPECT_EQ(GetCapturedStdout(), "");
    EXPECT_EQ(batch, 0);
}

class Commands : public RunLoop {};

TEST_F(Commands, SpeedToggle) {
    struct {
        double mhz;
        double afterFirst;
        const char* firstLine;
        double afterSecond;
        const char* secondLine;
    } rows[] = {
        {2.0, 0, "Fast\n", slowCycleDurationNs, "Slow\n"},
        {1.0227142857142857, 0, "Fast\n", slowCycleDurationNs, "Slow\n"},
        {0, slowCycleDurationNs, "Slow\n", 0, "Fast\n"},
        {-3, slowCycleDurationNs, "Slow\n", 0, "Fast\n"},
    };
    for (auto& r : rows) {
        a.setup(true, r.mhz, true, false);
        EXPECT_EQ(a.cycleDurationNs, r.mhz > 0 ? 1000 / r.mhz : 0);
        CaptureStdout();
        a.executeCommand(cmdToggleSpeed);
        EXPECT_EQ(GetCapturedStdout(), r.firstLine);
        EXPECT_EQ(a.cycleDurationNs, r.afterFirst);
        CaptureStdout();
        a.executeCommand(cmdToggleSpeed);
        EXPECT_EQ(GetCapturedStdout(), r.secondLine);
        EXPECT_EQ(a.cycleDurationNs, r.afterSecond);
    }
}

TEST_F(Commands, Toggles) {
    a.setup(false, 1, true, false);
    EXPECT_FALSE(a.isColor);
    a.executeCommand(cmdToggleColor);
    EXPECT_TRUE(a.isColor);
    a.executeCommand(cmdToggleSpeedDisplay);
    EXPECT_TRUE(a.showSpeed);
    a.executeCommand(cmdToggleSpeedDisplay);
    EXPECT_FALSE(a.showSpeed);
    EXPECT_FALSE(a.cpu->GetTrace());
    a.executeCommand(cmdToggleCpuTrace);
    EXPECT_TRUE(a.cpu->GetTrace());
    a.executeCommand(cmdToggleCpuTrace);
    EXPECT_FALSE(a.cpu->GetTrace());
}

TEST_F(Commands, UnknownCodesAreIgnored) {
    a.setup(true, 1, true, false);
    a.cpu->reg.setA(0x42);
    CaptureStdout();
    for (int code : {0, 10, -1, 100, int(cmdStop), int(cmdTogglePause)}) a.executeCommand(code);
    EXPECT_EQ(GetCapturedStdout(), "");
    EXPECT_TRUE(a.isColor);
    EXPECT_FALSE(a.IsPaused());
    EXPECT_EQ(a.cycleDurationNs, 1000);
    EXPECT_EQ(a.cpu->reg.getA(), 0x42);
}

TEST_F(Commands, ResetChangesOnlyPCAndCycles) {
    a.cpu->reg.setA(1);
    a.cpu->reg.setX(2);
    a.cpu->reg.setY(3);
    a.cpu->reg.setSP(0x44);
    a.cpu->reg.setP(0xE5);
    a.cpu->reg.setPC(0x1234);
    a.cpu->cycles = 1000;
    a.mmu->Poke(0x0300, 0x77);
    a.io->softSwitchesData[ioFlagHiRes] = ssOn;
    a.mmu->lcActiveRead = true;
    a.executeCommand(cmdReset);
    EXPECT_EQ(a.cpu->reg.getPC(), 0xD000);
    EXPECT_EQ(a.cpu->GetCycles(), 1000 + resetCycles);
    EXPECT_EQ(a.cpu->reg.getA(), 1);
    EXPECT_EQ(a.cpu->reg.getX(), 2);
    EXPECT_EQ(a.cpu->reg.getY(), 3);
    EXPECT_EQ(a.cpu->reg.getSP(), 0x44);
    EXPECT_EQ(a.cpu->reg.getP(), 0xE5);
    EXPECT_EQ(a.mmu->Peek(0x0300), 0x77);
    EXPECT_EQ(a.io->softSwitchesData[ioFlagHiRes], ssOn);
    EXPECT_TRUE(a.mmu->lcActiveRead);
}

TEST_F(Commands, NextCharGenPage) {
    a.cg = std::make_unique<CharacterGenerator>();
    a.cg->data.resize(3 * 2048);
    CaptureStdout();
    a.executeCommand(cmdNextCharGenPage);
    a.executeCommand(cmdNextCharGenPage);
    a.executeCommand(cmdNextCharGenPage);
    EXPECT_EQ(GetCapturedStdout(), "Chargen page 1\nChargen page 2\nChargen page 0\n");
}

TEST(DumpDebugInfo, ShowsMainPageZeroEvenWithAltZP) {
    Apple2 a;
    giveClock(a);
    a.mmu->initExtendedRAM(1);
    addApple2SoftSwitches(*a.io);
    addApple2ESoftSwitches(*a.io);
    const uint8_t mainBytes[] = {0xF0, 0xFD, 0x1B, 0x05};
    for (int i = 0; i < 4; i++) a.mmu->Poke(uint16_t(0x36 + i), mainBytes[i]);
    a.mmu->Poke(0xC009, 0);  // ALTZP
    for (int i = 0; i < 4; i++) a.mmu->Poke(uint16_t(0x36 + i), 0xAA);
    ASSERT_EQ(a.mmu->Peek(0x36), 0xAA);
    CaptureStdout();
    a.executeCommand(cmdDumpDebugInfo);
    EXPECT_EQ(GetCapturedStdout(),
              "Page zero values:\n"
              "  CSWL(0x36): 0xf0\n"
              "  CSWH(0x37): 0xfd\n"
              "  KSWL(0x38): 0x1b\n"
              "  KSWH(0x39): 0x05\n");
}

TEST(Apple2Machine, CreationAndSetup) {
    Apple2 a;
    EXPECT_EQ(a.Name, "Pending");
    ASSERT_TRUE(a.mmu);
    ASSERT_TRUE(a.io);
    EXPECT_EQ(a.mmu->apple2, &a);
    EXPECT_EQ(a.io->apple2, &a);
    EXPECT_FALSE(a.cpu);
    EXPECT_FALSE(a.IsPaused());
    a.setup(false, 2.0, true, true);
    EXPECT_EQ(a.cycleDurationNs, 500.0);
    EXPECT_FALSE(a.isColor);
    EXPECT_TRUE(a.fastMode);
    EXPECT_TRUE(a.traceMLI);
    a.executionTrace();
    a.setProfiling(true);
    EXPECT_TRUE(a.IsProfiling());
    fakeSpeaker spk;
    fakeJoysticks joy;
    a.SetSpeakerProvider(&spk);
    a.SetJoysticksProvider(&joy);
    EXPECT_EQ(&a.keyboard(), &a.io->keys);
    EXPECT_EQ(a.io->speaker, &spk);
    EXPECT_EQ(a.io->joysticks, &joy);
    Apple2 b;
    b.setup(true, 1, false, false);
    EXPECT_FALSE(b.traceMLI);
    b.requestFastMode();
    EXPECT_EQ(b.fastRequestsCounter, 0);
}

TEST(Apple2Machine, CardSlotsAreChecked) {
    Apple2 a;
    auto c = std::make_shared<countingCard>();
    a.insertCard(c, 0);
    a.insertCard(c, 7);
    EXPECT_EQ(a.cards[0], c);
    EXPECT_EQ(a.cards[7], c);
    EXPECT_ANY_THROW(a.insertCard(c, 8));
    EXPECT_ANY_THROW(a.insertCard(c, -1));
    a.flushCards();
    EXPECT_EQ(c->flushes, 2);  // once per slot it occupies
}

// Run on its own thread, driven from the test's thread as a front end would.
class RunLoopThreaded : public RunLoop {
  protected:
    void SetUp() override {
        RunLoop::SetUp();
        a.monotonicNs = [] {
            return std::chrono::duration_cast<std::chrono::nanoseconds>(
                       std::chrono::steady_clock::now().time_since_epoch())
                .count();
        };
        a.sleepNs = [](int64_t) { std::this_thread::yield(); };
    }

    template <typename F>
    static bool waitFor(F condition) {
        // Polls until the emulation thread has applied the command; the bound only keeps a
        // broken loop from hanging the suite.
        for (int i = 0; i < 20'000; i++) {
            if (condition()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return condition();
    }
};

TEST_F(RunLoopThreaded, FrontEndDrivesTheMachine) {
    auto c = std::make_shared<countingCard>();
    a.insertCard(c, 6);
    std::thread emulation([this] { a.Run(); });
    a.SendCommand(cmdToggleColor);
    EXPECT_TRUE(waitFor([this] { return !a.isColor; }));
    a.SendCommand(cmdTogglePause);
    EXPECT_TRUE(waitFor([this] { return a.IsPaused(); }));
    a.SendCommand(cmdToggleColor);
    EXPECT_TRUE(waitFor([this] { return bool(a.isColor); }));
    a.SendCommand(cmdTogglePause);
    EXPECT_TRUE(waitFor([this] { return !a.IsPaused(); }));
    a.SendCommand(cmdStop);
    emulation.join();
    EXPECT_EQ(c->flushes, 1);
    EXPECT_GT(batch, 0);
}

TEST_F(RunLoopThreaded, SenderWaitsWhileTheQueueIsFull) {
    for (int i = 0; i < 100; i++) a.SendCommand(cmdToggleColor);
    ASSERT_EQ(a.commandChannel->size(), 100u);
    std::thread sender([this] { a.SendCommand(cmdStop); });
    std::thread emulation([this] { a.Run(); });
    sender.join();
    emulation.join();
    EXPECT_TRUE(a.isColor);  // an even number of toggles
    EXPECT_EQ(a.commandChannel->size(), 0u);
}

}  // namespace
