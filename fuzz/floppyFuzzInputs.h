// What the fuzz targets and their regression tests do with one input.
#pragma once

#include <cstdint>
#include <span>

#include "common/errors.h"
#include "floppy/fileNib.h"
#include "floppy/fileWoz.h"

// Parses the input as a WOZ file, as the start-up would, and reads every quarter track of
// the medium for a while; then writes bytes at several paces on a few quarter tracks (the
// medium is made in memory: the bits stay there) and reads them back.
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
    cycle += 80;
    for (int qt : {0, 1, 4, 70, 139, -1, 1000}) {
        for (int i = 0; i < 40; i++) {
            cycle += uint64_t(4 + 12 * (i % 4));  // 4 to 40 cycles between loads
            d.write(qt, uint8_t(0xD5 + 7 * i), cycle);
        }
        cycle += 1 << 18;  // a load left for a long time: zeros over whole revolutions
        d.write(qt, 0xFF, cycle);
        d.read(qt, cycle + 20);
        for (int i = 0; i < 64; i++) d.read(qt, cycle += 4);
    }
    d.powerOff(cycle);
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
