// The window's recorder with the window's sound feed, on three threads as in the window: the
// machine (here the test's own thread) with a Mockingboard playing a tone, a thread offering
// pictures as the window's loop does, and the recorder's encoder. The file, read back with
// FFmpeg, holds a frame every 17030 cycles, the samples of that time, the card's tone in its
// left channel and the pictures offered.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "cards/cardMockingboard.h"
#include "harness/machineHarness.h"
#include "harness/mediaDecode.h"
#include "harness/testUtil.h"
#include "harness/toneSources.h"
#include "machine/apple2.h"
#include "recorder/liveRecorder.h"
#include "system/mainApple.h"
#include "vantorsdl/sdlRecord.h"
#include "vantorsdl/sdlSpeaker.h"

namespace {

constexpr double cpuHz = 7159000.0 / 7;

// Finds nothing and resets the first chip through PB2, then plays a tone of period $40
// (998.7 Hz) on channel A of the first chip (the left side), writing each register by
// latching its number and writing its value through port A.
const std::string toneProgram = "        .org $6000\n" + testutil::mockingboardPorts +
                                testutil::mockingboardSetPorts + testutil::mockingboardResetChip +
                                testutil::mockingboardToneWrites("done") + "done:   jmp done\n" +
                                testutil::mockingboardToneData;

TEST(RecordingThreaded, TakesTheFramesAndTheMockingboardInStep) {
    if (!testutil::haveCc65()) GTEST_SKIP() << "cc65 (cl65) is not installed";
    const std::vector<uint8_t> program = testutil::assembleCc65(toneProgram.c_str());
    ASSERT_FALSE(program.empty()) << "cl65 could not build the program";
    std::unique_ptr<Apple2> a =
        MainApple({"-disk2Slot", "-1", "-memoryExpSlot", "-1", "-fastChipSlot", "-1",
                   "-thunderClockCardSlot", "-1", "-mockingboardSlot", "4"});
    testutil::powerOn(*a);
    std::vector<uint8_t>& ram = *a->mmu->physicalMainRAM->data;
    std::copy(program.begin(), program.end(), ram.begin() + 0x6000);
    a->cpu->reg.setPC(0x6000);

    // No audio device takes the card's ring: it fills, and the recording still has it all.
    sdlSpeaker speaker;
    speaker.useMockingboard(*a);
    a->SetSpeakerProvider(&speaker);
    testutil::tempFolder dir;
    const std::string file = dir.file("run.mkv");
    liveRecorder rec(file, recordFormat::mkv);
    rec.begin(*a, &speaker, speaker.cardFeed.get());
    speaker.cardFeed->recording = &rec;

    std::atomic<bool> stop{false};
    std::thread window([&] {
        frameImage picture(560, 384);
        for (int k = 0; !stop.load(); k++) {
            for (int y = 0; y < 384; y++)
                for (int x = 0; x < 560; x++)
                    picture.set(x, y, (x / 40 + k) % 2 ? colorWhite : colorBlack);
            rec.offer(picture);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    // Two seconds of emulated time, a frame at a time, never far ahead of the encoder.
    const uint64_t start = a->cpu->GetCycles();
    for (uint64_t end = start; end < start + uint64_t(2 * cpuHz);) {
        while (rec.framesTaken() > rec.framesWritten() + liveRecorder::slotCount / 2)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        end += liveRecorder::cyclesPerFrame;
        testutil::runUntil(*a, end, [] { return false; });
    }
    speaker.cardFeed->recording = nullptr;
    rec.end(*a);
    stop = true;
    window.join();
    while (!rec.finished()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(rec.outcome(), "");
    EXPECT_EQ(rec.framesDropped(), 0u);
    const uint64_t taken = rec.framesTaken();
    EXPECT_NEAR(double(taken), 2 * cpuHz / 17030, 2);
    EXPECT_EQ(rec.framesWritten(), taken);

    const testutil::decoded d = testutil::decodeFile(file);
    ASSERT_EQ(d.error, "");
    EXPECT_EQ(d.frames, int(taken));
    EXPECT_GT(d.brightBytes, 100000);
    // The samples of the frames' time: 48000 a second.
    EXPECT_NEAR(double(d.left.size()), double(taken - 1) * 17030 * 48000 / cpuHz, 2);
    ASSERT_GT(d.left.size(), 72000u);
    EXPECT_NEAR(testutil::risingCrossings(d.left, 24000, 72000), cpuHz / (16 * 0x40), 2);
    a->SetSpeakerProvider(nullptr);
}

// Recording names: the local time, never a file found there.
TEST(RecordingName, TakesTheFirstFreeNumber) {
    const std::string name = recordingFileName(0, recordFormat::webm);
    EXPECT_EQ(name.size(), std::string("vantor-YYYYMMDD-HHMMSS.webm").size()) << name;
    EXPECT_EQ(name.rfind("vantor-19", 0), 0u) << name;
    testutil::tempFolder dir;
    testutil::writeFile(dir.file("rec.mkv"), std::vector<uint8_t>{'m', 'i', 'n', 'e'});
    testutil::writeFile(dir.file("rec-2.mkv"), std::vector<uint8_t>{});
    std::string error;
    EXPECT_EQ(claimFreeName(dir.file("rec.mkv"), error), dir.file("rec-3.mkv")) << error;
    EXPECT_TRUE(std::filesystem::exists(dir.file("rec-3.mkv")));
    EXPECT_EQ(claimFreeName(dir.file("rec.mkv"), error), dir.file("rec-4.mkv")) << error;
    EXPECT_EQ(testutil::readFile(dir.file("rec.mkv")), (std::vector<uint8_t>{'m', 'i', 'n', 'e'}));
    EXPECT_EQ(claimFreeName(dir.file("none/rec.mkv"), error), "");
    EXPECT_NE(error.find("cannot create " + dir.file("none/rec.mkv") + ": "), std::string::npos)
        << error;
}

}  // namespace
