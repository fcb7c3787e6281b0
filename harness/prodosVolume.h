// ProDOS volumes for the tests and the benchmarks: a tiny formatter for empty volumes with
// files copied in, a reader of seedling and sapling files, and a volume that boots the real
// ProDOS straight into BASIC.SYSTEM.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "harness/testUtil.h"

namespace testutil {

constexpr size_t blockBytes = 512;

struct prodosFile {
    std::string name;
    uint8_t type = 0xFF;
    uint16_t aux = 0;
    std::vector<uint8_t> data;
};

inline uint8_t* blockAt(std::vector<uint8_t>& image, uint32_t block) {
    return image.data() + size_t(block) * blockBytes;
}

// The data of a seedling or sapling file of the volume in `image`, or none.
inline std::optional<prodosFile> readProdosFile(const std::vector<uint8_t>& image,
                                                const std::string& name) {
    auto block = [&](uint32_t b) { return image.data() + size_t(b) * blockBytes; };
    for (uint32_t dir = 2; dir != 0 && (dir + 1) * blockBytes <= image.size();
         dir = uint32_t(block(dir)[2] | (block(dir)[3] << 8))) {
        for (int i = 0; i < 13; i++) {
            const uint8_t* e = block(dir) + 4 + 39 * i;
            const int storage = e[0] >> 4, length = e[0] & 0x0F;
            if (storage == 0 || storage > 2 || length == 0) continue;
            if (std::string(reinterpret_cast<const char*>(e + 1), size_t(length)) != name) continue;
            prodosFile f{name, e[16], uint16_t(e[31] | (e[32] << 8)), {}};
            const uint32_t key = uint32_t(e[17] | (e[18] << 8));
            const uint32_t eof = uint32_t(e[21] | (e[22] << 8) | (e[23] << 16));
            std::vector<uint32_t> blocks;
            if (storage == 1) {
                blocks.push_back(key);
            } else {
                for (uint32_t j = 0; j * blockBytes < eof; j++)
                    blocks.push_back(uint32_t(block(key)[j] | (block(key)[256 + j] << 8)));
            }
            for (uint32_t b : blocks) {
                const uint8_t* p = block(b);
                f.data.insert(f.data.end(), p, p + blockBytes);
            }
            f.data.resize(eof);
            return f;
        }
    }
    return std::nullopt;
}

// An empty ProDOS volume of `blocks` blocks in an image of `imageBlocks` blocks, with the
// boot blocks of `bootBlocks` (1024 bytes, or zeros) and the files copied in as seedlings
// or saplings. The volume directory takes blocks 2-5, the bitmap follows from block 6.
inline std::vector<uint8_t> formatProdosVolume(const std::string& volumeName, uint32_t blocks,
                                               uint32_t imageBlocks,
                                               const std::vector<uint8_t>& bootBlocks,
                                               const std::vector<prodosFile>& files) {
    std::vector<uint8_t> image(size_t(imageBlocks) * blockBytes, 0);
    if (bootBlocks.size() >= 2 * blockBytes)
        std::memcpy(image.data(), bootBlocks.data(), 2 * blockBytes);
    for (uint32_t d = 2; d <= 5; d++) {
        uint8_t* p = blockAt(image, d);
        p[0] = uint8_t(d == 2 ? 0 : d - 1);
        p[2] = uint8_t(d == 5 ? 0 : d + 1);
    }
    const uint32_t bitmapBlocks = (blocks + 4095) / 4096;
    uint32_t next = 6 + bitmapBlocks;
    std::vector<bool> used(blocks, false);
    for (uint32_t b = 0; b < next; b++) used[b] = true;
    auto take = [&] {
        used[next] = true;
        return next++;
    };

    uint8_t* header = blockAt(image, 2) + 4;
    header[0] = uint8_t(0xF0 | volumeName.size());
    std::memcpy(header + 1, volumeName.data(), volumeName.size());
    header[30] = 0xC3;  // access: destroy, rename, write, read
    header[31] = 0x27;  // entry length
    header[32] = 0x0D;  // entries per block
    header[33] = uint8_t(files.size());
    header[35] = 6;  // bitmap pointer
    header[37] = uint8_t(blocks);
    header[38] = uint8_t(blocks >> 8);

    for (size_t i = 0; i < files.size(); i++) {
        const prodosFile& f = files[i];
        const size_t slotIndex = i + 1;  // entry 0 of block 2 is the volume header
        uint8_t* e = blockAt(image, uint32_t(2 + slotIndex / 13)) + 4 + 39 * (slotIndex % 13);
        const uint32_t dataBlocks = uint32_t((f.data.size() + blockBytes - 1) / blockBytes);
        const bool sapling = dataBlocks > 1;
        uint32_t key = take();
        std::vector<uint32_t> data;
        if (sapling) {
            for (uint32_t j = 0; j < dataBlocks; j++) data.push_back(take());
            for (uint32_t j = 0; j < dataBlocks; j++) {
                blockAt(image, key)[j] = uint8_t(data[j]);
                blockAt(image, key)[256 + j] = uint8_t(data[j] >> 8);
            }
        } else {
            data.push_back(key);
        }
        for (uint32_t j = 0; j < dataBlocks; j++) {
            size_t n = std::min(blockBytes, f.data.size() - j * blockBytes);
            std::memcpy(blockAt(image, data[j]), f.data.data() + j * blockBytes, n);
        }
        e[0] = uint8_t((sapling ? 0x20 : 0x10) | f.name.size());
        std::memcpy(e + 1, f.name.data(), f.name.size());
        e[16] = f.type;
        e[17] = uint8_t(key);
        e[18] = uint8_t(key >> 8);
        const uint32_t used = std::max(dataBlocks, 1u) + (sapling ? 1 : 0);
        e[19] = uint8_t(used);
        e[20] = uint8_t(used >> 8);
        e[21] = uint8_t(f.data.size());
        e[22] = uint8_t(f.data.size() >> 8);
        e[23] = uint8_t(f.data.size() >> 16);
        e[30] = 0xE3;
        e[31] = uint8_t(f.aux);
        e[32] = uint8_t(f.aux >> 8);
        e[37] = 2;  // header pointer: the volume directory's key block
    }

    // Bitmap: a set bit is a free block, the high bit of byte 0 is block 0.
    for (uint32_t b = 0; b < blocks; b++) {
        if (used[b]) continue;
        uint8_t* p = blockAt(image, 6 + b / 4096);
        p[(b % 4096) / 8] |= uint8_t(0x80 >> (b % 8));
    }
    return image;
}

// The real ProDOS 2.4.3 disk, or empty when it is not in the test data.
inline std::vector<uint8_t> prodosDisk() {
    std::string po = testData("disks/prodos-2.4.3.po");
    return exists(po) ? readFile(po) : std::vector<uint8_t>{};
}

// A volume that boots ProDOS straight into BASIC.SYSTEM: PRODOS and BASIC.SYSTEM of the
// real disk, nothing else.
inline std::vector<uint8_t> basicSystemVolume(const std::vector<uint8_t>& disk, uint32_t blocks,
                                              uint32_t imageBlocks) {
    auto prodos = readProdosFile(disk, "PRODOS");
    auto basic = readProdosFile(disk, "BASIC.SYSTEM");
    if (!prodos || !basic) return {};
    return formatProdosVolume("HARD", blocks, imageBlocks, disk, {*prodos, *basic});
}

}  // namespace testutil
