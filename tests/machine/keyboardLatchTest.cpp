// The keyboard latch's queue, pushed from several threads at once and taken by one.
#include <gtest/gtest.h>

#include <array>
#include <thread>
#include <vector>

#include "machine/keyboardLatch.h"

namespace {

// Four typists, each its own letters in order, into a queue that fills: every key arrives
// once, each typist's in the order typed, and the count ends at 0.
TEST(KeyboardLatchThreaded, KeysOfSeveralThreadsArriveOnceInTheirOrder) {
    constexpr int typists = 4, perTypist = 2000;
    keyboardLatch keys;
    std::vector<std::thread> threads;
    for (int t = 0; t < typists; t++) {
        threads.emplace_back([&keys, t] {
            for (int i = 0; i < perTypist; i++) {
                // The code holds the typist in bits 5-6 and a running count in bits 0-4.
                while (!keys.push(uint8_t(t << 5 | i % 32))) std::this_thread::yield();
            }
        });
    }
    std::array<int, typists> received{};
    int outOfOrder = 0;
    for (int total = 0; total < typists * perTypist;) {
        std::optional<uint8_t> k = keys.take();
        if (!k) {
            std::this_thread::yield();
            continue;
        }
        int& n = received[size_t(*k >> 5)];
        if ((*k & 31) != n % 32) outOfOrder++;
        n++;
        total++;
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(outOfOrder, 0);
    for (int n : received) EXPECT_EQ(n, perTypist);
    EXPECT_EQ(keys.waiting(), 0u);
    EXPECT_FALSE(keys.take());
}

// A key enters the latch only while the strobe of the one before is clear; the queue holds
// `capacity` keys and drops the next.
TEST(KeyboardLatch, KeyWaitsForTheStrobeAndTheQueueIsBounded) {
    keyboardLatch keys;
    for (size_t i = 0; i < keyboardLatch::capacity; i++) ASSERT_TRUE(keys.push(uint8_t(i & 0x7f)));
    EXPECT_FALSE(keys.push('x'));
    relaxedByte latch = 0x00;
    EXPECT_EQ(keys.read(latch), 0x80);
    EXPECT_EQ(keys.read(latch), 0x80);  // not strobed: the next key waits
    latch = 0x00;
    EXPECT_EQ(keys.read(latch), 0x81);
    EXPECT_EQ(keys.waiting(), keyboardLatch::capacity - 2);
    EXPECT_TRUE(keys.push('x'));
}

// The first key into the empty queue ends the run loop's sleep.
TEST(KeyboardLatch, KeyIntoTheEmptyQueueWakes) {
    keyboardLatch keys;
    wakeSignal w;
    keys.wakeOnPush(&w);
    ASSERT_TRUE(keys.push('A'));
    EXPECT_TRUE(w.sleepFor(int64_t(3600) * 1'000'000'000));
}

}  // namespace
