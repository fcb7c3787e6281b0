#include "machine/boundedQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

TEST(BoundedQueue, TryPutDropsWhenFullAndTakeIsInOrder) {
    boundedQueue<int> q(3);
    EXPECT_TRUE(q.tryPut(1));
    EXPECT_TRUE(q.tryPut(2));
    EXPECT_TRUE(q.tryPut(3));
    EXPECT_FALSE(q.tryPut(4));
    EXPECT_EQ(q.size(), 3u);
    EXPECT_EQ(q.tryTake(), 1);
    EXPECT_EQ(q.tryTake(), 2);
    EXPECT_EQ(q.tryTake(), 3);
    EXPECT_EQ(q.tryTake(), std::nullopt);
}

// Two producers with blocking puts against a consumer that only polls: nothing is lost,
// nothing is duplicated, and each producer's items arrive in its own order.
TEST(BoundedQueueThreaded, BlockingPutsLoseNothing) {
    constexpr int perProducer = 5000;
    boundedQueue<int> q(7);
    auto produce = [&](int base) {
        for (int i = 0; i < perProducer; i++) q.put(base + i);
    };
    std::thread a(produce, 0), b(produce, 1000000);
    std::vector<int> lastSeen = {-1, -1};
    int taken = 0;
    while (taken < 2 * perProducer) {
        auto v = q.tryTake();
        if (!v) {
            std::this_thread::yield();
            continue;
        }
        int producer = *v >= 1000000 ? 1 : 0;
        int index = *v - producer * 1000000;
        EXPECT_EQ(index, lastSeen[producer] + 1);
        lastSeen[producer] = index;
        taken++;
    }
    a.join();
    b.join();
    EXPECT_EQ(q.tryTake(), std::nullopt);
}

TEST(BoundedQueueThreaded, PutWaitsUntilThereIsRoom) {
    boundedQueue<int> q(1);
    q.put(1);
    std::atomic<bool> done{false};
    std::thread t([&] {
        q.put(2);
        done = true;
    });
    // The second put cannot finish while the queue is full.
    for (int i = 0; i < 1000; i++) std::this_thread::yield();
    EXPECT_FALSE(done.load());
    EXPECT_EQ(q.tryTake(), 1);
    t.join();
    EXPECT_TRUE(done.load());
    EXPECT_EQ(q.tryTake(), 2);
}
