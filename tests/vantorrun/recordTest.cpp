// vantorrun's -record: a boot sector (built with cc65) clicks the speaker at a known rate;
// the file, read back with FFmpeg, holds a 560x384 picture at the machine's 60 Hz and the
// 48 kHz sound of the clicks, the same on every run, in each of the three containers.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "harness/mediaDecode.h"
#include "harness/testUtil.h"
#include "harness/toneSources.h"

namespace {

using testutil::decoded;
using testutil::decodeFile;
using testutil::readFile;
using testutil::risingCrossings;
using testutil::tempFolder;

constexpr double cpuHz = 7159000.0 / 7;

// The speaker toggles every 4 + 2 x 100 + 3 cycles: 2470.3 Hz.
const std::string& bootSource = testutil::speakerToneBootSector;

std::string readText(const std::string& file) {
    const std::vector<uint8_t> bytes = readFile(file);
    return std::string(bytes.begin(), bytes.end());
}

int shell(const tempFolder& dir, const std::string& command) {
    std::string line = "cd '" + dir.path.string() + "' && " + command;
    int s = std::system(line.c_str());
    return WIFEXITED(s) ? WEXITSTATUS(s) : -1;
}

struct recordCase {
    const char* name;
    const char* file;
    const char* option;  // -recordFormat's value, or none
    const char* videoCodec;
    const char* audioCodec;
    int sampleSlack;  // samples the encoder may add or take at the ends (a lossy codec's)
};

class RunRecord : public testing::TestWithParam<recordCase> {};

// Each container with its codecs: the file's extension chooses it, -recordFormat before it.
TEST_P(RunRecord, RecordsThePictureAndTheClicksTheSameOnEveryRun) {
    const recordCase& c = GetParam();
    if (std::system("command -v cl65 > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "cc65 (cl65) is not installed";
    tempFolder dir;
    dir.write("boot.s", std::vector<uint8_t>(bootSource.begin(), bootSource.end()));
    ASSERT_EQ(shell(dir, "cl65 -t none -o boot.dsk boot.s && truncate -s 143360 boot.dsk"), 0);
    const std::string program = std::string(VANTOR_BINARY_DIR) + "/vantorrun/vantorrun";
    const std::string format = *c.option ? std::string(" -recordFormat ") + c.option : "";
    std::vector<std::vector<uint8_t>> runs;
    for (const char* folder : {"one", "two"}) {
        const std::string command = "mkdir " + std::string(folder) + " && timeout 60 '" + program +
                                    "' -disk boot.dsk -discardWrites -thunderClockCardSlot -1 "
                                    "-step 'wait 2' -record " +
                                    folder + "/" + c.file + format + " > run.out 2> run.err";
        ASSERT_EQ(shell(dir, command), 0) << readText(dir.file("run.err"));
        runs.push_back(readFile(dir.file(std::string(folder) + "/" + c.file)));
    }
    ASSERT_FALSE(runs[0].empty());
    EXPECT_EQ(runs[0], runs[1]);

    const decoded d = decodeFile(dir.file(std::string("one/") + c.file));
    ASSERT_EQ(d.error, "");
    EXPECT_EQ(d.videoCodec, c.videoCodec);
    EXPECT_EQ(d.audioCodec, c.audioCodec);
    EXPECT_EQ(d.width, 560);
    EXPECT_EQ(d.height, 384);
    // Two seconds of emulated time: a frame every 17030 cycles.
    EXPECT_NEAR(d.frames, 2 * cpuHz / 17030, 1);
    EXPECT_EQ(d.sampleRate, 48000);
    EXPECT_EQ(d.channels, 2);
    ASSERT_NEAR(double(d.left.size()), 2 * 48000.0, 2 + c.sampleSlack);
    // The last second: one rising crossing a period of the clicks.
    const size_t end = std::min<size_t>(d.left.size(), 2 * 48000);
    EXPECT_NEAR(risingCrossings(d.left, end - 48000, end), cpuHz / (2 * (4 + 2 * 100 + 3)), 2);
}

INSTANTIATE_TEST_SUITE_P(
    Formats, RunRecord,
    testing::Values(recordCase{"Matroska", "run.mkv", "", "ffv1", "flac", 0},
                    recordCase{"MP4", "run.mp4", "", "h264", "flac", 0},
                    recordCase{"WebM", "run.webm", "", "vp9", "opus", 1024},
                    recordCase{"OtherExtensionIsMatroska", "run.out", "", "ffv1", "flac", 0},
                    recordCase{"OptionBeforeExtension", "run.mkv", "webm", "vp9", "opus", 1024}),
    [](const testing::TestParamInfo<recordCase>& info) { return std::string(info.param.name); });

TEST(RunRecordFormat, AnUnknownFormatIsAStartupError) {
    tempFolder dir;
    const std::string program = std::string(VANTOR_BINARY_DIR) + "/vantorrun/vantorrun";
    const std::string command = "timeout 60 '" + program +
                                "' -disk '' -step 'wait 1' -record run.avi -recordFormat avi "
                                "> run.out 2> run.err";
    EXPECT_EQ(shell(dir, command), 1);
    EXPECT_EQ(readText(dir.file("run.err")),
              "-recordFormat must be mkv, mp4 or webm, not \"avi\"\n");
    EXPECT_FALSE(std::filesystem::exists(dir.file("run.avi")));
}

TEST(RunRecordFormat, AFullDiskFailsTheRun) {
    tempFolder dir;
    const std::string program = std::string(VANTOR_BINARY_DIR) + "/vantorrun/vantorrun";
    const std::string command = "timeout 60 '" + program +
                                "' -disk '' -step 'wait 1' -record /dev/full > run.out "
                                "2> run.err";
    EXPECT_EQ(shell(dir, command), 1);
    const std::vector<uint8_t> err = readFile(dir.file("run.err"));
    EXPECT_NE(std::string(err.begin(), err.end()).find("/dev/full: "), std::string::npos)
        << std::string(err.begin(), err.end());
}

// A file cut short by a full disk (a size limit here) plays up to where it was cut, in every
// container: the run fails, naming the file.
TEST(RunRecordFormat, AFileCutShortPlays) {
    const std::string program = std::string(VANTOR_BINARY_DIR) + "/vantorrun/vantorrun";
    struct {
        const char* file;
        int kilobytes;  // the limit, well under what the run writes
    } cases[] = {{"cut.mkv", 100}, {"cut.mp4", 100}, {"cut.webm", 40}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        tempFolder dir;
        const std::string command =
            "ulimit -f " + std::to_string(c.kilobytes) + " && timeout 120 '" + program +
            "' -disk '' -step 'wait 8' -record " + c.file + " > run.out 2> run.err";
        EXPECT_EQ(shell(dir, command), 1);
        EXPECT_NE(readText(dir.file("run.err")).find(std::string("cannot write ") + c.file),
                  std::string::npos)
            << readText(dir.file("run.err"));
        const decoded d = decodeFile(dir.file(c.file));
        EXPECT_EQ(d.error, "");
        EXPECT_GT(d.frames, 10);
    }
}

// A FIFO would hold the open until a reader comes, perhaps forever: it is refused.
TEST(RunRecordFormat, AFifoIsRefused) {
    tempFolder dir;
    const std::string program = std::string(VANTOR_BINARY_DIR) + "/vantorrun/vantorrun";
    const std::string command = "mkfifo pipe.mkv && timeout 30 '" + program +
                                "' -disk '' -step 'wait 1' -record pipe.mkv > run.out 2> run.err";
    EXPECT_EQ(shell(dir, command), 1);
    EXPECT_EQ(readText(dir.file("run.err")),
              "vantorrun: Cannot record to pipe.mkv: not a regular file\n");
}

}  // namespace
