#include "recorder/liveRecorder.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>

#include "machine/apple2.h"

namespace {

// How often the encoder looks for frames while the ring is empty.
constexpr auto encoderPoll = std::chrono::milliseconds(4);

}  // namespace

liveRecorder::liveRecorder(std::string file, recordFormat format)
    : name(std::move(file)), writer(std::make_unique<mediaWriter>(name, format, false)) {
    mixer.sink = [this](const int16_t* s, size_t frames) {
        const size_t n = std::min<size_t>(frames, slotFrames - building.frames);
        std::copy_n(s, 2 * n, building.samples + 2 * building.frames);
        building.frames += uint32_t(n);
    };
    worker = std::thread([this] { encodeLoop(); });
}

liveRecorder::~liveRecorder() {
    // A recording never begun, or one whose machine is gone: the encoder finishes with what
    // it has.
    ended.store(true, std::memory_order_release);
    if (worker.joinable()) worker.join();
}

void liveRecorder::begin(Apple2& a, SpeakerProvider* speaker, cardSoundSource* source) {
    next = speaker;
    cards = source;
    const uint64_t now = a.cpu->GetCycles();
    // The cards' sound before the start is not the recording's.
    if (cards) cards->renderTo(now);
    mixer.restart(now);
    frameCycle = now;
    cardCount = 0;
    building.frames = 0;
    active = true;
    a.SetSpeakerProvider(this);
    a.events.add(this);
}

void liveRecorder::end(Apple2& a) {
    if (active) {
        a.events.remove(this);
        a.SetSpeakerProvider(next);
        active = false;
    }
    ended.store(true, std::memory_order_release);
}

uint64_t liveRecorder::nextEvent(uint64_t now) {
    if (!active) return never;
    // A count set back (a state restored) is taken up at once.
    if (now + cyclesPerFrame < frameCycle) return now + 1;
    return std::max(now + 1, frameCycle);
}

void liveRecorder::runEvent(uint64_t now) {
    if (!active) return;
    if (now + cyclesPerFrame < frameCycle) {
        // Back in time: the frames go on from here, and the sound with them.
        mixer.restart(now);
        cardCount = 0;
        building.frames = 0;
        frameCycle = now;
    }
    while (now >= frameCycle) {
        takeFrame(frameCycle);
        frameCycle += cyclesPerFrame;
    }
}

void liveRecorder::Click(uint64_t cycle) {
    if (next) next->Click(cycle);
    if (active) mixer.Click(cycle);
}

void liveRecorder::cardSamples(const int16_t* samples, size_t frames) {
    if (!active) return;
    // More than the ring's worth waiting is not kept: the card has run ahead of the frames.
    const size_t n = std::min(frames, cardFrames - cardCount);
    std::copy_n(samples, 2 * n, cardWaiting + 2 * cardCount);
    cardCount += n;
}

void liveRecorder::takeFrame(uint64_t cycle) {
    // The cards first: their samples up to the frame's end come in through cardSamples.
    if (cards) cards->renderTo(cycle);
    // The speaker's samples since the last frame (a full list of clicks may have rendered
    // some of them already).
    mixer.advance(cycle);
    const size_t mixed = std::min<size_t>(building.frames, cardCount);
    for (size_t i = 0; i < 2 * mixed; i++) {
        int16_t& v = building.samples[i];
        v = int16_t(std::clamp(int32_t(v) + int32_t(cardWaiting[i]), -32768, 32767));
    }
    std::copy(cardWaiting + 2 * mixed, cardWaiting + 2 * cardCount, cardWaiting);
    cardCount -= mixed;
    building.index = frameIndex++;
    building.firstSample = samplesMade;
    samplesMade += building.frames;
    taken.store(taken.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    if (slots.write(&building, 1) == 0)
        dropped.store(dropped.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    building.frames = 0;
}

void liveRecorder::offer(const frameImage& picture) {
    if (picture.empty()) return;
    std::lock_guard<std::mutex> hold(pictureLock);
    if (picture.width == latest.width && picture.height == latest.height &&
        picture.pixels == latest.pixels)
        return;
    latest.width = picture.width;
    latest.height = picture.height;
    latest.pixels.assign(picture.pixels.begin(), picture.pixels.end());
    latestNumber++;
}

std::string liveRecorder::outcome() {
    if (!finished()) return "";
    return result;
}

void liveRecorder::encodeLoop() {
    pthread_setname_np(pthread_self(), "recording");
    auto item = std::make_unique<slot>();
    frameImage picture;
    uint64_t pictureNumber = 0;
    uint64_t samplesDone = 0;
    int64_t framesDone = 0;
    std::vector<int16_t> silence;
    std::string cause;
    for (;;) {
        // `ended` before the last look at the ring: a slot written before the end is seen.
        const bool last = ended.load(std::memory_order_acquire);
        if (slots.read(item.get(), 1) == 0) {
            if (last) break;
            std::this_thread::sleep_for(encoderPoll);
            continue;
        }
        if (!cause.empty()) continue;
        // The samples of the frames dropped before this one are silence.
        if (item->firstSample > samplesDone) {
            silence.assign(size_t(2 * (item->firstSample - samplesDone)), 0);
            cause = writer->addSamples(silence.data(), silence.size() / 2);
        }
        if (cause.empty()) cause = writer->addSamples(item->samples, item->frames);
        samplesDone = item->firstSample + item->frames;
        bool fresh = false;
        {
            std::lock_guard<std::mutex> hold(pictureLock);
            if (latestNumber != pictureNumber) {
                picture.width = latest.width;
                picture.height = latest.height;
                picture.pixels.assign(latest.pixels.begin(), latest.pixels.end());
                pictureNumber = latestNumber;
                fresh = true;
            }
        }
        if (cause.empty()) {
            cause = fresh || framesDone == 0 ? writer->addFrame(picture, item->index)
                                             : writer->repeatFrame(item->index);
            framesDone++;
        }
        if (cause.empty()) {
            written.store(written.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
        } else {
            failure.store(true, std::memory_order_release);
        }
    }
    // The trailer even after a failure, so that what was written plays.
    const std::string last = writer->finish();
    if (cause.empty()) cause = last;
    if (!cause.empty()) result = "cannot write " + name + ": " + cause;
    failure.store(!cause.empty(), std::memory_order_release);
    done.store(true, std::memory_order_release);
}
