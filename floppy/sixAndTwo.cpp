// The 6-and-2 encoding of DOS 3.3 and ProDOS: a sector's 256 bytes as 342 six-bit values,
// each written as one of 64 disk bytes, inside the address and data fields of a track.
#include <algorithm>
#include <cstring>

#include "floppy/fileNib.h"

const sectorOrder dos33SectorsLogicalOrder = {0, 7, 14, 6, 13, 5, 12, 4, 11, 3, 10, 2, 9, 1, 8, 15};
const sectorOrder prodosSectorsLogicalOrder = {0, 8,  1, 9,  2, 10, 3, 11,
                                               4, 12, 5, 13, 6, 14, 7, 15};

const std::array<uint8_t, 64> sixAndTwoTranslateTable = {
    0x96, 0x97, 0x9A, 0x9B, 0x9D, 0x9E, 0x9F, 0xA6, 0xA7, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF, 0xB2, 0xB3,
    0xB4, 0xB5, 0xB6, 0xB7, 0xB9, 0xBA, 0xBB, 0xBC, 0xBD, 0xBE, 0xBF, 0xCB, 0xCD, 0xCE, 0xCF, 0xD3,
    0xD6, 0xD7, 0xD9, 0xDA, 0xDB, 0xDC, 0xDD, 0xDE, 0xDF, 0xE5, 0xE6, 0xE7, 0xE9, 0xEA, 0xEB, 0xEC,
    0xED, 0xEE, 0xEF, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF9, 0xFA, 0xFB, 0xFC, 0xFD, 0xFE, 0xFF,
};

const std::array<int16_t, 256> sixAndTwoUntranslateTable = [] {
    std::array<int16_t, 256> t{};
    t.fill(-1);
    for (int i = 0; i < 64; i++) t[sixAndTwoTranslateTable[i]] = int16_t(i);
    return t;
}();

namespace {

constexpr int sectorRecordSize = 416;
constexpr int auxValues = 86;
constexpr int dataValues = auxValues + 256;  // 342
// The bytes between an address field's last byte and its data prologue at most: the gap
// the format leaves there, and what a rewrite of the data field moves it by.
constexpr int maxGapBeforeData = 48;

// Bits 0 and 1 of a byte swapped: the order in which the 6-and-2 scheme stores them.
inline uint8_t swapLowBits(uint8_t v) {
    return uint8_t(((v & 1) << 1) | ((v >> 1) & 1));
}

void append44(std::vector<uint8_t>& out, uint8_t v) {
    out.push_back(uint8_t((v >> 1) | 0xAA));
    out.push_back(uint8_t(v | 0xAA));
}

inline uint8_t decode44(uint8_t first, uint8_t second) {
    return uint8_t(((first & 0x55) << 1) | (second & 0x55));
}

// Index p + 3 (not reduced) of the first prologue starting at p >= position, or -1.
int64_t findPrologRaw(uint8_t byte3, std::span<const uint8_t> data, int64_t position) {
    size_t n = data.size();
    if (n == 0 || position < 0) return -1;
    for (size_t p = size_t(position); p < n; p++) {
        if (data[p] == 0xD5 && data[(p + 1) % n] == 0xAA && data[(p + 2) % n] == byte3)
            return int64_t(p) + 3;
    }
    return -1;
}

}  // namespace

int findProlog(uint8_t diskPrologByte3, std::span<const uint8_t> data, int position) {
    int64_t r = findPrologRaw(diskPrologByte3, data, position);
    return r < 0 ? -1 : int(r % int64_t(data.size()));
}

std::vector<uint8_t> nibEncodeTrack(std::span<const uint8_t> data, uint8_t volume, uint8_t track,
                                    const sectorOrder& logicalOrder) {
    std::vector<uint8_t> out;
    out.reserve(nibBytesPerTrack);
    for (int s = 0; s < dskSectorsPerTrack; s++) {
        const uint8_t* src = data.data() + dskBytesPerSector * logicalOrder[s];

        // Six high bits of each byte, then the low pairs of three bytes per auxiliary value.
        uint8_t values[dataValues] = {};
        for (int i = 0; i < 256; i++) {
            values[auxValues + i] = uint8_t(src[i] >> 2);
            values[i % auxValues] |= uint8_t(swapLowBits(src[i]) << (2 * (i / auxValues)));
        }

        out.insert(out.end(), 48, 0xFF);
        out.insert(out.end(), {0xD5, 0xAA, 0x96});
        append44(out, volume);
        append44(out, track);
        append44(out, uint8_t(s));
        append44(out, uint8_t(volume ^ track ^ s));
        out.insert(out.end(), {0xDE, 0xAA, 0xEB});
        out.insert(out.end(), 5, 0xFF);
        out.insert(out.end(), {0xD5, 0xAA, 0xAD});
        uint8_t previous = 0;
        for (uint8_t v : values) {
            out.push_back(sixAndTwoTranslateTable[(v ^ previous) & 0x3F]);
            previous = v;
        }
        out.push_back(sixAndTwoTranslateTable[previous & 0x3F]);
        out.insert(out.end(), {0xDE, 0xAA, 0xEB});
    }
    return out;
}

nibDecodeResult nibDecodeTrack(std::span<const uint8_t> data, const sectorOrder& logicalOrder) {
    nibDecodeResult r;
    r.data.assign(dskBytesPerTrack, 0);
    const int64_t n = int64_t(data.size());
    auto at = [&](int64_t i) { return data[size_t(i % n)]; };
    std::bitset<dskSectorsPerTrack> found;
    // Why the copies of a sector seen so far cannot be used; null once a whole one is found.
    std::array<const char*, dskSectorsPerTrack> damaged{};

    // Indices are kept unreduced and only grow, so a record that wraps around the end of
    // the track is decoded once and ends the search.
    int64_t search = 0;
    while (search < n) {
        int64_t a = findPrologRaw(0x96, data, search);
        if (a < 0) break;
        search = a;
        uint8_t volume = decode44(at(a), at(a + 1));
        uint8_t trackNumber = decode44(at(a + 2), at(a + 3));
        uint8_t sector = decode44(at(a + 4), at(a + 5));
        uint8_t check = decode44(at(a + 6), at(a + 7));
        if (sector >= dskSectorsPerTrack) continue;  // not a sector this format can hold
        if ((volume ^ trackNumber ^ sector) != check) continue;  // not a whole address field

        // The data field follows within the gap after the address field, or belongs to
        // another sector.
        int64_t from = a + 11;
        int64_t wrap = from >= n ? n : 0;
        int64_t d = findPrologRaw(0xAD, data, from - wrap);
        if (d < 0 || d + wrap - from > maxGapBeforeData) continue;
        int64_t i = d + wrap;

        // 342 values, each stored as its difference from the one before, then the last value.
        uint8_t values[dataValues];
        uint8_t previous = 0;
        const char* problem = nullptr;
        for (int j = 0; j <= dataValues && !problem; j++) {
            int16_t e = sixAndTwoUntranslateTable[at(i++)];
            if (e < 0) {
                problem = "Invalid byte from nib data";
            } else if (j < dataValues) {
                previous ^= uint8_t(e);
                values[j] = previous;
            } else if (uint8_t(e) != previous) {
                problem = "Checksum error in a data field";
            }
        }
        if (found.test(sector)) {
            if (!problem) search = i;
            continue;  // the first whole copy counts
        }
        if (problem) {
            damaged[sector] = problem;
            continue;
        }
        search = i;
        found.set(sector);
        damaged[sector] = nullptr;
        uint8_t* out = r.data.data() + dskBytesPerSector * logicalOrder[sector];
        for (int j = 0; j < 256; j++) {
            uint8_t pair = uint8_t((values[j % auxValues] >> (2 * (j / auxValues))) & 3);
            out[j] = uint8_t((values[auxValues + j] << 2) | swapLowBits(pair));
        }
    }
    for (const char* problem : damaged) {
        if (problem) {
            r.error = problem;
            break;
        }
    }
    return r;
}
