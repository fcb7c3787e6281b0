// Builds small WOZ 1 and WOZ 2 files in memory for the tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "floppy/fileNib.h"

namespace floppytest {

using bitStream = std::vector<uint8_t>;  // one bit per entry

inline void put16(std::vector<uint8_t>& v, size_t at, uint32_t x) {
    v[at] = uint8_t(x);
    v[at + 1] = uint8_t(x >> 8);
}
inline void put32(std::vector<uint8_t>& v, size_t at, uint32_t x) {
    put16(v, at, x);
    put16(v, at + 2, x >> 16);
}

inline void appendChunk(std::vector<uint8_t>& file, const std::string& id,
                        const std::vector<uint8_t>& body) {
    size_t at = file.size();
    file.resize(at + 8);
    for (int i = 0; i < 4; i++) file[at + i] = uint8_t(id[i]);
    put32(file, at + 4, uint32_t(body.size()));
    file.insert(file.end(), body.begin(), body.end());
}

inline std::vector<uint8_t> packBits(const bitStream& bits) {
    std::vector<uint8_t> out((bits.size() + 7) / 8, 0);
    for (size_t i = 0; i < bits.size(); i++)
        if (bits[i]) out[i / 8] |= uint8_t(0x80 >> (i % 8));
    return out;
}

inline void appendByte(bitStream& bits, uint8_t b, int width = 8) {
    for (int i = 7; i >= 0; i--) bits.push_back((b >> i) & 1);
    for (int i = 8; i < width; i++) bits.push_back(0);
}

// The bit stream of a 16-sector track: the sector records of nibEncodeTrack with 16 gap
// bytes before each address field instead of 48, every gap byte a 10-bit sync byte.
inline bitStream trackBits(const std::vector<uint8_t>& sectors, uint8_t track) {
    auto nib = nibEncodeTrack(sectors, defaultVolume, track, dos33SectorsLogicalOrder);
    bitStream bits;
    for (int s = 0; s < 16; s++) {
        for (int i = 32; i < 416; i++) {
            bool gap = i < 48 || (i >= 62 && i < 67);
            appendByte(bits, nib[s * 416 + i], gap ? 10 : 8);
        }
    }
    return bits;
}

struct wozSpec {
    int version = 2;
    uint8_t infoVersion = 2;
    uint8_t diskType = 1;
    uint8_t bootSectorFormat = 1;
    bool writeProtected = true;  // the INFO chunk's flag
    std::string creator = "vantor tests";
    std::vector<bitStream> tracks;  // record k
    std::vector<uint8_t> tmap = std::vector<uint8_t>(160, 0xFF);
    std::string meta;           // no META chunk when empty
    std::vector<uint8_t> flux;  // the FLUX chunk's map; no chunk when empty
    bool withInfo = true, withTmap = true, withTrks = true;
};

inline std::vector<uint8_t> infoBody(const wozSpec& s) {
    std::vector<uint8_t> info(60, 0);
    info[0] = s.infoVersion;
    info[1] = s.diskType;
    info[2] = s.writeProtected ? 1 : 0;
    info[3] = 0;
    info[4] = 1;  // cleaned
    for (int i = 0; i < 32; i++) info[5 + i] = i < int(s.creator.size()) ? s.creator[i] : ' ';
    info[37] = 1;
    info[38] = s.bootSectorFormat;
    info[39] = 32;
    put16(info, 40, 0x0003);
    put16(info, 42, 48);
    put16(info, 44, 13);
    return info;
}

inline std::vector<uint8_t> buildWoz(const wozSpec& s) {
    std::vector<uint8_t> file = {'W',  'O',  'Z',  uint8_t('0' + s.version),
                                 0xFF, 0x0A, 0x0D, 0x0A,
                                 0x12, 0x34, 0x56, 0x78};  // CRC not checked
    if (s.withInfo) appendChunk(file, "INFO", infoBody(s));
    if (s.withTmap) appendChunk(file, "TMAP", s.tmap);
    if (s.withTrks) {
        std::vector<uint8_t> body;
        if (s.version == 1) {
            for (const auto& t : s.tracks) {
                std::vector<uint8_t> rec(6656, 0);
                auto packed = packBits(t);
                std::copy(packed.begin(), packed.end(), rec.begin());
                put16(rec, 6646, uint32_t(packed.size()));
                put16(rec, 6648, uint32_t(t.size()));
                body.insert(body.end(), rec.begin(), rec.end());
            }
        } else {
            // Standard layout: the TRKS body starts at file offset 256 when INFO and TMAP
            // come first, and the bits of the first track at block 3.
            body.resize(1280, 0);
            uint32_t block = 3;
            for (size_t k = 0; k < s.tracks.size(); k++) {
                auto packed = packBits(s.tracks[k]);
                uint32_t blocks = uint32_t((packed.size() + 511) / 512);
                packed.resize(blocks * 512, 0);
                put16(body, 8 * k, block);
                put16(body, 8 * k + 2, blocks);
                put32(body, 8 * k + 4, uint32_t(s.tracks[k].size()));
                body.insert(body.end(), packed.begin(), packed.end());
                block += blocks;
            }
        }
        appendChunk(file, "TRKS", body);
    }
    if (!s.flux.empty()) appendChunk(file, "FLUX", s.flux);
    if (!s.meta.empty())
        appendChunk(file, "META", std::vector<uint8_t>(s.meta.begin(), s.meta.end()));
    return file;
}

}  // namespace floppytest
