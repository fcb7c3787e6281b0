// The window thread takes frames while the emulation thread runs the demonstration disk and
// writes the screen memory and the display switches, with no lock. Runs under
// ThreadSanitizer too.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "harness/machineHarness.h"
#include "harness/testUtil.h"
#include "tests/video/videoTestUtil.h"
#include "video/screen.h"

namespace {

TEST(VideoThreaded, FramesWhileTheMachineRuns) {
    auto a = videotest::machine("2enh", {"-disk2Slot", "6", "-mhz", "0"});
    testutil::scriptedKeyboard keys;
    keys.attach(*a);
    keys.type("4");  // the hi-res picture, drawn while the frames are taken
    std::thread emulation([&] { a->Run(); });

    std::set<std::string> names;
    for (int i = 0; i < 150; i++) {
        frameImage frame = Snapshot(*a);
        ASSERT_FALSE(frame.empty());
        ASSERT_EQ(frame.height, 768);
        names.insert(VideoModeName(*a));
        if (i % 25 == 0) {
            frameImage parts = SnapshotParts(*a);
            ASSERT_EQ(parts.height, 384);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    a->SendCommand(cmdStop);
    emulation.join();
    EXPECT_FALSE(names.empty());
}

// A program that flips 80STORE, PAGE2 and TEXT as fast as it can: the display thread reads
// those switches for every frame.
TEST(VideoThreaded, FramesWhileTheDisplaySwitchesFlip) {
    auto a = videotest::machine("2enh", {"-mhz", "0"});
    std::vector<uint8_t>& ram = *a->mmu->physicalMainRAM->data;
    const uint8_t program[] = {
        0x8D, 0x01, 0xC0,  // $0300 STA $C001  80STORE on
        0xAD, 0x55, 0xC0,  //       LDA $C055  PAGE2 on
        0xAD, 0x50, 0xC0,  //       LDA $C050  TEXT off
        0x8D, 0x00, 0xC0,  //       STA $C000  80STORE off
        0xAD, 0x54, 0xC0,  //       LDA $C054  PAGE2 off
        0xAD, 0x51, 0xC0,  //       LDA $C051  TEXT on
        0x4C, 0x00, 0x03,  //       JMP $0300
    };
    std::copy(std::begin(program), std::end(program), ram.begin() + 0x300);
    // The monitor's reset goes through the soft-entry vector when the power-up byte matches.
    ram[0x3F2] = 0x00;
    ram[0x3F3] = 0x03;
    ram[0x3F4] = 0x03 ^ 0xA5;
    std::thread emulation([&] { a->Run(); });

    std::set<std::string> names;
    for (int i = 0; i < 60; i++) {
        frameImage frame = Snapshot(*a);
        ASSERT_FALSE(frame.empty());
        names.insert(VideoModeName(*a));
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    a->SendCommand(cmdStop);
    emulation.join();
    EXPECT_GT(names.size(), 1u);
}

}  // namespace
