#include "vantorsdl/sdlSpeaker.h"

#include <SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

std::atomic<sdlSpeaker*> theSDLSpeaker{nullptr};

namespace {

// The CPU clock is 14.31818 MHz / 14; 48000 samples a second make 7159/336 cycles a sample.
// Cycle counts are scaled by 336 so that the conversion is exact.
constexpr uint64_t sampleScale = 336;
constexpr uint64_t cyclesPerSampleScaled = 7159;

}  // namespace

uint8_t stateToLevel(bool state) {
    return state ? 255 : 0;
}

sdlSpeaker::sdlSpeaker() {
    pendingClicks.reserve(clickCapacity);
}

std::unique_ptr<sdlSpeaker> newSDLSpeaker() {
    return std::make_unique<sdlSpeaker>();
}

void sdlSpeaker::Click(uint64_t cycle) {
    clickChannel.tryPut(cycle);
}

void sdlSpeaker::start() {
    if (SDL_Init(SDL_INIT_AUDIO) < 0) {
        std::printf("Error starting SDL audio: %s.\n", SDL_GetError());
        return;
    }
    SDL_AudioSpec desired{};
    desired.freq = sampleRate;
    desired.format = AUDIO_U8;
    desired.channels = 1;
    desired.samples = bufferSamples;
    desired.callback = SpeakerCallback;
    // With no second format to fill in, SDL converts for the device: the callback always
    // writes 8-bit mono at 48000 Hz.
    if (SDL_OpenAudio(&desired, nullptr) < 0) {
        std::printf("Error opening the SDL audio channel: %s.\n", SDL_GetError());
        return;
    }
    SDL_PauseAudio(0);
    theSDLSpeaker.store(this, std::memory_order_release);
}

void sdlSpeaker::render(uint8_t* stream, int length) {
    if (length <= 0) return;
    const size_t n = size_t(length);

    // Only as many as the pending list has room for: the rest wait in the queue, which
    // drops new clicks meanwhile.
    while (pendingClicks.size() < pendingClicks.capacity()) {
        std::optional<uint64_t> stamp = clickChannel.tryTake();
        if (!stamp) break;
        pendingClicks.push_back(*stamp);
    }

    // A machine state restored sets the cycle count back: a click more than two seconds
    // before the one it follows starts the count again there, and the clicks before it go.
    for (size_t k = 0; k < pendingClicks.size(); k++) {
        const uint64_t before = k == 0 ? lastCycle : pendingClicks[k - 1];
        if (pendingClicks[k] + resyncCycles < before) {
            pendingClicks.erase(pendingClicks.begin(), pendingClicks.begin() + std::ptrdiff_t(k));
            lastCycle = pendingClicks[0];
            cycleCarry = 0;
            k = 0;
        }
    }
    // After a silence or a backlog of more than two seconds, jump to the present. Only
    // forward: a stamp behind lastCycle is stale and skipped below.
    for (uint64_t stamp : pendingClicks) {
        if (stamp > lastCycle && stamp - lastCycle > resyncCycles) {
            lastCycle = stamp;
            cycleCarry = 0;
        }
    }

    size_t i = 0;
    uint8_t level = lastLevel;
    size_t used = 0;
    while (used < pendingClicks.size()) {
        const uint64_t stamp = pendingClicks[used];
        if (stamp < lastCycle) {
            used++;
            continue;
        }
        // At most two seconds apart after the resynchronisation, so the product fits.
        const int64_t scaled = int64_t((stamp - lastCycle) * sampleScale) + cycleCarry;
        const uint64_t needed = scaled > 0 ? uint64_t(scaled) / cyclesPerSampleScaled : 0;
        const size_t room = n - i;
        if (needed > room && needed <= n) {
            // The click falls in the next buffer: play up to the end of this one and keep
            // the click, with the time already played.
            std::memset(stream + i, level, room);
            i = n;
            cycleCarry -= int64_t(room * cyclesPerSampleScaled);
            break;
        }
        if (needed > room) {
            // A gap longer than a buffer is cut to what fills this one: the buffer ends at
            // the click, and the time in between is not played.
            std::memset(stream + i, level, room);
            i = n;
            cycleCarry = 0;
        } else {
            std::memset(stream + i, level, needed);
            i += needed;
            cycleCarry = scaled - int64_t(needed * cyclesPerSampleScaled);
        }
        used++;
        lastCycle = stamp;
        lastState = !lastState;
        level = stateToLevel(lastState);
        // The click that fills the buffer has been applied: it goes with the rendered ones.
        if (i >= n) break;
    }

    // A speaker left high or low drifts back to silence, one step every 100 samples.
    if (i == 0) {
        while (level != silenceLevel && i < n) {
            if (i % driftSamples == 0)
                level = uint8_t(level < silenceLevel ? level + 1 : level - 1);
            stream[i++] = level;
        }
    }
    std::memset(stream + i, level, n - i);

    lastLevel = level;
    pendingClicks.erase(pendingClicks.begin(), pendingClicks.begin() + std::ptrdiff_t(used));
}

void SpeakerCallback(void*, uint8_t* stream, int length) {
    sdlSpeaker* speaker = theSDLSpeaker.load(std::memory_order_acquire);
    if (!speaker) {
        if (length > 0) std::memset(stream, sdlSpeaker::silenceLevel, size_t(length));
        return;
    }
    speaker->render(stream, length);
}
