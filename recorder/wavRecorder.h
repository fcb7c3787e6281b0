// vantorrun's -wav: the sound of the whole run in emulated time, the speaker's clicks and a
// Mockingboard's two sides, as a 48 kHz 16-bit stereo WAV file. The samples follow the cycle
// count only, so that the same run writes the same bytes.
//
// The speaker is a square wave between its two positions, toggled by each click, through a
// coupling filter that brings a speaker left alone back to silence; it sounds on both sides,
// added to the Mockingboard's. The samples are kept in a temporary file during the run; the
// WAV file is written whole at the end, or not at all.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "machine/ioC0Page.h"

class Apple2;
class cardMockingboard;

class wavRecorder : public SpeakerProvider {
  public:
    // Throws startupError when there is no room for the samples. With no file name the
    // samples only go to `sink`.
    explicit wavRecorder(std::string fileName);
    ~wavRecorder() override;
    wavRecorder(const wavRecorder&) = delete;
    wavRecorder& operator=(const wavRecorder&) = delete;

    void Click(uint64_t cycle) override;
    // The recording starts at the machine's cycle count, with its Mockingboard if it has one.
    void start(Apple2& a);
    // Renders the sound up to `cycle`.
    void advance(uint64_t cycle);
    // The cycle count jumped (a state restored): the sound goes on from `cycle`.
    void restart(uint64_t cycle);
    // Renders up to `cycle` and writes the file; "" or the failure's text.
    std::string finish(uint64_t cycle);

    // Also given each rendered block of stereo samples (frames of two), as they are made.
    std::function<void(const int16_t*, size_t)> sink;

  private:
    // Speaker samples up to `frames`, or (frames 0) the whole samples that end by `until`,
    // added to both sides of `out`; returns how many.
    size_t speakerSamples(uint64_t until, size_t frames, int16_t* out, size_t capacity);
    void store(const int16_t* samples, size_t frames);

    std::string name;
    std::FILE* data = nullptr;
    std::string failure;
    uint64_t frames = 0;
    cardMockingboard* board = nullptr;

    static constexpr size_t clickCapacity = 4096;
    std::array<uint64_t, clickCapacity> clicks{};
    size_t clickCount = 0;
    uint64_t position = 0;  // the cycle the speaker is rendered to
    uint32_t sampleFraction = 0;
    bool speakerHigh = false;
    int32_t filterIn = 0;
    int64_t filterOut = 0;  // in 1/256

    static constexpr size_t chunkFrames = 4096;
    std::vector<int16_t> chunk;
};
