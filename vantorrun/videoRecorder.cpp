#include "vantorrun/videoRecorder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include <algorithm>

#include "cards/cardMockingboard.h"
#include "common/errors.h"
#include "machine/apple2.h"
#include "vantorrun/wavRecorder.h"
#include "video/screen.h"

namespace {

std::string avText(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

// A frame lasts 17030 cycles of the 7159000 / 7 Hz processor clock that the sound follows.
constexpr AVRational frameTime{17030 * 7, 7159000};

}  // namespace

struct videoRecorder::encoder {
    AVFormatContext* format = nullptr;
    AVCodecContext* video = nullptr;
    AVCodecContext* audio = nullptr;
    AVStream* videoStream = nullptr;
    AVStream* audioStream = nullptr;
    AVFrame* picture = nullptr;
    AVFrame* block = nullptr;
    AVPacket* packet = nullptr;
    SwsContext* scale = nullptr;
    int width = 0, height = 0;
    int64_t framesDone = 0;
    int64_t samplesDone = 0;
    std::vector<int16_t> soundLeft;  // samples waiting for a whole block
    bool headerWritten = false;

    ~encoder() {
        sws_freeContext(scale);
        av_packet_free(&packet);
        av_frame_free(&picture);
        av_frame_free(&block);
        avcodec_free_context(&video);
        avcodec_free_context(&audio);
        if (format) {
            if (format->pb) avio_closep(&format->pb);
            avformat_free_context(format);
        }
    }

    // Sends `frame` (nullptr: the end) and writes the packets; an FFmpeg error code.
    int send(AVCodecContext* c, AVStream* s, AVFrame* frame) {
        int r = avcodec_send_frame(c, frame);
        if (r < 0) return r;
        for (;;) {
            r = avcodec_receive_packet(c, packet);
            if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return 0;
            if (r < 0) return r;
            av_packet_rescale_ts(packet, c->time_base, s->time_base);
            packet->stream_index = s->index;
            r = av_interleaved_write_frame(format, packet);
            if (r < 0) return r;
        }
    }

    int addFrame(const frameImage& f) {
        // A picture of another size is scaled to the stream's.
        scale = sws_getCachedContext(scale, f.width, f.height, AV_PIX_FMT_RGBA, width, height,
                                     AV_PIX_FMT_0RGB32, SWS_POINT | SWS_BITEXACT, nullptr, nullptr,
                                     nullptr);
        if (!scale) return AVERROR(EINVAL);
        int r = av_frame_make_writable(picture);
        if (r < 0) return r;
        const uint8_t* src[1] = {f.pixels.data()};
        const int stride[1] = {f.width * 4};
        sws_scale(scale, src, stride, 0, f.height, picture->data, picture->linesize);
        picture->pts = framesDone++;
        return send(video, videoStream, picture);
    }

    int addSamples(const std::vector<int16_t>& samples, bool last) {
        soundLeft.insert(soundLeft.end(), samples.begin(), samples.end());
        const size_t size = size_t(audio->frame_size);
        size_t at = 0;
        while (soundLeft.size() - at >= 2 * size || (last && soundLeft.size() > at)) {
            const size_t n = std::min(size, (soundLeft.size() - at) / 2);
            int r = av_frame_make_writable(block);
            if (r < 0) return r;
            block->nb_samples = int(n);
            std::copy_n(soundLeft.begin() + long(at), 2 * n,
                        reinterpret_cast<int16_t*>(block->data[0]));
            block->pts = samplesDone;
            samplesDone += int64_t(n);
            r = send(audio, audioStream, block);
            if (r < 0) return r;
            at += 2 * n;
        }
        soundLeft.erase(soundLeft.begin(), soundLeft.begin() + long(at));
        return 0;
    }
};

videoRecorder::videoRecorder(std::string fileName, wavRecorder& mixer)
    : name(std::move(fileName)), sound(mixer), enc(std::make_unique<encoder>()) {
    auto fail = [&](const std::string& cause) {
        throw startupError("Cannot record to " + name + ": " + cause);
    };
    encoder& e = *enc;
    int r = avformat_alloc_output_context2(&e.format, nullptr, "matroska", name.c_str());
    if (r < 0) fail(avText(r));
    e.format->flags |= AVFMT_FLAG_BITEXACT;
    const AVCodec* ffv1 = avcodec_find_encoder(AV_CODEC_ID_FFV1);
    const AVCodec* flac = avcodec_find_encoder(AV_CODEC_ID_FLAC);
    if (!ffv1 || !flac) fail("FFmpeg has no FFV1 or FLAC encoder");
    e.packet = av_packet_alloc();
    e.video = avcodec_alloc_context3(ffv1);
    e.audio = avcodec_alloc_context3(flac);
    e.picture = av_frame_alloc();
    e.block = av_frame_alloc();
    if (!e.packet || !e.video || !e.audio || !e.picture || !e.block) fail("out of memory");
    // The frame's size: the picture of a machine in its text mode at power-on.
    e.width = 560;
    e.height = 384;
    e.video->width = e.width;
    e.video->height = e.height;
    e.video->pix_fmt = AV_PIX_FMT_0RGB32;
    e.video->time_base = frameTime;
    e.video->framerate = av_inv_q(frameTime);
    e.video->thread_count = 1;
    e.video->flags |= AV_CODEC_FLAG_BITEXACT;
    e.audio->sample_fmt = AV_SAMPLE_FMT_S16;
    e.audio->sample_rate = int(cardMockingboard::sampleRate);
    av_channel_layout_default(&e.audio->ch_layout, 2);
    e.audio->time_base = AVRational{1, e.audio->sample_rate};
    e.audio->flags |= AV_CODEC_FLAG_BITEXACT;
    if (e.format->oformat->flags & AVFMT_GLOBALHEADER) {
        e.video->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        e.audio->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    }
    if ((r = avcodec_open2(e.video, ffv1, nullptr)) < 0) fail("FFV1: " + avText(r));
    if ((r = avcodec_open2(e.audio, flac, nullptr)) < 0) fail("FLAC: " + avText(r));
    e.videoStream = avformat_new_stream(e.format, nullptr);
    e.audioStream = avformat_new_stream(e.format, nullptr);
    if (!e.videoStream || !e.audioStream) fail("out of memory");
    avcodec_parameters_from_context(e.videoStream->codecpar, e.video);
    avcodec_parameters_from_context(e.audioStream->codecpar, e.audio);
    e.videoStream->time_base = e.video->time_base;
    e.videoStream->avg_frame_rate = e.video->framerate;
    e.audioStream->time_base = e.audio->time_base;
    e.picture->format = e.video->pix_fmt;
    e.picture->width = e.width;
    e.picture->height = e.height;
    e.block->format = e.audio->sample_fmt;
    e.block->nb_samples = e.audio->frame_size;
    av_channel_layout_copy(&e.block->ch_layout, &e.audio->ch_layout);
    e.block->sample_rate = e.audio->sample_rate;
    if (av_frame_get_buffer(e.picture, 0) < 0 || av_frame_get_buffer(e.block, 0) < 0)
        fail("out of memory");
    e.scale =
        sws_getContext(e.width, e.height, AV_PIX_FMT_RGBA, e.width, e.height, AV_PIX_FMT_0RGB32,
                       SWS_POINT | SWS_BITEXACT, nullptr, nullptr, nullptr);
    if (!e.scale) fail("no conversion of its pictures");
    if ((r = avio_open(&e.format->pb, name.c_str(), AVIO_FLAG_WRITE)) < 0) fail(avText(r));
    if ((r = avformat_write_header(e.format, nullptr)) < 0) fail(avText(r));
    e.headerWritten = true;
    sound.sink = [this](const int16_t* s, size_t frames) {
        pending.insert(pending.end(), s, s + 2 * frames);
    };
}

videoRecorder::~videoRecorder() {
    if (worker.joinable()) finish(frameCycle - cyclesPerFrame);
    sound.sink = nullptr;
}

void videoRecorder::start(Apple2& a) {
    frameCycle = a.cpu->GetCycles();
    worker = std::thread([this] { encodeLoop(); });
}

void videoRecorder::restart(uint64_t cycle) {
    sound.restart(cycle);
    frameCycle = cycle + cyclesPerFrame;
}

bool videoRecorder::failed() {
    std::lock_guard<std::mutex> hold(lock);
    return !failure.empty();
}

void videoRecorder::advance(Apple2& a) {
    const uint64_t now = a.cpu->GetCycles();
    if (now + cyclesPerFrame < frameCycle) restart(now);  // a state restored, back in time
    while (now >= frameCycle) {
        if (failed()) {
            frameCycle = now + cyclesPerFrame;
            return;
        }
        sound.advance(frameCycle);
        item next{Snapshot(a), std::move(pending)};
        pending.clear();
        frameCycle += cyclesPerFrame;
        std::unique_lock<std::mutex> hold(lock);
        changed.wait(hold, [&] { return queue.size() < queueLimit || !failure.empty(); });
        if (!failure.empty()) return;
        queue.push_back(std::move(next));
        changed.notify_all();
    }
}

void videoRecorder::encodeLoop() {
    for (;;) {
        item next;
        {
            std::unique_lock<std::mutex> hold(lock);
            changed.wait(hold, [&] { return !queue.empty() || closing; });
            if (queue.empty()) break;
            next = std::move(queue.front());
            queue.pop_front();
            changed.notify_all();
            if (!failure.empty()) continue;
        }
        int r = enc->addSamples(next.samples, false);
        if (r >= 0) r = enc->addFrame(next.frame);
        if (r < 0) {
            std::lock_guard<std::mutex> hold(lock);
            failure = avText(r);
            changed.notify_all();
        }
    }
}

std::string videoRecorder::finish(uint64_t cycle) {
    if (!failed()) sound.advance(cycle);
    if (worker.joinable()) {
        {
            std::lock_guard<std::mutex> hold(lock);
            closing = true;
            changed.notify_all();
        }
        worker.join();
    }
    sound.sink = nullptr;
    std::string cause = failure;
    if (enc && enc->headerWritten) {
        if (cause.empty()) {
            int r = enc->addSamples(pending, true);
            if (r >= 0) r = enc->send(enc->video, enc->videoStream, nullptr);
            if (r >= 0) r = enc->send(enc->audio, enc->audioStream, nullptr);
            if (r < 0) cause = avText(r);
        }
        // The trailer even after a failure, so that what was written plays.
        const int r = av_write_trailer(enc->format);
        if (r < 0 && cause.empty()) cause = avText(r);
        if (enc->format->pb) {
            avio_flush(enc->format->pb);
            if (enc->format->pb->error < 0 && cause.empty()) cause = avText(enc->format->pb->error);
            if (avio_closep(&enc->format->pb) < 0 && cause.empty()) cause = "cannot close it";
        }
        enc->headerWritten = false;
    }
    pending.clear();
    if (!cause.empty()) return "cannot write " + name + ": " + cause;
    return "";
}
