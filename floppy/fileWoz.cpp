// WOZ parsing, description and the bit-level reader.
#include "floppy/fileWoz.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "common/errors.h"
#include "common/littleEndian.h"

namespace {

constexpr size_t woz1InfoSize = 37;
constexpr size_t woz2InfoSize = 46;
constexpr size_t woz1TrackRecord = 6656;
constexpr size_t woz1TrackBits = 6646;  // the footer follows

struct chunk {
    size_t offset = 0;  // of the body in the file
    size_t size = 0;
};

std::vector<std::string> split(const std::string& s, char sep) {
    std::vector<std::string> out;
    size_t start = 0;
    for (;;) {
        size_t p = s.find(sep, start);
        if (p == std::string::npos) {
            out.push_back(s.substr(start));
            return out;
        }
        out.push_back(s.substr(start, p - start));
        start = p + 1;
    }
}

}  // namespace

bool isFileWoz(std::span<const uint8_t> data) {
    return data.size() >= 8 && (std::equal(headerWoz1.begin(), headerWoz1.end(), data.begin()) ||
                                std::equal(headerWoz2.begin(), headerWoz2.end(), data.begin()));
}

std::shared_ptr<fileWoz> newFileWoz(std::span<const uint8_t> data) {
    auto f = std::make_shared<fileWoz>();
    if (data.size() >= 8 && std::equal(headerWoz1.begin(), headerWoz1.end(), data.begin()))
        f->version = 1;
    else if (data.size() >= 8 && std::equal(headerWoz2.begin(), headerWoz2.end(), data.begin()))
        f->version = 2;
    else
        throw startupError("Invalid WOZ header");
    f->content.assign(data.begin(), data.end());
    const std::vector<uint8_t>& c = f->content;
    const uint8_t* base = c.data();

    // The CRC at offset 8 is not checked. A remainder of 8 bytes or fewer is ignored.
    std::map<std::string, chunk> chunks;
    size_t offset = 12;
    while (offset + 8 < c.size()) {
        uint32_t size = le32(base + offset + 4);
        if (size == 0) throw startupError("Invalid chunk in WOZ file");
        uint64_t next = uint64_t(offset) + 8 + size;
        if (next > c.size()) throw startupError("Invalid chunk in WOZ file");
        chunks[std::string(reinterpret_cast<const char*>(base + offset), 4)] =
            chunk{offset + 8, size};
        offset = size_t(next);
    }

    auto info = chunks.find("INFO");
    if (info == chunks.end()) throw startupError("Chunk INFO missing from WOZ file");
    const uint8_t* ib = base + info->second.offset;
    size_t need = f->version == 1 ? woz1InfoSize : woz2InfoSize;
    if (info->second.size >= need) {
        woz2Info& i = f->info;
        i.Version = ib[0];
        i.DiskType = ib[1];
        i.WriteProtected = ib[2];
        i.Synchronized = ib[3];
        i.Cleaned = ib[4];
        std::memcpy(i.Creator.data(), ib + 5, 32);
        if (f->version == 2) {
            i.DiskSides = ib[37];
            i.BootSectorFormat = ib[38];
            i.OptimalBitTiming = ib[39];
            i.CompatibleHardware = le16(ib + 40);
            i.RequiredRAM = le16(ib + 42);
            i.LargestTrack = le16(ib + 44);
        }
    }

    auto meta = chunks.find("META");
    if (meta != chunks.end()) {
        std::map<std::string, std::string> m;
        std::string text(reinterpret_cast<const char*>(base + meta->second.offset),
                         meta->second.size);
        for (const auto& line : split(text, '\n')) {
            auto fields = split(line, '\t');
            if (fields.size() >= 2) m[fields[0]] = fields[1];
        }
        f->meta = std::move(m);
    }

    auto tmap = chunks.find("TMAP");
    if (tmap == chunks.end()) throw startupError("Chunk TMAP missing from WOZ file");
    f->trackMap.assign(base + tmap->second.offset, base + tmap->second.offset + tmap->second.size);

    auto flux = chunks.find("FLUX");
    if (flux != chunks.end()) {
        f->fluxMap.assign(base + flux->second.offset,
                          base + flux->second.offset + flux->second.size);
    }

    auto trks = chunks.find("TRKS");
    if (trks == chunks.end()) throw startupError("Chunk TRKS missing from WOZ file");
    std::span<const uint8_t> body(base + trks->second.offset, trks->second.size);
    // Every quarter track the map names must have its record in TRKS.
    size_t records = f->version == 1 ? body.size() / woz1TrackRecord : body.size() / 8;
    records = std::min<size_t>(records, wozTrackEntries);
    for (uint8_t t : f->trackMap) {
        if (t != 0xFF && t >= records) throw startupError("Invalid track map in WOZ file");
    }
    if (f->version == 1) {
        for (size_t k = 0; k < size_t(wozTrackEntries) && (k + 1) * woz1TrackRecord <= body.size();
             k++) {
            const uint8_t* rec = body.data() + k * woz1TrackRecord;
            size_t used = std::min<size_t>(le16(rec + woz1TrackBits), woz1TrackBits);
            f->tracks[k].bitCount = le16(rec + woz1TrackBits + 2);
            f->tracks[k].data = body.subspan(k * woz1TrackRecord, used);
        }
    } else {
        for (size_t j = 0; j < size_t(wozTrackEntries) && 8 * j + 8 <= body.size(); j++) {
            const uint8_t* h = body.data() + 8 * j;
            uint16_t startingBlock = le16(h);
            uint16_t blockCount = le16(h + 2);
            uint32_t bitCount = le32(h + 4);
            if (bitCount == 0) continue;
            f->tracks[j].bitCount = bitCount;
            // Bits outside the TRKS body are left out; they read as zero bits.
            if (startingBlock < 3) continue;
            uint64_t start = 512 * uint64_t(startingBlock - 3) + 1280;
            uint64_t end = start + 512 * uint64_t(blockCount);
            if (start >= body.size()) continue;
            end = std::min<uint64_t>(end, body.size());
            f->tracks[j].data = body.subspan(size_t(start), size_t(end - start));
        }
    }
    return f;
}

const disketteTrackWoz* fileWoz::trackAt(int quarterTrack) const {
    if (quarterTrack < 0 || size_t(quarterTrack) >= trackMap.size()) return nullptr;
    uint8_t t = trackMap[size_t(quarterTrack)];
    if (t >= wozTrackEntries) return nullptr;  // $FF, or a record that does not exist
    return &tracks[t];
}

bool fileWoz::hasBitTracks() const {
    for (size_t q = 0; q < trackMap.size(); q++) {
        const disketteTrackWoz* t = trackAt(int(q));
        if (t && t->bitCount > 0 && !t->data.empty()) return true;
    }
    return false;
}

void fileWoz::dump() const {
    std::printf("Woz image:\n");
    std::printf("  Version: %d\n", info.Version);
    std::printf("  Disk type: %d\n", info.DiskType);
    std::printf("  Write protected: %d\n", info.WriteProtected);
    std::printf("  Synchronized: %d\n", info.Synchronized);
    std::printf("  Cleaned: %d\n", info.Cleaned);
    std::printf("  Creator: ");
    std::fwrite(info.Creator.data(), 1, info.Creator.size(), stdout);
    std::printf("\n");
    if (info.Version > 1) {
        std::printf("  Disk sides: %d\n", info.DiskSides);
        std::printf("  Boot sector format: %d\n", info.BootSectorFormat);
        std::printf("  Optimal bit timing: %d ns\n", info.OptimalBitTiming * 125);
        std::printf("  Compatible hardware: 0x%x\n", info.CompatibleHardware);
        std::printf("  Required RAM: %dKB\n", info.RequiredRAM);
        std::printf("  Largest track: %d blocks\n", info.LargestTrack);
    }
    if (meta) {
        std::printf("  Metadata:\n");
        for (const auto& [k, v] : *meta) std::printf("    %s: %s\n", k.c_str(), v.c_str());
    }
    std::printf("   Tracks:\n");
    for (size_t q = 0; q < trackMap.size(); q++) {
        uint8_t e = trackMap[q];
        if (e == 0xFF) continue;
        uint32_t bits = e < wozTrackEntries ? tracks[e].bitCount : 0;
        size_t bytes = e < wozTrackEntries ? tracks[e].data.size() : 0;
        std::printf("    Track %.2f: %d (%u bits, %zu bytes)\n", double(q) / 4, e, bits, bytes);
    }
    std::fflush(stdout);
}

std::shared_ptr<disketteWoz> newDisquetteWoz(std::shared_ptr<const fileWoz> file) {
    return std::make_shared<disketteWoz>(std::move(file));
}

bool disketteWoz::noiseBit() {
    // xorshift32; a draw from 0 to 99 below 3.
    uint32_t x = noiseState;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    noiseState = x;
    return ((uint64_t(x) * 100) >> 32) < 3;
}

uint8_t disketteWoz::read(int quarterTrack, uint64_t now) {
    if (now < cycle) {  // the clock never goes back; resynchronise if it ever does
        cycle = now;
        return visibleLatch;
    }
    uint64_t n = (now - cycle) / 4;
    cycle += 4 * n;

    const disketteTrackWoz* track = data->trackAt(quarterTrack);
    const uint32_t bits = track ? track->bitCount : 0;
    const uint8_t* bytes = track ? track->data.data() : nullptr;
    const uint64_t readable =
        track ? std::min<uint64_t>(bits, uint64_t(track->data.size()) * 8) : 0;
    uint32_t i = bits ? (position % bits) : 0;

    for (uint64_t cell = 0; cell < n; cell++) {
        position++;
        uint8_t r = 0;
        if (bits) {
            if (position == 0)
                i = 0;
            else if (++i >= bits)
                i = 0;
            if (i < readable) r = (bytes[i >> 3] >> (7 - (i & 7))) & 1;
        }
        mc3470Buffer = uint8_t(((mc3470Buffer << 1) | r) & 0x0F);
        uint8_t b;
        if (mc3470Buffer != 0)
            b = (mc3470Buffer >> 1) & 1;
        else
            b = noiseBit() ? 1 : 0;
        latch = uint8_t((latch << 1) | b);
        if (latch & 0x80) {
            visibleLatch = latch;
            visibleLatchCountDown = 1;
            latch = 0;
        } else if (visibleLatchCountDown > 0) {
            visibleLatchCountDown--;
        } else {
            visibleLatch = latch;
        }
    }
    return visibleLatch;
}

void disketteWoz::write(int, uint8_t, uint64_t) {
    if (writeReported) return;
    writeReported = true;
    std::printf("Write not implemented on woz disk implementation\n");
    std::fflush(stdout);
}

namespace {

constexpr uint8_t wozStateTag = 'W';

}  // namespace

void disketteWoz::saveState(stateWriter& w) const {
    w.u8(wozStateTag);
    w.u32(position);
    w.u64(cycle);
    w.u8(mc3470Buffer);
    w.u8(latch);
    w.u8(visibleLatch);
    w.u8(uint8_t(visibleLatchCountDown));
    w.u32(noiseState);
    w.boolean(writeReported);
}

void disketteWoz::loadState(stateReader& r) {
    if (r.u8() != wozStateTag) r.fail("a medium of another kind");
    uint32_t pos = r.u32();
    uint64_t c = r.u64();
    uint8_t buffer = r.u8();
    uint8_t l = r.u8();
    uint8_t visible = r.u8();
    int8_t countDown = int8_t(r.u8());
    uint32_t noise = r.u32();
    bool reported = r.boolean();
    r.end();
    position = pos;
    cycle = c;
    mc3470Buffer = buffer;
    latch = l;
    visibleLatch = visible;
    visibleLatchCountDown = countDown;
    noiseState = noise;
    writeReported = reported;
}
