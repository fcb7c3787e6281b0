// The Apple II speaker through SDL audio. The speaker is a one-bit output that flips on
// every access to $C030; the emulation thread reports each flip with its cycle count and
// SDL's audio thread turns the flips into 48000 unsigned 8-bit mono samples a second.
// Emulated time maps to samples at the nominal clock: 7159 cycles make 336 samples.
//
// With a Mockingboard in the machine the output is 16-bit stereo instead: the first chip on
// the left, the second on the right, the speaker on both. The card renders its samples on
// the emulation thread, a few milliseconds of emulated time at a time, into a ring that the
// audio thread takes them from.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "common/spscRing.h"
#include "machine/boundedQueue.h"
#include "machine/ioC0Page.h"
#include "machine/timedEvents.h"
#include "recorder/liveRecorder.h"

class Apple2;
class cardMockingboard;

// The card's samples on their way to the audio thread: a timed event of the machine renders
// the card up to the present every pumpCycles. What finds the ring full is not rendered: the
// card skips to the present (at full speed, most of the time), and the frames are counted;
// while the ring is full the feed comes every fullPumpCycles only, so as to stop the
// processor less often. While a recording takes the card's samples too, the card is rendered
// whole, and what does not fit in the ring is counted as dropped.
class cardSoundFeed : public timedEventSource, public cardSoundSource {
  public:
    static constexpr uint64_t pumpCycles = 2048;       // 2 ms
    static constexpr uint64_t fullPumpCycles = 65536;  // 64 ms
    static constexpr size_t ringFrames = 4096;         // 85 ms
    static constexpr size_t chunkFrames = 256;

    explicit cardSoundFeed(cardMockingboard& card) : card(card) {}

    uint64_t nextEvent(uint64_t now) override;
    void runEvent(uint64_t now) override;
    // Renders the card up to `cycle` into the ring, as far as there is room.
    void feed(uint64_t cycle);
    void renderTo(uint64_t cycle) override { feed(cycle); }

    // The recording that takes the card's samples as well, or none; the emulation thread's.
    liveRecorder* recording = nullptr;

    // Interleaved left and right samples, two a frame.
    spscRing<int16_t, 2 * ringFrames> ring;
    // Frames not rendered for want of room; written by the emulation thread only.
    std::atomic<uint64_t> droppedFrames{0};

  private:
    cardMockingboard& card;
    uint64_t period = pumpCycles;
    std::array<int16_t, 2 * chunkFrames> chunk{};
};

class sdlSpeaker : public SpeakerProvider {
  public:
    static constexpr int sampleRate = 48000;
    static constexpr int bufferSamples = 1000;
    static constexpr size_t clickCapacity = 1000;
    // Two seconds of cycles: a click further ahead than this after the last one played
    // restarts the output there instead of replaying the time in between.
    static constexpr uint64_t resyncCycles = 2045428;
    static constexpr uint8_t silenceLevel = 128;
    static constexpr int driftSamples = 100;

    // The speaker's 8-bit level in the 16-bit output: high and low are 4096 either side of 0.
    static constexpr int stereoScale = 32;
    // After running dry (and at first), the card's sound waits for this many frames in the
    // ring before it plays again, so that the emulation thread's bursts do not starve it.
    static constexpr size_t cardStartFrames = 2 * bufferSamples;

    sdlSpeaker();
    ~sdlSpeaker() override;

    // Written by the emulation thread, read by the audio thread.
    boundedQueue<uint64_t> clickChannel{clickCapacity};
    // The rest belongs to the audio thread once start() has returned.
    std::vector<uint64_t> pendingClicks;
    uint64_t lastCycle = 0;
    bool lastState = false;
    uint8_t lastLevel = silenceLevel;

    // Before start(): the machine's Mockingboard, if it has one, is played with the speaker
    // and its feed becomes one of the machine's timed events (before the machine runs).
    void useMockingboard(Apple2& a);
    // The same for a card alone, whose feed the caller runs on the card's thread.
    void useMockingboard(cardMockingboard& card);
    // The card's feed, or null: the output is 8-bit mono.
    std::unique_ptr<cardSoundFeed> cardFeed;
    // Buffers that ran out of the card's frames; written by the audio thread only.
    std::atomic<uint64_t> cardUnderruns{0};

    // Opens the audio device; without one the program goes on silent.
    void start();
    // Never waits: a click that finds the queue full is dropped.
    void Click(uint64_t cycle) override;
    // Fills one buffer of `length` samples from the clicks waiting; what the audio
    // callback runs. Allocates nothing.
    void render(uint8_t* stream, int length);
    // The same for the 16-bit stereo output, `frames` frames of left and right, with the
    // card's frames mixed in. Allocates nothing and takes no lock.
    void renderStereo(int16_t* out, int frames);

  private:
    // Time since lastCycle, in 1/336 of a cycle, to add to the next click's gap: the part
    // of a sample the last click left over (so that the pitch does not lose up to a sample
    // every half period), less what was played before a click that falls in the next
    // buffer.
    int64_t cycleCarry = 0;

    Apple2* feedMachine = nullptr;
    bool cardPlaying = false;
    std::array<uint8_t, bufferSamples> speakerPart{};
    std::array<int16_t, 2 * bufferSamples> cardPart{};
};

std::unique_ptr<sdlSpeaker> newSDLSpeaker();

uint8_t stateToLevel(bool state);

// SDL's audio callback; finds the speaker through theSDLSpeaker.
void SpeakerCallback(void* userdata, uint8_t* stream, int length);

// Set once playback has started.
extern std::atomic<sdlSpeaker*> theSDLSpeaker;
