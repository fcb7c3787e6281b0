// A thread-safe bounded FIFO: blocking put, non-blocking put and take.
// Used for machine commands, key bytes and speaker clicks between threads.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>

template <typename T>
class boundedQueue {
public:
    explicit boundedQueue(size_t capacity) : capacity(capacity) {}

    // Waits while the queue is full.
    void put(T v) {
        std::unique_lock<std::mutex> lock(m);
        notFull.wait(lock, [&] { return items.size() < capacity; });
        items.push_back(std::move(v));
    }

    // Returns false (and drops v) when the queue is full.
    bool tryPut(T v) {
        std::lock_guard<std::mutex> lock(m);
        if (items.size() >= capacity) return false;
        items.push_back(std::move(v));
        return true;
    }

    std::optional<T> tryTake() {
        std::lock_guard<std::mutex> lock(m);
        if (items.empty()) return std::nullopt;
        T v = std::move(items.front());
        items.pop_front();
        notFull.notify_one();
        return v;
    }

    size_t size() {
        std::lock_guard<std::mutex> lock(m);
        return items.size();
    }

private:
    size_t capacity;
    std::mutex m;
    std::condition_variable notFull;
    std::deque<T> items;
};
