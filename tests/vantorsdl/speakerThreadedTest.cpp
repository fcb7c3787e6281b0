// The speaker's two threads: clicks reported on one thread while buffers are rendered on
// another, and a Mockingboard's frames fed into their ring on one thread while the stereo
// buffers take them on another. Runs under ThreadSanitizer too.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "cards/cardMockingboard.h"
#include "vantorsdl/sdlSpeaker.h"

namespace {

TEST(SpeakerThreaded, ClicksFromTheEmulationThreadPlayInOrder) {
    auto s = newSDLSpeaker();
    // 7159 cycles are exactly 336 samples: transition k falls on sample 336 k.
    constexpr int clicks = 3000;
    constexpr uint64_t spacing = 7159;
    constexpr size_t half = 336;
    std::atomic<int> reported{0};
    std::atomic<int> playedClicks{0};

    std::thread emulation([&] {
        for (int k = 1; k <= clicks; k++) {
            // Never more than the queue holds, so that no click is dropped, nor more than 200
            // clicks (1.4 s) ahead of the output, which would skip a backlog of 2 s.
            while (s->clickChannel.size() >= sdlSpeaker::clickCapacity ||
                   k > playedClicks.load(std::memory_order_acquire) + 200)
                std::this_thread::yield();
            s->Click(uint64_t(k) * spacing);
            reported.store(k, std::memory_order_release);
        }
    });

    std::vector<uint8_t> played;
    std::vector<uint8_t> b(sdlSpeaker::bufferSamples);
    while (played.size() < clicks * half) {
        // Each buffer waits for the clicks it plays and the one after, so it never runs dry.
        const int needed = std::min(clicks, int((played.size() + b.size()) / half) + 1);
        while (reported.load(std::memory_order_acquire) < needed) std::this_thread::yield();
        s->render(b.data(), int(b.size()));
        played.insert(played.end(), b.begin(), b.end());
        playedClicks.store(int(played.size() / half), std::memory_order_release);
    }
    emulation.join();

    for (size_t j = 0; j < clicks * half; j++) {
        const size_t k = j / half;
        const int expected = k == 0 ? 128 : (k % 2 == 1 ? 255 : 0);
        ASSERT_EQ(int(played[j]), expected) << "sample " << j;
    }
    EXPECT_EQ(s->lastCycle, clicks * spacing);
    EXPECT_EQ(s->clickChannel.size(), 0u);
}

// Channel A of the card's first chip set to a tone of period $40 through the VIA's ports,
// one access every 4 cycles from cycle 100.
void playTone(cardMockingboard& card) {
    uint64_t cycle = 100;
    auto via = [&](uint8_t reg, uint8_t value) {
        card.write(reg, value, cycle);
        cycle += 4;
    };
    via(3, 0xFF);  // DDRA
    via(2, 0x07);  // DDRB
    via(0, 0x04);  // inactive
    const uint8_t regs[][2] = {{0, 0x40}, {1, 0}, {8, 0x0F}, {7, 0x3E}};
    for (const auto& rv : regs) {
        via(1, rv[0]);
        via(0, 0x07);  // latch the register number
        via(0, 0x04);
        via(1, rv[1]);
        via(0, 0x06);  // write
        via(0, 0x04);
    }
}

// The card written and fed as the machine's timed event on one thread, paced so that the ring
// never fills; the buffers on the other play every frame in order on the left, the same frames
// a twin card renders by itself.
TEST(SpeakerThreaded, CardFramesFromTheEmulationThreadPlayInOrder) {
    constexpr size_t frames = 48000;
    cardMockingboard card, twin;
    auto s = newSDLSpeaker();
    s->useMockingboard(card);
    cardSoundFeed& feed = *s->cardFeed;
    std::atomic<size_t> played{0};

    std::thread emulation([&] {
        playTone(card);
        // Up to a second and a buffer, never more than the ring holds ahead of the output.
        const uint64_t end = uint64_t(frames + sdlSpeaker::bufferSamples) * 7159 / 336 + 1;
        for (uint64_t now = cardSoundFeed::pumpCycles; now < end + cardSoundFeed::pumpCycles;
             now += cardSoundFeed::pumpCycles) {
            const size_t ahead = size_t(now * 336 / 7159) + 2;
            while (ahead > played.load(std::memory_order_acquire) + cardSoundFeed::ringFrames)
                std::this_thread::yield();
            if (feed.nextEvent(now - 1) <= now) feed.runEvent(now);
        }
    });

    std::vector<int16_t> out;
    std::vector<int16_t> b(2 * sdlSpeaker::bufferSamples);
    while (out.size() < 2 * frames) {
        // Each buffer waits for its frames and the backlog the first one asks for.
        while (feed.ring.size() < 2 * sdlSpeaker::cardStartFrames) std::this_thread::yield();
        s->renderStereo(b.data(), int(sdlSpeaker::bufferSamples));
        out.insert(out.end(), b.begin(), b.end());
        played.store(out.size() / 2, std::memory_order_release);
    }
    emulation.join();

    // The twin, written the same way, rendered in one go.
    playTone(twin);
    std::vector<int16_t> expected(2 * frames);
    ASSERT_EQ(twin.render(uint64_t(frames) * 7159 / 336 + 1, expected.data(), frames), frames);
    for (size_t i = 0; i < frames; i++) {
        ASSERT_EQ(out[2 * i], expected[2 * i]) << "frame " << i;
        ASSERT_EQ(out[2 * i + 1], 0) << "frame " << i;
    }
    EXPECT_EQ(s->cardUnderruns.load(), 0u);
    EXPECT_EQ(feed.droppedFrames.load(), 0u);
}

}  // namespace
