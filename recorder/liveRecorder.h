// The window's recording: its pictures at the machine's 60 Hz of emulated time and the sound
// of the speaker and the Mockingboard, in step, while the machine runs at its own pace.
//
// On the emulation thread the recorder is a timed event every 17030 cycles and the machine's
// speaker provider (passing each click on to the program's own speaker): at each frame's
// cycle it renders the sound up to there and puts the frame's samples into a ring of slots.
// That takes no lock and allocates nothing; a slot that finds the ring full is dropped and
// counted, so that the machine never waits for the disk. Its own thread takes the slots,
// encodes each frame with the picture the window last offered (the same picture again
// while the window shows no new one, none for a frame dropped) and the frame's samples
// (silence for a dropped frame's), and writes the file.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "common/spscRing.h"
#include "machine/ioC0Page.h"
#include "machine/timedEvents.h"
#include "recorder/mediaWriter.h"
#include "recorder/wavRecorder.h"
#include "video/frameImage.h"

class Apple2;

// Where the cards' samples come from when the program renders them itself (the window's
// sound feed of the Mockingboard): asked to render up to a cycle, it hands the samples to
// liveRecorder::cardSamples.
class cardSoundSource {
  public:
    virtual ~cardSoundSource() = default;
    virtual void renderTo(uint64_t cycle) = 0;
};

class liveRecorder : public timedEventSource, public SpeakerProvider {
  public:
    static constexpr uint64_t cyclesPerFrame = mediaWriter::cyclesPerFrame;
    // Frames waiting for the encoder: about half a second.
    static constexpr size_t slotCount = 32;
    // Sample frames a slot holds: a frame has 799 or 800.
    static constexpr size_t slotFrames = 1024;
    // The cards' samples waiting to be mixed.
    static constexpr size_t cardFrames = 8192;

    // Opens the file (throws startupError naming it and the cause); records nothing yet.
    liveRecorder(std::string file, recordFormat format);
    ~liveRecorder() override;
    liveRecorder(const liveRecorder&) = delete;
    liveRecorder& operator=(const liveRecorder&) = delete;

    const std::string& file() const { return name; }

    // Emulation thread (or with the machine stopped). begin: the recording starts at the
    // machine's cycle count; the clicks go through the recorder to `speaker`, and `cards`
    // (or none) gives the Mockingboard's samples. end: the last frame has been taken; the
    // encoder finishes the file.
    void begin(Apple2& a, SpeakerProvider* speaker, cardSoundSource* cards);
    void end(Apple2& a);

    uint64_t nextEvent(uint64_t now) override;
    void runEvent(uint64_t now) override;
    void Click(uint64_t cycle) override;
    // Stereo frames of the cards' sound, in emulated time from begin().
    void cardSamples(const int16_t* samples, size_t frames);

    // Window thread: the picture shown now. A copy is kept (no new one when it has not
    // changed); the encoder takes it for the frames that follow.
    void offer(const frameImage& picture);

    // Any thread.
    // The file cannot be written (a full disk): the recording should end.
    bool failed() const { return failure.load(std::memory_order_acquire); }
    // The encoder has written the trailer and closed the file.
    bool finished() const { return done.load(std::memory_order_acquire); }
    // After finished(): "" or the failure's text ("cannot write FILE: cause").
    std::string outcome();
    uint64_t framesTaken() const { return taken.load(std::memory_order_relaxed); }
    uint64_t framesDropped() const { return dropped.load(std::memory_order_relaxed); }
    uint64_t framesWritten() const { return written.load(std::memory_order_relaxed); }

  private:
    struct slot {
        int64_t index = 0;
        uint64_t firstSample = 0;  // sample frames of the recording before this slot's
        uint32_t frames = 0;
        int16_t samples[2 * slotFrames];
    };

    void takeFrame(uint64_t cycle);
    void encodeLoop();

    std::string name;
    std::unique_ptr<mediaWriter> writer;

    // The emulation thread's.
    SpeakerProvider* next = nullptr;
    cardSoundSource* cards = nullptr;
    wavRecorder mixer{""};
    bool active = false;
    uint64_t frameCycle = 0;
    int64_t frameIndex = 0;
    uint64_t samplesMade = 0;
    slot building;
    int16_t cardWaiting[2 * cardFrames] = {};
    size_t cardCount = 0;

    spscRing<slot, slotCount> slots;
    std::atomic<bool> ended{false};
    std::atomic<uint64_t> taken{0};
    std::atomic<uint64_t> dropped{0};
    std::atomic<uint64_t> written{0};

    // The window's picture, under `pictureLock`.
    std::mutex pictureLock;
    frameImage latest;
    uint64_t latestNumber = 0;

    std::atomic<bool> failure{false};
    std::atomic<bool> done{false};
    std::string result;  // the encoder's, read after done
    std::thread worker;
};
