// Helpers shared by the floppy tests: the shared file helpers (temporary image files, paths
// of the real firmware and disks kept beside the project) and random tracks.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

#include "harness/testUtil.h"

namespace floppytest {

using namespace testutil;

inline std::vector<uint8_t> randomBytes(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> v(n);
    for (auto& b : v) b = uint8_t(rng());
    return v;
}

}  // namespace floppytest
