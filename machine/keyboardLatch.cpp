#include "machine/keyboardLatch.h"

// A slot holds sequence number n when a push of position n may fill it, n + 1 once that push
// has published its key, and n + capacity once the key is taken.
keyboardLatch::keyboardLatch() {
    for (size_t i = 0; i < capacity; i++) slots[i].sequence.store(i, std::memory_order_relaxed);
}

bool keyboardLatch::push(uint8_t key) {
    size_t position = tail.load(std::memory_order_relaxed);
    slot* s;
    for (;;) {
        s = &slots[position % capacity];
        size_t sequence = s->sequence.load(std::memory_order_acquire);
        if (sequence == position) {
            if (tail.compare_exchange_weak(position, position + 1, std::memory_order_relaxed))
                break;
        } else if (sequence < position) {
            return false;  // the slot still holds the key of one lap before: full
        } else {
            position = tail.load(std::memory_order_relaxed);
        }
    }
    s->key = key;
    s->sequence.store(position + 1, std::memory_order_release);
    if (count.fetch_add(1, std::memory_order_relaxed) == 0) {
        if (wakeSignal* w = waker.load(std::memory_order_acquire)) w->notify();
    }
    return true;
}

std::optional<uint8_t> keyboardLatch::take() {
    if (waiting() == 0) return std::nullopt;
    slot& s = slots[head % capacity];
    if (s.sequence.load(std::memory_order_acquire) != head + 1) return std::nullopt;
    uint8_t key = s.key;
    s.sequence.store(head + capacity, std::memory_order_release);
    head++;
    count.fetch_sub(1, std::memory_order_relaxed);
    return key;
}
