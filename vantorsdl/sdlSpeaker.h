// The Apple II speaker through SDL audio. The speaker is a one-bit output that flips on
// every access to $C030; the emulation thread reports each flip with its cycle count and
// SDL's audio thread turns the flips into 48000 unsigned 8-bit mono samples a second.
// Emulated time maps to samples at the nominal clock: 7159 cycles make 336 samples.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "machine/boundedQueue.h"
#include "machine/ioC0Page.h"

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

    sdlSpeaker();

    // Written by the emulation thread, read by the audio thread.
    boundedQueue<uint64_t> clickChannel{clickCapacity};
    // The rest belongs to the audio thread once start() has returned.
    std::vector<uint64_t> pendingClicks;
    uint64_t lastCycle = 0;
    bool lastState = false;
    uint8_t lastLevel = silenceLevel;

    // Opens the audio device; without one the program goes on silent.
    void start();
    // Never waits: a click that finds the queue full is dropped.
    void Click(uint64_t cycle) override;
    // Fills one buffer of `length` samples from the clicks waiting; what the audio
    // callback runs. Allocates nothing.
    void render(uint8_t* stream, int length);

  private:
    // Time since lastCycle, in 1/336 of a cycle, to add to the next click's gap: the part
    // of a sample the last click left over (so that the pitch does not lose up to a sample
    // every half period), less what was played before a click that falls in the next
    // buffer.
    int64_t cycleCarry = 0;
};

std::unique_ptr<sdlSpeaker> newSDLSpeaker();

uint8_t stateToLevel(bool state);

// SDL's audio callback; finds the speaker through theSDLSpeaker.
void SpeakerCallback(void* userdata, uint8_t* stream, int length);

// Set once playback has started.
extern std::atomic<sdlSpeaker*> theSDLSpeaker;
