// A fixed ring of items between exactly one producing thread and one consuming thread, with
// no lock and no allocation after construction: the producer alone moves the write count,
// the consumer alone the read count, each publishing its count with a release store that
// the other reads with an acquire load. Items that find the ring full are refused, never
// waited for.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>

template <typename T, size_t Capacity>
class spscRing {
    static_assert(Capacity > 0 && (Capacity & (Capacity - 1)) == 0,
                  "the capacity is a power of two");

  public:
    static constexpr size_t capacity = Capacity;

    // The producer's side: copies as many of `items` as there is room for and returns how
    // many.
    size_t write(const T* items, size_t count) {
        const size_t w = writeCount.load(std::memory_order_relaxed);
        const size_t r = readCount.load(std::memory_order_acquire);
        const size_t n = std::min(count, Capacity - (w - r));
        for (size_t i = 0; i < n; i++) ring[(w + i) & (Capacity - 1)] = items[i];
        writeCount.store(w + n, std::memory_order_release);
        return n;
    }
    // The room left, as the producer sees it (the consumer may only make more).
    size_t room() const {
        return Capacity - (writeCount.load(std::memory_order_relaxed) -
                           readCount.load(std::memory_order_acquire));
    }

    // The consumer's side: moves up to `count` items into `out` and returns how many.
    size_t read(T* out, size_t count) {
        const size_t r = readCount.load(std::memory_order_relaxed);
        const size_t w = writeCount.load(std::memory_order_acquire);
        const size_t n = std::min(count, w - r);
        for (size_t i = 0; i < n; i++) out[i] = ring[(r + i) & (Capacity - 1)];
        readCount.store(r + n, std::memory_order_release);
        return n;
    }
    // The items waiting, as the consumer sees it (the producer may only add).
    size_t size() const {
        return writeCount.load(std::memory_order_acquire) -
               readCount.load(std::memory_order_relaxed);
    }

  private:
    std::array<T, Capacity> ring{};
    // Counts of items ever written and read; they wrap together.
    std::atomic<size_t> writeCount{0};
    std::atomic<size_t> readCount{0};
};
