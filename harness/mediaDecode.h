// Recordings read back with FFmpeg for the tests: every frame of a file's video and audio
// streams decoded, the picture's size and frame count, the first channel's samples as
// 16-bit values, and the tone in them.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace testutil {

struct decoded {
    std::string videoCodec, audioCodec;
    int width = 0, height = 0, sampleRate = 0, channels = 0;
    int frames = 0;
    // Bytes of the last frame's first plane over 128 (its light, in RGB or in luma).
    int64_t brightBytes = 0;
    std::vector<int16_t> left;  // the first channel's samples
    std::string error;
};

// Decodes every frame of the file's video and audio streams.
inline decoded decodeFile(const std::string& file) {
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
        (i == 0 ? d.videoCodec : d.audioCodec) = avcodec_get_name(p->codec_id);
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
                const int bytes = frame->format == AV_PIX_FMT_YUV444P ? 1 : 4;
                d.brightBytes = 0;
                for (int y = 0; y < frame->height; y++) {
                    const uint8_t* line = frame->data[0] + y * frame->linesize[0];
                    for (int x = 0; x < frame->width * bytes; x++) d.brightBytes += line[x] > 128;
                }
            } else {
                d.sampleRate = frame->sample_rate;
                d.channels = frame->ch_layout.nb_channels;
                const AVSampleFormat f = AVSampleFormat(frame->format);
                const int step = av_sample_fmt_is_planar(f) ? 1 : d.channels;
                const AVSampleFormat packed = av_get_packed_sample_fmt(f);
                if (packed != AV_SAMPLE_FMT_S16 && packed != AV_SAMPLE_FMT_FLT) {
                    d.error = std::string("samples of the format ") + av_get_sample_fmt_name(f);
                    continue;
                }
                for (int n = 0; n < frame->nb_samples; n++) {
                    if (packed == AV_SAMPLE_FMT_S16) {
                        d.left.push_back(
                            reinterpret_cast<const int16_t*>(frame->data[0])[n * step]);
                    } else {
                        const float x = reinterpret_cast<const float*>(frame->data[0])[n * step];
                        d.left.push_back(int16_t(std::clamp(x * 32768.0f, -32768.0f, 32767.0f)));
                    }
                }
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

// Rising zero crossings of samples [from, to): one a period of a tone.
inline int risingCrossings(const std::vector<int16_t>& s, size_t from, size_t to) {
    int rising = 0;
    for (size_t i = std::max<size_t>(from, 1); i < to && i < s.size(); i++) {
        if (s[i - 1] < 0 && s[i] >= 0) rising++;
    }
    return rising;
}

}  // namespace testutil
