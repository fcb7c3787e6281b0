#include "recorder/mediaWriter.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <vector>

#include "common/errors.h"
#include "system/options.h"

namespace {

std::string avText(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

constexpr AVRational frameTime{int(mediaWriter::cyclesPerFrame) * 7, 7159000};

struct formatCodecs {
    const char* muxer;
    const char* video;
    const char* audio;
};

formatCodecs codecsOf(recordFormat f) {
    switch (f) {
        case recordFormat::mp4:
            return {"mp4", "libx264", "flac"};
        case recordFormat::webm:
            return {"webm", "libvpx-vp9", "libopus"};
        case recordFormat::mkv:
        default:
            return {"matroska", "ffv1", "flac"};
    }
}

// Interleaved 16-bit samples into a block of the encoder's own sample format.
void convertSamples(const int16_t* in, size_t frames, AVFrame* block, size_t at) {
    const auto format = AVSampleFormat(block->format);
    for (size_t i = 0; i < frames; i++) {
        for (size_t side = 0; side < 2; side++) {
            const int16_t s = in[2 * i + side];
            const size_t n = at + i;
            switch (format) {
                case AV_SAMPLE_FMT_S16:
                    reinterpret_cast<int16_t*>(block->data[0])[2 * n + side] = s;
                    break;
                case AV_SAMPLE_FMT_S16P:
                    reinterpret_cast<int16_t*>(block->data[side])[n] = s;
                    break;
                case AV_SAMPLE_FMT_FLT:
                    reinterpret_cast<float*>(block->data[0])[2 * n + side] = float(s) / 32768.0f;
                    break;
                case AV_SAMPLE_FMT_FLTP:
                    reinterpret_cast<float*>(block->data[side])[n] = float(s) / 32768.0f;
                    break;
                default:
                    break;
            }
        }
    }
}

bool sampleFormatKnown(AVSampleFormat f) {
    return f == AV_SAMPLE_FMT_S16 || f == AV_SAMPLE_FMT_S16P || f == AV_SAMPLE_FMT_FLT ||
           f == AV_SAMPLE_FMT_FLTP;
}

}  // namespace

std::string recordFormatName(recordFormat f) {
    switch (f) {
        case recordFormat::mp4:
            return "mp4";
        case recordFormat::webm:
            return "webm";
        case recordFormat::mkv:
        default:
            return "mkv";
    }
}

std::optional<recordFormat> recordFormatNamed(const std::string& name) {
    for (recordFormat f : {recordFormat::mkv, recordFormat::mp4, recordFormat::webm}) {
        if (name == recordFormatName(f)) return f;
    }
    return std::nullopt;
}

std::optional<recordFormat> recordFormatOfFile(const std::string& file) {
    const size_t dot = file.rfind('.');
    const size_t slash = file.rfind('/');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
    std::string ext = file.substr(dot + 1);
    for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
    return recordFormatNamed(ext);
}

std::string recordFormatMissing(recordFormat f) {
    const formatCodecs c = codecsOf(f);
    if (!av_guess_format(c.muxer, nullptr, nullptr))
        return std::string("FFmpeg has no ") + c.muxer + " muxer";
    for (const char* name : {c.video, c.audio}) {
        if (!avcodec_find_encoder_by_name(name))
            return std::string("FFmpeg has no ") + name + " encoder";
    }
    return "";
}

void recordFormatOption::add(optionSet& opts) {
    value = &opts.addString("recordFormat", "mkv",
                            "the recordings' container: mkv (FFV1 and FLAC, lossless), mp4 "
                            "(H.264 lossless 4:4:4 and FLAC) or webm (VP9 lossless 4:4:4 and "
                            "Opus); vantorrun without it takes -record's extension");
}

std::optional<recordFormat> recordFormatOption::parsed(const optionSet& opts) const {
    if (!value || !opts.isSet("recordFormat")) return std::nullopt;
    std::optional<recordFormat> f = recordFormatNamed(*value);
    if (!f) throw startupError("-recordFormat must be mkv, mp4 or webm, not \"" + *value + "\"");
    const std::string missing = recordFormatMissing(*f);
    if (!missing.empty()) throw startupError("-recordFormat " + *value + ": " + missing);
    return f;
}

struct mediaWriter::encoder {
    AVFormatContext* format = nullptr;
    AVCodecContext* video = nullptr;
    AVCodecContext* audio = nullptr;
    AVStream* videoStream = nullptr;
    AVStream* audioStream = nullptr;
    AVFrame* picture = nullptr;
    AVFrame* block = nullptr;
    AVPacket* packet = nullptr;
    // The last picture's packet, for FFV1's repeated frames.
    AVPacket* lastPicture = nullptr;
    bool reusePackets = false;
    SwsContext* scale = nullptr;
    frameImage sized;  // a picture of another size, brought to the stream's
    int64_t framesDone = 0;
    int64_t samplesDone = 0;
    int blockFill = 0;  // frames in `block` waiting for a whole block
    bool smallLastBlock = false;
    bool headerWritten = false;
    std::string failure;
    std::string name;

    ~encoder() {
        sws_freeContext(scale);
        av_packet_free(&packet);
        av_packet_free(&lastPicture);
        av_frame_free(&picture);
        av_frame_free(&block);
        avcodec_free_context(&video);
        avcodec_free_context(&audio);
        if (format) {
            if (format->pb) avio_closep(&format->pb);
            avformat_free_context(format);
        }
    }

    int write(AVStream* s) {
        packet->stream_index = s->index;
        if (s == videoStream && reusePackets) {
            av_packet_unref(lastPicture);
            int r = av_packet_ref(lastPicture, packet);
            if (r < 0) return r;
        }
        return av_interleaved_write_frame(format, packet);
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
            r = write(s);
            if (r < 0) return r;
        }
    }

    int sendBlock() {
        block->nb_samples = blockFill;
        block->pts = samplesDone;
        samplesDone += blockFill;
        blockFill = 0;
        return send(audio, audioStream, block);
    }

    std::string fail(int r) {
        if (failure.empty()) failure = avText(r);
        return failure;
    }
};

mediaWriter::mediaWriter(const std::string& file, recordFormat f, bool exact)
    : enc(std::make_unique<encoder>()) {
    auto fail = [&](const std::string& cause) {
        throw startupError("Cannot record to " + file + ": " + cause);
    };
    encoder& e = *enc;
    e.name = file;
    // The encoders' own reports of their settings are not the program's output.
    av_log_set_level(AV_LOG_ERROR);
    const std::string missing = recordFormatMissing(f);
    if (!missing.empty()) fail(missing);
    const formatCodecs names = codecsOf(f);
    int r = avformat_alloc_output_context2(&e.format, nullptr, names.muxer, file.c_str());
    if (r < 0) fail(avText(r));
    if (exact) e.format->flags |= AVFMT_FLAG_BITEXACT;
    const AVCodec* videoCodec = avcodec_find_encoder_by_name(names.video);
    const AVCodec* audioCodec = avcodec_find_encoder_by_name(names.audio);
    e.packet = av_packet_alloc();
    e.lastPicture = av_packet_alloc();
    e.video = avcodec_alloc_context3(videoCodec);
    e.audio = avcodec_alloc_context3(audioCodec);
    e.picture = av_frame_alloc();
    e.block = av_frame_alloc();
    if (!e.packet || !e.lastPicture || !e.video || !e.audio || !e.picture || !e.block)
        fail("out of memory");

    AVCodecContext* v = e.video;
    v->width = width;
    v->height = height;
    v->time_base = frameTime;
    v->framerate = av_inv_q(frameTime);
    v->thread_count = 1;
    v->sample_aspect_ratio = AVRational{1, 1};
    if (exact) v->flags |= AV_CODEC_FLAG_BITEXACT;
    // The encoder's private options, freed however the set-up ends.
    AVDictionary* videoOptions = nullptr;
    struct dictionaryHolder {
        AVDictionary*& d;
        ~dictionaryHolder() { av_dict_free(&d); }
    } holdOptions{videoOptions};
    if (f == recordFormat::mkv) {
        // Every frame a key frame: a picture that did not change is its last packet again.
        v->pix_fmt = AV_PIX_FMT_0RGB32;
        v->gop_size = 1;
        e.reusePackets = true;
    } else {
        // The Apple's colours in full resolution: 4:4:4, lossless in that space.
        v->pix_fmt = AV_PIX_FMT_YUV444P;
        v->colorspace = AVCOL_SPC_SMPTE170M;
        v->color_range = AVCOL_RANGE_MPEG;
        if (f == recordFormat::mp4) {
            av_dict_set(&videoOptions, "preset", "ultrafast", 0);
            av_dict_set(&videoOptions, "qp", "0", 0);
        } else {
            av_dict_set(&videoOptions, "lossless", "1", 0);
            av_dict_set(&videoOptions, "deadline", "realtime", 0);
            av_dict_set(&videoOptions, "cpu-used", "8", 0);
        }
    }

    AVCodecContext* s = e.audio;
    s->sample_fmt = AV_SAMPLE_FMT_NONE;
    if (audioCodec->sample_fmts) {
        // The first of the encoder's formats that 16-bit samples convert to.
        for (const AVSampleFormat* p = audioCodec->sample_fmts; *p != AV_SAMPLE_FMT_NONE; p++) {
            if (sampleFormatKnown(*p)) {
                s->sample_fmt = *p;
                break;
            }
        }
    }
    if (s->sample_fmt == AV_SAMPLE_FMT_NONE) fail(std::string(names.audio) + ": no sample format");
    s->sample_rate = sampleRate;
    av_channel_layout_default(&s->ch_layout, 2);
    s->time_base = AVRational{1, sampleRate};
    if (f == recordFormat::webm) s->bit_rate = 192000;
    if (exact) s->flags |= AV_CODEC_FLAG_BITEXACT;
    if (e.format->oformat->flags & AVFMT_GLOBALHEADER) {
        v->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        s->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    }
    r = avcodec_open2(v, videoCodec, &videoOptions);
    if (r < 0) fail(std::string(names.video) + ": " + avText(r));
    if ((r = avcodec_open2(s, audioCodec, nullptr)) < 0)
        fail(std::string(names.audio) + ": " + avText(r));
    e.smallLastBlock = (audioCodec->capabilities & AV_CODEC_CAP_SMALL_LAST_FRAME) != 0;
    e.videoStream = avformat_new_stream(e.format, nullptr);
    e.audioStream = avformat_new_stream(e.format, nullptr);
    if (!e.videoStream || !e.audioStream) fail("out of memory");
    avcodec_parameters_from_context(e.videoStream->codecpar, v);
    avcodec_parameters_from_context(e.audioStream->codecpar, s);
    e.videoStream->time_base = v->time_base;
    e.videoStream->avg_frame_rate = v->framerate;
    e.audioStream->time_base = s->time_base;
    e.picture->format = v->pix_fmt;
    e.picture->width = width;
    e.picture->height = height;
    e.block->format = s->sample_fmt;
    e.block->nb_samples = s->frame_size > 0 ? s->frame_size : 1024;
    av_channel_layout_copy(&e.block->ch_layout, &s->ch_layout);
    e.block->sample_rate = s->sample_rate;
    if (av_frame_get_buffer(e.picture, 0) < 0 || av_frame_get_buffer(e.block, 0) < 0)
        fail("out of memory");
    // Black until the first picture.
    for (int y = 0; y < height; y++) {
        if (v->pix_fmt == AV_PIX_FMT_YUV444P) {
            for (int p = 0; p < 3; p++)
                std::fill_n(e.picture->data[p] + y * e.picture->linesize[p], width,
                            uint8_t(p == 0 ? 16 : 128));
        } else {
            std::fill_n(e.picture->data[0] + y * e.picture->linesize[0], 4 * width, uint8_t(0));
        }
    }
    // A FIFO's open waits for a reader, perhaps forever, and a socket takes no file.
    struct stat info;
    if (::stat(file.c_str(), &info) == 0 && (S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode)))
        fail("not a regular file");
    if ((r = avio_open(&e.format->pb, file.c_str(), AVIO_FLAG_WRITE)) < 0) fail(avText(r));
    AVDictionary* muxOptions = nullptr;
    dictionaryHolder holdMux{muxOptions};
    if (f == recordFormat::mp4) {
        // FLAC in MP4 is still marked experimental by this FFmpeg; players read it.
        av_dict_set(&muxOptions, "strict", "experimental", 0);
        // In fragments of a second, each with its own index: a file cut short (a full
        // disk) plays up to its last whole fragment, where one index at the end would be
        // missing.
        av_dict_set(&muxOptions, "movflags", "empty_moov+default_base_moof", 0);
        av_dict_set(&muxOptions, "frag_duration", "1000000", 0);
    }
    r = avformat_write_header(e.format, &muxOptions);
    if (r < 0) fail(avText(r));
    e.headerWritten = true;
}

mediaWriter::~mediaWriter() {
    if (enc->headerWritten) finish();
}

int64_t mediaWriter::framesWritten() const {
    return enc->framesDone;
}

std::string mediaWriter::addFrame(const frameImage& f, int64_t index) {
    encoder& e = *enc;
    if (!e.failure.empty()) return e.failure;
    if (f.empty()) return repeatFrame(index);
    // The colour filter's four columns of fringe past the line's end (564 of 560, 644 of
    // 640) are left out, as the window leaves them out.
    const int w = f.width % 10 == 4 ? f.width - 4 : f.width;
    int r = av_frame_make_writable(e.picture);
    if (r < 0) return e.fail(r);
    // The stream's size, each pixel the nearest of the source's.
    const frameImage* source = &f;
    if (f.width != width || f.height != height) {
        e.sized.width = width;
        e.sized.height = height;
        e.sized.pixels.resize(size_t(4 * width * height));
        for (int y = 0; y < height; y++) {
            const uint8_t* in = f.row(y * f.height / height);
            uint8_t* out = e.sized.row(y);
            for (int x = 0; x < width; x++) std::copy_n(in + 4 * (x * w / width), 4, out + 4 * x);
        }
        source = &e.sized;
    }
    if (e.picture->format == AV_PIX_FMT_0RGB32) {
        // FFV1's pixels are native 0x00RRGGBB words (swscale's exact conversion would cost
        // more than FFV1 itself).
        for (int y = 0; y < height; y++) {
            const uint8_t* in = source->row(y);
            auto* out =
                reinterpret_cast<uint32_t*>(e.picture->data[0] + y * e.picture->linesize[0]);
            for (int x = 0; x < width; x++, in += 4)
                out[x] = uint32_t(in[0]) << 16 | uint32_t(in[1]) << 8 | in[2];
        }
    } else {
        e.scale = sws_getCachedContext(e.scale, width, height, AV_PIX_FMT_RGBA, width, height,
                                       AVPixelFormat(e.picture->format), SWS_POINT | SWS_BITEXACT,
                                       nullptr, nullptr, nullptr);
        if (!e.scale) return e.failure = "no conversion of its pictures";
        const uint8_t* src[1] = {source->pixels.data()};
        const int stride[1] = {width * 4};
        sws_scale(e.scale, src, stride, 0, height, e.picture->data, e.picture->linesize);
    }
    e.picture->pts = index;
    e.framesDone++;
    if ((r = e.send(e.video, e.videoStream, e.picture)) < 0) return e.fail(r);
    return "";
}

std::string mediaWriter::repeatFrame(int64_t index) {
    encoder& e = *enc;
    if (!e.failure.empty()) return e.failure;
    int r;
    if (e.reusePackets && e.lastPicture->data) {
        if ((r = av_packet_ref(e.packet, e.lastPicture)) < 0) return e.fail(r);
        e.packet->pts = e.packet->dts =
            av_rescale_q(index, e.video->time_base, e.videoStream->time_base);
        e.packet->duration = av_rescale_q(1, e.video->time_base, e.videoStream->time_base);
        e.packet->stream_index = e.videoStream->index;
        e.framesDone++;
        if ((r = av_interleaved_write_frame(e.format, e.packet)) < 0) return e.fail(r);
        return "";
    }
    if ((r = av_frame_make_writable(e.picture)) < 0) return e.fail(r);
    e.picture->pts = index;
    e.framesDone++;
    if ((r = e.send(e.video, e.videoStream, e.picture)) < 0) return e.fail(r);
    return "";
}

std::string mediaWriter::addSamples(const int16_t* samples, size_t frames) {
    encoder& e = *enc;
    if (!e.failure.empty()) return e.failure;
    const size_t whole = size_t(e.audio->frame_size > 0 ? e.audio->frame_size : 1024);
    while (frames > 0) {
        if (e.blockFill == 0) {
            e.block->nb_samples = int(whole);
            int r = av_frame_make_writable(e.block);
            if (r < 0) return e.fail(r);
        }
        const size_t n = std::min(frames, whole - size_t(e.blockFill));
        convertSamples(samples, n, e.block, size_t(e.blockFill));
        e.blockFill += int(n);
        samples += 2 * n;
        frames -= n;
        if (size_t(e.blockFill) == whole) {
            int r = e.sendBlock();
            if (r < 0) return e.fail(r);
        }
    }
    return "";
}

std::string mediaWriter::finish() {
    encoder& e = *enc;
    if (!e.headerWritten) return e.failure;
    if (e.failure.empty() && e.blockFill > 0) {
        // An encoder that takes only whole blocks gets the last one filled with silence.
        if (!e.smallLastBlock && e.audio->frame_size > 0) {
            const size_t left = size_t(e.audio->frame_size - e.blockFill);
            std::vector<int16_t> silence(2 * left, 0);
            convertSamples(silence.data(), left, e.block, size_t(e.blockFill));
            e.blockFill = e.audio->frame_size;
        }
        int r = e.sendBlock();
        if (r < 0) e.fail(r);
    }
    if (e.failure.empty()) {
        int r = e.send(e.video, e.videoStream, nullptr);
        if (r >= 0) r = e.send(e.audio, e.audioStream, nullptr);
        if (r < 0) e.fail(r);
    }
    const int r = av_write_trailer(e.format);
    if (r < 0 && e.failure.empty()) e.fail(r);
    if (e.format->pb) {
        avio_flush(e.format->pb);
        if (e.format->pb->error < 0 && e.failure.empty()) e.fail(e.format->pb->error);
        if (avio_closep(&e.format->pb) < 0 && e.failure.empty()) e.failure = "cannot close it";
    }
    e.headerWritten = false;
    return e.failure;
}
