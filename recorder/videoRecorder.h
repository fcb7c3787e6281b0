// vantorrun's -record: the picture and the sound of the whole run in emulated time, into a
// file of one of the recording formats (mediaWriter.h). A frame is taken every 17030 cycles (the
// machine's 60 Hz) and the sound is the mix of -wav, so that the same run records the same
// pictures and samples. The encoder runs on its own thread behind a short queue; since time
// is emulated, the machine waits for room rather than dropping frames.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "recorder/mediaWriter.h"
#include "video/frameImage.h"

class Apple2;
class wavRecorder;

class videoRecorder {
  public:
    static constexpr uint64_t cyclesPerFrame = 17030;

    // Opens the file; throws startupError naming it and the cause. `sound` mixes the
    // speaker and the cards (it is the machine's speaker provider).
    videoRecorder(std::string fileName, recordFormat format, wavRecorder& sound);
    ~videoRecorder();
    videoRecorder(const videoRecorder&) = delete;
    videoRecorder& operator=(const videoRecorder&) = delete;

    // The recording starts at the machine's cycle count.
    void start(Apple2& a);
    // The cycle of the next frame.
    uint64_t nextFrame() const { return frameCycle; }
    // Takes the frames whose cycle has come.
    void advance(Apple2& a);
    // The cycle count jumped (a state restored): frames go on from `cycle`.
    void restart(uint64_t cycle);
    // Ends the recording with the sound up to `cycle` and writes the file's trailer; "" or
    // the failure's text.
    std::string finish(uint64_t cycle);
    // The encoder has failed (a full disk): the run should end.
    bool failed();

  private:
    struct item {
        frameImage frame;
        std::vector<int16_t> samples;
    };

    void encodeLoop();

    std::string name;
    wavRecorder& sound;
    std::unique_ptr<mediaWriter> enc;
    uint64_t frameCycle = 0;
    std::vector<int16_t> pending;

    std::mutex lock;
    std::condition_variable changed;
    std::deque<item> queue;
    static constexpr size_t queueLimit = 8;
    bool closing = false;
    std::string failure;
    std::thread worker;
};
