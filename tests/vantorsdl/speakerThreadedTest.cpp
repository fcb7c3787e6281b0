// The speaker's two threads: clicks reported on one thread while buffers are rendered on
// another. Runs under ThreadSanitizer too.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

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

}  // namespace
