// A recording's file: the picture at the machine's 60 Hz and its 48 kHz stereo sound, encoded
// with FFmpeg's libraries into one of three containers:
//   mkv   Matroska, FFV1 frames (lossless RGB) and FLAC sound
//   mp4   MP4, H.264 frames (libx264, lossless 4:4:4) and FLAC sound
//   webm  WebM, VP9 frames (libvpx-vp9, lossless 4:4:4) and Opus sound
// The writer itself is not threaded: the recorders call it from their encoder's thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "video/frameImage.h"

class optionSet;

enum class recordFormat { mkv, mp4, webm };

// "mkv", "mp4", "webm": the format's name, which is also its files' extension.
std::string recordFormatName(recordFormat f);
std::optional<recordFormat> recordFormatNamed(const std::string& name);
// The format of a file name's extension (.mkv, .mp4, .webm), or nothing for another one.
std::optional<recordFormat> recordFormatOfFile(const std::string& file);
// "" when FFmpeg has the format's muxer and encoders, else what is missing ("FFmpeg has no
// libx264 encoder").
std::string recordFormatMissing(recordFormat f);

// -recordFormat in a program's table; parsed() checks its value and that FFmpeg can write
// it, throwing startupError when not.
class recordFormatOption {
  public:
    void add(optionSet& opts);
    // The format asked for, or nothing when the option was not given.
    std::optional<recordFormat> parsed(const optionSet& opts) const;

  private:
    std::string* value = nullptr;
};

class mediaWriter {
  public:
    static constexpr int width = 560, height = 384;
    // A frame lasts 17030 cycles of the 7159000 / 7 Hz processor clock.
    static constexpr uint64_t cyclesPerFrame = 17030;
    static constexpr int sampleRate = 48000;

    // Opens the file and writes its header; throws startupError "Cannot record to FILE:
    // cause". `exact`: the same frames and samples make the same bytes (one thread each).
    mediaWriter(const std::string& file, recordFormat format, bool exact);
    ~mediaWriter();
    mediaWriter(const mediaWriter&) = delete;
    mediaWriter& operator=(const mediaWriter&) = delete;

    // The picture of frame `index` (frames of cyclesPerFrame from the recording's start; a
    // frame skipped is held by the player); another size is scaled to the stream's. The
    // calls return "" or the failure's cause, and after one the file takes nothing more
    // but its trailer.
    std::string addFrame(const frameImage& picture, int64_t index);
    // The last picture again as frame `index`: for FFV1, whose frames each stand alone, its
    // packet is written again without encoding.
    std::string repeatFrame(int64_t index);
    // Interleaved left and right samples, `frames` of two.
    std::string addSamples(const int16_t* samples, size_t frames);
    // The samples of a block not yet whole, the encoders' last packets, the trailer (also
    // after a failure, so that what was written plays), and the file closed; "" or the
    // cause.
    std::string finish();

    // Frames written, repeated ones included.
    int64_t framesWritten() const;

  private:
    struct encoder;
    std::unique_ptr<encoder> enc;
};
