// The window thread takes frames while the emulation thread runs the demonstration disk and
// writes the screen memory and the display switches, with no lock. Runs under
// ThreadSanitizer too.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>

#include "tests/common/machineHarness.h"
#include "tests/common/testUtil.h"
#include "tests/video/videoTestUtil.h"
#include "video/screen.h"

namespace {

TEST(VideoThreaded, FramesWhileTheMachineRuns) {
    auto a = videotest::machine("2enh", {"-disk2Slot", "6", "-mhz", "0"});
    testutil::scriptedKeyboard keys;
    keys.type("4");  // the hi-res picture, drawn while the frames are taken
    a->SetKeyboardProvider(&keys);
    std::thread emulation([&] { a->Run(); });

    std::set<std::string> names;
    for (int i = 0; i < 150; i++) {
        frameImage frame = a->Snapshot();
        ASSERT_FALSE(frame.empty());
        ASSERT_EQ(frame.height, 768);
        names.insert(a->VideoModeName());
        if (i % 25 == 0) {
            frameImage parts = a->SnapshotParts();
            ASSERT_EQ(parts.height, 384);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    a->SendCommand(cmdStop);
    emulation.join();
    EXPECT_FALSE(names.empty());
}

}  // namespace
