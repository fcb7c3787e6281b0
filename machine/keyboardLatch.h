// The Apple II keyboard: a key pressed puts its 7-bit code into the latch read at $C000 with
// bit 7, the strobe, set; a read or write of $C010 clears the strobe. Keys typed faster than
// the program takes them wait in a queue here, and each reaches the latch only once the
// program has cleared the strobe of the one before, so none overwrites another.
//
// Threads: any thread pushes (the window's, a terminal reader's, a script's); only the
// emulation thread takes. The queue is a bounded ring of slots, each with a sequence number:
// a push claims its slot with one compare-and-swap and publishes the key by the slot's
// number; a take reads its slot without a lock, and the poll of an empty queue reads one
// relaxed count. A key pushed into the empty queue wakes the run loop's sleep.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "common/relaxed.h"
#include "machine/wakeSignal.h"

class keyboardLatch {
  public:
    static constexpr size_t capacity = 100;

    keyboardLatch();

    // Any thread. Returns false (and drops the key) when the queue is full.
    bool push(uint8_t key);
    // Any thread: the keys waiting, for pacing a paste.
    size_t waiting() const { return count.load(std::memory_order_relaxed); }
    // From now on a key pushed into the empty queue notifies `w` (nullptr: nothing).
    void wakeOnPush(wakeSignal* w) { waker.store(w, std::memory_order_release); }

    // Emulation thread. The $C000 read: a waiting key enters `latch` when its strobe is
    // clear; returns the latch.
    uint8_t read(relaxedByte& latch) {
        if (waiting() != 0 && (latch.load() & 0x80) == 0) {
            if (std::optional<uint8_t> k = take()) latch = uint8_t(*k | 0x80);
        }
        return latch;
    }
    // Emulation thread: the next key, whatever the latch holds. It takes only keys the count
    // has seen, so the count never falls below 0.
    std::optional<uint8_t> take();
    // Emulation thread: drops the waiting keys.
    void clear() {
        while (take()) {
        }
    }

    // The count, for the processor's quiet read of $C000: while it reads 0 a read of the
    // keyboard is the latch alone.
    const std::atomic<size_t>& waitingCount() const { return count; }

  private:
    struct slot {
        std::atomic<size_t> sequence{0};
        uint8_t key = 0;
    };
    // The count, which every poll reads, on a cache line apart from the slots and the tail,
    // which the pushes of other threads write.
    alignas(64) std::atomic<size_t> count{0};
    size_t head = 0;                          // the next slot to take; emulation thread only
    alignas(64) std::atomic<size_t> tail{0};  // the next slot a push claims
    std::atomic<wakeSignal*> waker{nullptr};
    std::array<slot, capacity> slots;
};
