// Helpers shared by the floppy tests: the shared file helpers (temporary image files, paths
// of the real firmware and disks kept beside the project), random tracks and a sector
// rewrite as the controller would make it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "floppy/fileNib.h"
#include "harness/testUtil.h"

namespace floppytest {

using namespace testutil;

inline std::vector<uint8_t> randomBytes(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> v(n);
    for (auto& b : v) b = uint8_t(rng());
    return v;
}

// Rewrites sector 0 of track t (logical 0 in either order) with `fill`, as the controller
// would, leaving the track dirty.
inline void writeSector0(diskette16sectorWritable& d, int t, uint8_t fill) {
    auto track = nibDecodeTrack(d.nib->trackSpan(t), *d.nib->logicalOrder).data;
    std::fill(track.begin(), track.begin() + 256, fill);
    auto enc = nibEncodeTrack(track, defaultVolume, uint8_t(t), *d.nib->logicalOrder);
    d.position = 0;
    for (int i = 0; i < 416; i++) d.write(4 * t, enc[i], 0);
}

}  // namespace floppytest
