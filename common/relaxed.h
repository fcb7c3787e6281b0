// Values shared between the emulation thread and the display or console threads.
// Only the emulation thread writes them; readers may see an older value but never a
// torn or racy one. Relaxed atomics are enough: no ordering is needed between them.
#pragma once

#include <atomic>
#include <cstdint>

template <typename T>
class relaxed {
public:
    relaxed(T v = T{}) : value(v) {}
    relaxed(const relaxed& o) : value(o.load()) {}
    relaxed& operator=(const relaxed& o) {
        store(o.load());
        return *this;
    }
    relaxed& operator=(T v) {
        store(v);
        return *this;
    }
    operator T() const { return load(); }
    T load() const { return value.load(std::memory_order_relaxed); }
    void store(T v) { value.store(v, std::memory_order_relaxed); }

private:
    std::atomic<T> value;
};

using relaxedByte = relaxed<uint8_t>;
using relaxedBool = relaxed<bool>;

// Byte access to plain memory blocks (RAM) that another thread reads while the emulation
// thread writes. The emulation thread's own reads need no atomics: it is the only writer.
inline uint8_t loadShared(const uint8_t* p) {
    return std::atomic_ref<uint8_t>(*const_cast<uint8_t*>(p)).load(std::memory_order_relaxed);
}
inline void storeShared(uint8_t* p, uint8_t v) {
    std::atomic_ref<uint8_t>(*p).store(v, std::memory_order_relaxed);
}
