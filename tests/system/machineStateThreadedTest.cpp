// Machine states asked for from another thread while the run loop runs and a display thread
// draws frames: the run loop saves and restores between two batches and reports the outcome.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "harness/testUtil.h"
#include "system/machineState.h"
#include "system/mainApple.h"
#include "video/screen.h"

using namespace testutil;

namespace {

// The outcome of the request sent last; "" when none came within a generous limit.
std::string awaitOutcome(Apple2& a) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        std::string o = a.TakeStateOutcome();
        if (!o.empty()) return o;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return "";
}

void awaitPaused(Apple2& a, bool paused) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (a.IsPaused() != paused && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

TEST(MachineStateThreaded, RunLoopSavesAndRestoresBetweenBatches) {
    tempFolder dir;
    auto a = MainApple({"-mhz", "0"});
    ASSERT_TRUE(a);
    std::string file = (dir.path / "run.state").string();
    std::string damaged = dir.write("damaged.state", {'V', 'T', 'S', 'T', 'A', 'T', 'E', '\n'});

    std::atomic<bool> drawing{true};
    std::thread display([&] {
        while (drawing) Snapshot(*a);
    });
    std::thread machine([&] { a->Run(); });

    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    a->SendCommand(cmdTogglePause);
    awaitPaused(*a, true);
    a->RequestSaveState(file);
    std::string saved = awaitOutcome(*a);
    a->SendCommand(cmdTogglePause);
    awaitPaused(*a, false);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    a->SendCommand(cmdTogglePause);
    awaitPaused(*a, true);
    a->RequestLoadState(file);
    std::string restored = awaitOutcome(*a);
    a->RequestLoadState(damaged);
    std::string refused = awaitOutcome(*a);
    a->SendCommand(cmdStop);
    machine.join();
    drawing = false;
    display.join();
    std::string out = testing::internal::GetCapturedStdout();
    std::string err = testing::internal::GetCapturedStderr();

    EXPECT_EQ(saved, "State saved to " + file);
    EXPECT_EQ(restored, "State restored from " + file);
    EXPECT_EQ(refused, damaged + " is truncated");
    EXPECT_NE(out.find("State saved to " + file + "\n"), std::string::npos) << out;
    EXPECT_NE(out.find("State restored from " + file + "\n"), std::string::npos) << out;
    EXPECT_EQ(err, damaged + " is truncated\n");
    // Paused since the restore: the machine is the saved one.
    EXPECT_TRUE(EncodeMachineState(*a) == readFile(file));
}

}  // namespace
