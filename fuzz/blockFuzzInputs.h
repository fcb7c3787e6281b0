// What the block-image fuzz target and its regression test do with one input.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <span>
#include <string>

#include "common/errors.h"
#include "storage/blockDisk.h"

// Opens the input as a block image through a file in memory, as the start-up would, then
// reads the first and last blocks and the one after the end, and writes block 0 back
// unless the disk is write-protected.
inline void exerciseBlockDisk(std::span<const uint8_t> data) {
    const int fd = memfd_create("block-image", MFD_CLOEXEC);
    if (fd < 0) return;
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n <= 0) break;
        done += size_t(n);
    }
    try {
        auto d = openBlockDisk("/proc/self/fd/" + std::to_string(fd));
        const uint64_t end = uint64_t(d->dataOffset) + uint64_t(d->blocks) * blockSize;
        if (end > data.size()) __builtin_trap();  // an image that claims more than it holds
        if (d->blocks == 0) __builtin_trap();     // an image of no blocks is refused
        blockData block{};
        const uint32_t probes[] = {0, 1, d->blocks / 2, d->blocks - 1, d->blocks, 0xFFFFFFFF};
        for (uint32_t b : probes) {
            const bool inside = b < d->blocks;
            if (bool(d->read(b, block)) == inside) __builtin_trap();
        }
        // A header that locks the disk refuses the write.
        if (bool(d->write(0, block)) == d->writable()) __builtin_trap();
        if (!d->write(d->blocks, block)) __builtin_trap();
    } catch (const startupError&) {
    }
    ::close(fd);
}
