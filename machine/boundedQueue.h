// A thread-safe bounded FIFO: blocking put, non-blocking put and take.
// Used for machine commands, key bytes and speaker clicks between threads.
//
// The emulation thread polls its queues far more often than anything arrives (the keyboard
// queue on every read of $C000), so a take from an empty queue only reads a relaxed count
// and takes no lock. An item put by another thread is seen at a later poll; a queue given a
// wake signal also wakes the consumer's sleep when an item arrives in the empty queue (when
// it was not empty, the consumer has not yet taken what woke it before).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>

#include "machine/wakeSignal.h"

template <typename T>
class boundedQueue {
public:
    explicit boundedQueue(size_t capacity) : capacity(capacity) {}

    // Waits while the queue is full.
    void put(T v) {
        bool first;
        {
            std::unique_lock<std::mutex> lock(m);
            notFull.wait(lock, [&] { return items.size() < capacity; });
            first = push(std::move(v));
        }
        if (first) wakeConsumer();
    }

    // Returns false (and drops v) when the queue is full.
    bool tryPut(T v) {
        bool first;
        {
            std::lock_guard<std::mutex> lock(m);
            if (items.size() >= capacity) return false;
            first = push(std::move(v));
        }
        if (first) wakeConsumer();
        return true;
    }

    // From now on an item put into the empty queue notifies `w` (nullptr: nothing).
    void wakeOnPut(wakeSignal* w) { waker.store(w, std::memory_order_release); }

    std::optional<T> tryTake() {
        if (count.load(std::memory_order_relaxed) == 0) return std::nullopt;
        std::lock_guard<std::mutex> lock(m);
        if (items.empty()) return std::nullopt;
        T v = std::move(items.front());
        items.pop_front();
        count.store(items.size(), std::memory_order_relaxed);
        notFull.notify_one();
        return v;
    }

    // The number of items, as a relaxed count that any thread may read without the lock.
    const std::atomic<size_t>& waiting() const { return count; }

    size_t size() {
        std::lock_guard<std::mutex> lock(m);
        return items.size();
    }

private:
    // Under the lock; true when the queue was empty.
    bool push(T v) {
        items.push_back(std::move(v));
        count.store(items.size(), std::memory_order_relaxed);
        return items.size() == 1;
    }
    void wakeConsumer() {
        if (wakeSignal* w = waker.load(std::memory_order_acquire)) w->notify();
    }

    size_t capacity;
    std::mutex m;
    std::condition_variable notFull;
    std::deque<T> items;
    std::atomic<size_t> count{0};  // items.size(), written under the lock
    std::atomic<wakeSignal*> waker{nullptr};
};
