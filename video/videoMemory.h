// The display side's view of video memory: the main 48 KB block and the first auxiliary
// 64 KB bank, read byte by byte with relaxed loads while the emulation thread writes them.
// A machine without auxiliary memory (an Apple ][+ or Base 64A with no RAMWorks) reads
// zeros where the auxiliary bank would be, so no switch combination reads outside a block.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>

#include "common/relaxed.h"
#include "machine/apple2.h"

// Video reads stay below $6000: the text pages at $0400-$0BFF, the hi-res pages up to $5FFF.
constexpr size_t videoAreaEnd = 0x6000;

// The bytes of the main block (aux false) or of auxiliary bank 0 (aux true); nullptr when
// that block is missing or too short to hold the display pages.
inline const uint8_t* videoBytes(const memoryRange* block) {
    if (block == nullptr || !block->data || block->data->size() < videoAreaEnd) return nullptr;
    return block->data->data();
}
inline const uint8_t* videoMemory(Apple2* a, bool aux) {
    if (!aux) return videoBytes(a->mmu->physicalMainRAM.get());
    if (a->mmu->physicalExtRAM.empty()) return nullptr;
    return videoBytes(a->mmu->physicalExtRAM[0].get());
}

// `n` bytes from `offset` of a block; zeros for a missing block.
template <size_t n>
inline void copyVideoBytes(const uint8_t* mem, size_t offset, uint8_t* out) {
    if (mem == nullptr) {
        for (size_t i = 0; i < n; i++) out[i] = 0;
        return;
    }
    for (size_t i = 0; i < n; i++) out[i] = loadShared(mem + offset + i);
}

// A status switch as seen from the display thread: on when bit 7 of its byte is set.
inline bool videoSwitch(Apple2* a, uint8_t ioFlag) {
    return a->io->isSoftSwitchActive(ioFlag);
}

// 80STORE, a plain flag of the memory manager written by the emulation thread; read whole.
inline bool videoStore80(Apple2* a) {
    return std::atomic_ref<bool>(a->mmu->store80Active).load(std::memory_order_relaxed);
}

// A colour as the four bytes of one pixel, to be stored with a single write.
inline uint32_t packPixel(rgba c) {
    uint32_t v;
    std::memcpy(&v, &c, 4);
    return v;
}
inline void putPixel(uint8_t* row, int x, uint32_t v) {
    std::memcpy(row + size_t(x) * 4, &v, 4);
}
