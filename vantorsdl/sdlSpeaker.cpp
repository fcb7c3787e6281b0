#include "vantorsdl/sdlSpeaker.h"

#include <SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "cards/cardMockingboard.h"
#include "machine/apple2.h"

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

uint64_t cardSoundFeed::nextEvent(uint64_t now) {
    const uint64_t from = card.renderedUpTo();
    // A count set back (a state restored) is taken up at once.
    if (now < from) return now + 1;
    return std::max(now + 1, from + period);
}

void cardSoundFeed::runEvent(uint64_t now) {
    // The card's own timer events come here too: only a feed that is due renders.
    const uint64_t from = card.renderedUpTo();
    if (now >= from && now - from < period) return;
    feed(now);
}

void cardSoundFeed::feed(uint64_t cycle) {
    period = pumpCycles;
    for (;;) {
        const size_t room = std::min(ring.room() / 2, chunkFrames);
        if (room == 0 && !recording) {
            period = fullPumpCycles;
            const uint64_t from = card.renderedUpTo();
            if (cycle > from) {
                droppedFrames.store(droppedFrames.load(std::memory_order_relaxed) +
                                        (cycle - from) * sampleScale / cyclesPerSampleScaled,
                                    std::memory_order_relaxed);
            }
            card.skipTo(cycle);
            return;
        }
        const size_t wanted = recording ? chunkFrames : room;
        const size_t n = card.render(cycle, chunk.data(), wanted);
        if (recording) recording->cardSamples(chunk.data(), n);
        const size_t put = ring.write(chunk.data(), 2 * std::min(n, room)) / 2;
        if (put < n) {
            droppedFrames.store(droppedFrames.load(std::memory_order_relaxed) + (n - put),
                                std::memory_order_relaxed);
        }
        if (n < wanted) return;
    }
}

sdlSpeaker::sdlSpeaker() {
    pendingClicks.reserve(clickCapacity);
}

sdlSpeaker::~sdlSpeaker() {
    if (feedMachine && cardFeed) feedMachine->events.remove(cardFeed.get());
}

void sdlSpeaker::useMockingboard(cardMockingboard& card) {
    cardFeed = std::make_unique<cardSoundFeed>(card);
    card.skipTo(card.cycleNow());
}

void sdlSpeaker::useMockingboard(Apple2& a) {
    for (auto& c : a.cards) {
        if (auto* board = dynamic_cast<cardMockingboard*>(c.get())) {
            useMockingboard(*board);
            a.events.add(cardFeed.get());
            feedMachine = &a;
            return;
        }
    }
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
    desired.format = cardFeed ? AUDIO_S16SYS : AUDIO_U8;
    desired.channels = cardFeed ? 2 : 1;
    desired.samples = bufferSamples;
    desired.callback = SpeakerCallback;
    // With no second format to fill in, SDL converts for the device: the callback always
    // writes 8-bit mono at 48000 Hz, or 16-bit stereo with the card.
    if (SDL_OpenAudio(&desired, nullptr) < 0) {
        std::printf("Error opening the SDL audio channel: %s.\n", SDL_GetError());
        return;
    }
    // Before the device plays: the callback's first buffer already knows its format.
    theSDLSpeaker.store(this, std::memory_order_release);
    SDL_PauseAudio(0);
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

void sdlSpeaker::renderStereo(int16_t* out, int frames) {
    if (frames <= 0) return;
    // The speaker as the mono output plays it, on both sides.
    for (int done = 0; done < frames;) {
        const int n = std::min(frames - done, int(bufferSamples));
        render(speakerPart.data(), n);
        for (int i = 0; i < n; i++) {
            const int16_t s = int16_t((int(speakerPart[size_t(i)]) - silenceLevel) * stereoScale);
            out[2 * (done + i)] = s;
            out[2 * (done + i) + 1] = s;
        }
        done += n;
    }
    if (!cardFeed) return;

    spscRing<int16_t, 2 * cardSoundFeed::ringFrames>& ring = cardFeed->ring;
    if (!cardPlaying) {
        if (ring.size() / 2 < cardStartFrames) return;
        cardPlaying = true;
    }
    for (int done = 0; done < frames;) {
        const size_t want = size_t(std::min(frames - done, int(bufferSamples)));
        const size_t got = ring.read(cardPart.data(), 2 * want) / 2;
        for (size_t i = 0; i < 2 * got; i++) {
            int16_t& v = out[2 * size_t(done) + i];
            v = int16_t(std::clamp(int(v) + int(cardPart[i]), -32768, 32767));
        }
        if (got < want) {
            // Run dry: the rest is the speaker alone, and the card waits for a backlog again.
            cardPlaying = false;
            cardUnderruns.store(cardUnderruns.load(std::memory_order_relaxed) + 1,
                                std::memory_order_relaxed);
            return;
        }
        done += int(got);
    }
}

void SpeakerCallback(void*, uint8_t* stream, int length) {
    sdlSpeaker* speaker = theSDLSpeaker.load(std::memory_order_acquire);
    if (!speaker) {
        if (length > 0) std::memset(stream, sdlSpeaker::silenceLevel, size_t(length));
        return;
    }
    if (speaker->cardFeed) {
        // Whole frames of two 16-bit samples; SDL's buffers hold whole frames.
        speaker->renderStereo(reinterpret_cast<int16_t*>(stream), length / 4);
        return;
    }
    speaker->render(stream, length);
}
