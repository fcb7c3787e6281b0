// vantorrun's -record: a boot sector (built with cc65) clicks the speaker at a known rate;
// the file, read back with FFmpeg, holds a 560x384 picture at the machine's 60 Hz and the
// 48 kHz sound of the clicks, the same on every run.
#include <gtest/gtest.h>
#include <sys/wait.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <cstdlib>
#include <string>
#include <vector>

#include "harness/testUtil.h"

namespace {

using testutil::readFile;
using testutil::tempFolder;

constexpr double cpuHz = 7159000.0 / 7;

// The speaker toggles every 4 + 2 x 100 + 3 cycles: 2470.3 Hz.
const char* const bootSource = R"(
        .org $0800
        .byte 1
speaker:
        lda $C030
        .repeat 100
        nop
        .endrep
        jmp speaker
)";

int shell(const tempFolder& dir, const std::string& command) {
    std::string line = "cd '" + dir.path.string() + "' && " + command;
    int s = std::system(line.c_str());
    return WIFEXITED(s) ? WEXITSTATUS(s) : -1;
}

struct decoded {
    int width = 0, height = 0, sampleRate = 0, channels = 0;
    int frames = 0;
    std::vector<int16_t> left;  // the first channel's samples
    std::string error;
};

// Decodes every frame of the file's video and audio streams.
decoded decodeFile(const std::string& file) {
    decoded d;
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, file.c_str(), nullptr, nullptr) < 0) {
        d.error = "cannot open " + file;
        return d;
    }
    avformat_find_stream_info(format, nullptr);
    const int v = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    const int s = av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    AVCodecContext* codecs[2] = {nullptr, nullptr};
    const int streams[2] = {v, s};
    for (int i = 0; i < 2; i++) {
        if (streams[i] < 0) continue;
        const AVCodecParameters* p = format->streams[streams[i]]->codecpar;
        codecs[i] = avcodec_alloc_context3(avcodec_find_decoder(p->codec_id));
        avcodec_parameters_to_context(codecs[i], p);
        avcodec_open2(codecs[i], nullptr, nullptr);
    }
    if (v < 0 || s < 0) d.error = "a stream is missing";
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    auto drain = [&](int i) {
        while (avcodec_receive_frame(codecs[i], frame) >= 0) {
            if (i == 0) {
                d.frames++;
                d.width = frame->width;
                d.height = frame->height;
            } else {
                d.sampleRate = frame->sample_rate;
                d.channels = frame->ch_layout.nb_channels;
                const bool planar = av_sample_fmt_is_planar(AVSampleFormat(frame->format));
                const int step = planar ? 1 : d.channels;
                const auto* data = reinterpret_cast<const int16_t*>(frame->data[0]);
                if (av_get_bytes_per_sample(AVSampleFormat(frame->format)) != 2) {
                    d.error = "the samples are not 16-bit";
                    continue;
                }
                for (int n = 0; n < frame->nb_samples; n++) d.left.push_back(data[n * step]);
            }
        }
    };
    while (d.error.empty() && av_read_frame(format, packet) >= 0) {
        for (int i = 0; i < 2; i++) {
            if (packet->stream_index == streams[i]) {
                avcodec_send_packet(codecs[i], packet);
                drain(i);
            }
        }
        av_packet_unref(packet);
    }
    for (int i = 0; i < 2; i++) {
        if (!codecs[i]) continue;
        avcodec_send_packet(codecs[i], nullptr);
        drain(i);
        avcodec_free_context(&codecs[i]);
    }
    av_frame_free(&frame);
    av_packet_free(&packet);
    avformat_close_input(&format);
    return d;
}

TEST(RunRecord, RecordsThePictureAndTheClicksTheSameOnEveryRun) {
    if (std::system("command -v cl65 > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "cc65 (cl65) is not installed";
    tempFolder dir;
    dir.write("boot.s",
              std::vector<uint8_t>(bootSource, bootSource + std::string(bootSource).size()));
    ASSERT_EQ(shell(dir, "cl65 -t none -o boot.dsk boot.s && truncate -s 143360 boot.dsk"), 0);
    const std::string program = std::string(VANTOR_BINARY_DIR) + "/vantorrun/vantorrun";
    std::vector<std::vector<uint8_t>> runs;
    for (const char* out : {"one.mkv", "two.mkv"}) {
        const std::string command = "timeout 60 '" + program +
                                    "' -disk boot.dsk -discardWrites -thunderClockCardSlot -1 "
                                    "-step 'wait 2' -record " +
                                    out + " > run.out 2> run.err";
        ASSERT_EQ(shell(dir, command), 0) << testutil::readFile(dir.file("run.err")).size();
        runs.push_back(readFile(dir.file(out)));
    }
    ASSERT_FALSE(runs[0].empty());
    EXPECT_EQ(runs[0], runs[1]);

    const decoded d = decodeFile(dir.file("one.mkv"));
    ASSERT_EQ(d.error, "");
    EXPECT_EQ(d.width, 560);
    EXPECT_EQ(d.height, 384);
    // Two seconds of emulated time: a frame every 17030 cycles.
    EXPECT_NEAR(d.frames, 2 * cpuHz / 17030, 1);
    EXPECT_EQ(d.sampleRate, 48000);
    EXPECT_EQ(d.channels, 2);
    ASSERT_NEAR(double(d.left.size()), 2 * 48000.0, 2);
    // The last second: one rising crossing a period of the clicks.
    int rising = 0;
    for (size_t i = d.left.size() - 48000; i < d.left.size(); i++) {
        if (d.left[i - 1] < 0 && d.left[i] >= 0) rising++;
    }
    EXPECT_NEAR(rising, cpuHz / (2 * (4 + 2 * 100 + 3)), 2);
}

TEST(RunRecord, AFullDiskFailsTheRun) {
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

}  // namespace
