// What the fuzz targets and their regression tests do with one input.
#pragma once

#include <cstdint>
#include <span>

#include "common/errors.h"
#include "floppy/fileNib.h"
#include "floppy/fileWoz.h"

// Parses the input as a WOZ file, as the start-up would, and reads every quarter track of
// the medium for a while; a write is tried once.
inline void exerciseWoz(std::span<const uint8_t> data) {
    std::shared_ptr<fileWoz> f;
    try {
        f = newFileWoz(data);
    } catch (const startupError&) {
        return;
    }
    disketteWoz d(f);
    uint64_t cycle = 0;
    for (int qt = 0; qt <= 140; qt += 1) {
        for (int i = 0; i < 64; i++) {
            cycle += 4 + (i & 7);
            d.read(qt, cycle);
        }
    }
    cycle += 1 << 14;  // a long gap: many cells in one read
    d.read(0, cycle);
    d.read(-1, cycle + 40);
    d.read(1000, cycle + 80);
}

// Decodes the input as a track of disk bytes in both sector orders, and searches it for
// both prologues from every tenth position.
inline void exerciseNib(std::span<const uint8_t> data) {
    auto a = nibDecodeTrack(data, dos33SectorsLogicalOrder);
    auto b = nibDecodeTrack(data, prodosSectorsLogicalOrder);
    if (a.data.size() != 4096 || b.data.size() != 4096) __builtin_trap();
    for (size_t p = 0; p < data.size() + 2; p += 10) {
        int r = findProlog(0x96, data, int(p));
        if (r >= int(data.size()) || r < -1) __builtin_trap();
        findProlog(0xAD, data, int(p));
    }
}
