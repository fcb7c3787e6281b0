// vantorrun's -wav: a boot sector (built with cc65) plays a tone on the Mockingboard and
// clicks the speaker; the file is a 48 kHz 16-bit stereo WAV of the run, the same bytes on
// every run, with the speaker on both sides and the first sound chip on the left.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "harness/testUtil.h"
#include "harness/toneSources.h"

namespace {

using testutil::readFile;
using testutil::tempFolder;

constexpr double cpuHz = 1022714.2857142857;

// The speaker toggles every 4 + 2 x 100 + 3 cycles: 2470.3 Hz. The tone of period $40 sounds
// at 998.7 Hz.
const std::string bootSource = "        .org $0800\n        .byte 1\n" +
                               testutil::mockingboardPorts + testutil::mockingboardSetPorts +
                               testutil::mockingboardToneWrites("speaker") +
                               testutil::speakerClickLoop + testutil::mockingboardToneData;

int shell(const tempFolder& dir, const std::string& command) {
    std::string line = "cd '" + dir.path.string() + "' && " + command;
    int s = std::system(line.c_str());
    return WIFEXITED(s) ? WEXITSTATUS(s) : -1;
}

int16_t sampleAt(const std::vector<uint8_t>& wav, size_t frame, int side) {
    const size_t at = 44 + 4 * frame + 2 * size_t(side);
    return int16_t(wav[at] | wav[at + 1] << 8);
}

uint32_t le32At(const std::vector<uint8_t>& b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 |
           uint32_t(b[at + 3]) << 24;
}

TEST(RunWav, RecordsSpeakerAndMockingboardTheSameOnEveryRun) {
    if (std::system("command -v cl65 > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "cc65 (cl65) is not installed";
    tempFolder dir;
    dir.write("boot.s", std::vector<uint8_t>(bootSource.begin(), bootSource.end()));
    ASSERT_EQ(shell(dir, "cl65 -t none -o boot.dsk boot.s && truncate -s 143360 boot.dsk"), 0);
    const std::string program = std::string(VANTOR_BINARY_DIR) + "/vantorrun/vantorrun";
    std::vector<std::vector<uint8_t>> runs;
    for (const char* out : {"one.wav", "two.wav"}) {
        const std::string command = "timeout 60 '" + program +
                                    "' -disk boot.dsk -discardWrites -mockingboardSlot 4 "
                                    "-thunderClockCardSlot -1 -step 'wait 2' -wav " +
                                    out + " > run.out 2> run.err";
        ASSERT_EQ(shell(dir, command), 0) << testutil::readFile(dir.file("run.err")).size();
        runs.push_back(readFile(dir.file(out)));
    }
    ASSERT_EQ(runs[0], runs[1]);
    const std::vector<uint8_t>& wav = runs[0];
    ASSERT_GT(wav.size(), 44u);
    EXPECT_EQ(std::string(wav.begin(), wav.begin() + 4), "RIFF");
    EXPECT_EQ(std::string(wav.begin() + 8, wav.begin() + 16), "WAVEfmt ");
    EXPECT_EQ(le32At(wav, 4), wav.size() - 8);
    EXPECT_EQ(le32At(wav, 24), 48000u);          // sample rate
    EXPECT_EQ(le32At(wav, 20), 1u | 2u << 16);   // PCM, two channels
    EXPECT_EQ(le32At(wav, 32), 4u | 16u << 16);  // 4 bytes a frame, 16 bits
    EXPECT_EQ(le32At(wav, 40), wav.size() - 44);
    const size_t frames = (wav.size() - 44) / 4;
    // Two seconds of emulated time, from power-on.
    EXPECT_NEAR(double(frames), 2 * 48000.0, 2);

    // The last second: the speaker alone on the right, the tone in the left less the right.
    int speaker = 0, tone = 0;
    for (size_t i = frames - 48000; i < frames; i++) {
        const int r0 = sampleAt(wav, i - 1, 1), r1 = sampleAt(wav, i, 1);
        const int d0 = sampleAt(wav, i - 1, 0) - r0, d1 = sampleAt(wav, i, 0) - r1;
        if (r0 < 0 && r1 >= 0) speaker++;
        if (d0 < 0 && d1 >= 0) tone++;
    }
    EXPECT_NEAR(speaker, cpuHz / (2 * (4 + 2 * 100 + 3)), 2);
    EXPECT_NEAR(tone, cpuHz / (16 * 0x40), 2);
}

TEST(RunWav, UnwritableFileFailsTheRun) {
    tempFolder dir;
    const std::string program = std::string(VANTOR_BINARY_DIR) + "/vantorrun/vantorrun";
    const std::string command = "timeout 60 '" + program +
                                "' -disk '' -step 'wait 0.1' -wav missing/out.wav > run.out "
                                "2> run.err";
    EXPECT_EQ(shell(dir, command), 1);
    const std::vector<uint8_t> err = readFile(dir.file("run.err"));
    EXPECT_NE(std::string(err.begin(), err.end()).find("vantorrun: cannot write missing/out.wav: "),
              std::string::npos);
}

}  // namespace
