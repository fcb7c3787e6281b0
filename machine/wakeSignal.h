// A sleep that other threads can cut short. The run loop sleeps off its lead over wall time
// here, and the queues that feed it (keys, commands, tasks) wake it when something arrives:
// the sleeps can be long, which keeps an idle machine cheap, and a key typed meanwhile is
// still seen at once.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

class wakeSignal {
public:
    // Sleeps ns nanoseconds at most. Returns early, with true, when woken during the sleep or
    // since the last one ended.
    bool sleepFor(int64_t ns) {
        std::unique_lock<std::mutex> lock(m);
        bool woken = wake.wait_for(lock, std::chrono::nanoseconds(ns), [this] { return pending; });
        pending = false;
        return woken;
    }

    // Any thread. Ends the current sleep, or the next one at once.
    void notify() {
        {
            std::lock_guard<std::mutex> lock(m);
            pending = true;
            wakes.fetch_add(1, std::memory_order_relaxed);
        }
        wake.notify_one();
    }

    // The number of wake-ups so far: a run loop whose sleep is not this one (a test's, a
    // bench's) still learns from it that something arrived.
    uint64_t count() const { return wakes.load(std::memory_order_relaxed); }

private:
    std::mutex m;
    std::condition_variable wake;
    bool pending = false;
    std::atomic<uint64_t> wakes{0};
};
