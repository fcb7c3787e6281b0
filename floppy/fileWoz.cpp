// WOZ parsing, description and the bit-level reader.
#include "floppy/fileWoz.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <zlib.h>

#include "common/errors.h"
#include "common/littleEndian.h"
#include "floppy/imageLock.h"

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
    uint8_t* base = f->content.data();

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
        f->fluxTracks =
            std::any_of(f->fluxMap.begin(), f->fluxMap.end(), [](uint8_t e) { return e != 0xFF; });
    }

    auto trks = chunks.find("TRKS");
    if (trks == chunks.end()) throw startupError("Chunk TRKS missing from WOZ file");
    std::span<uint8_t> body(base + trks->second.offset, trks->second.size);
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
    for (size_t q = 0; q < f->trackMap.size(); q++) {
        const disketteTrackWoz* t = f->trackAt(int(q));
        if (t && t->bitCount > 0 && uint64_t(t->data.size()) * 8 < t->bitCount)
            f->bitsComplete = false;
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

std::shared_ptr<disketteWoz> newDisquetteWoz(std::shared_ptr<fileWoz> file,
                                             const std::string& filename, bool openFile) {
    file->filename = filename;
    if (openFile) file->openImageFile();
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
    if (writing) endWriting(now);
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

namespace {

// Four bytes of a track as one word, its first bit the most significant.
inline uint32_t loadBe32(const uint8_t* p) {
    uint32_t w;
    std::memcpy(&w, p, 4);
    if constexpr (std::endian::native == std::endian::little) w = __builtin_bswap32(w);
    return w;
}
inline void storeBe32(uint8_t* p, uint32_t w) {
    if constexpr (std::endian::native == std::endian::little) w = __builtin_bswap32(w);
    std::memcpy(p, &w, 4);
}

// Writes the top `count` bits (1 to 8) of `v` at bit `at` of a track, most significant
// first; the bits around them are left as they were.
inline void putBits(uint8_t* bytes, uint32_t at, uint8_t v, int count) {
    uint8_t* p = bytes + (at >> 3);
    const unsigned shift = at & 7;
    const unsigned top = (0xFF00u >> count) & 0xFFu;
    const unsigned mask = (top << 8) >> shift;  // over two bytes
    const unsigned bits = (unsigned(v & top) << 8) >> shift;
    p[0] = uint8_t((p[0] & ~(mask >> 8)) | (bits >> 8));
    if (mask & 0xFF) p[1] = uint8_t((p[1] & ~mask) | (bits & 0xFF));
}

}  // namespace

// The bytes of a write loop come one after the other on one track: the cell under the head
// is kept from the write before, and up to 16 cells go in one 32-bit store. False when the
// cells need the general way.
inline bool disketteWoz::storeCells(int quarterTrack, uint64_t cells) {
    if (quarterTrack != cacheQuarterTrack || position != cachePosition || cells > 16 || cells == 0)
        return false;
    disketteTrackWoz& t = *cacheTrack;
    const uint32_t at = cacheIndex + 1 == t.bitCount ? 0 : cacheIndex + 1;
    if (at + cells > t.bitCount || (at >> 3) + 4 > t.data.size()) return false;
    uint8_t* p = t.data.data() + (at >> 3);
    const unsigned shift = at & 7;
    const uint32_t mask = uint32_t(~0u << (32 - cells)) >> shift;
    const uint32_t v = (uint32_t(writeRegister) << 24 >> shift) & mask;
    storeBe32(p, (loadBe32(p) & ~mask) | v);
    position += uint32_t(cells);
    cacheIndex = at + uint32_t(cells) - 1;
    cachePosition = position;
    return true;
}

void disketteWoz::writeCells(int quarterTrack, uint64_t cells) {
    const uint32_t start = position;
    position += uint32_t(cells);
    if (cells == 0 || !data->acceptsWrites()) return;  // write-protect holds the current off
    disketteTrackWoz* track = data->trackAt(quarterTrack);
    // Unformatted in the image: a track of zero bits is made there to take the bits.
    if (!track || track->bitCount == 0) track = data->addTrack(quarterTrack);
    const uint32_t bits = track ? track->bitCount : 0;
    if (bits == 0) {
        if (!missingTrackReported) {
            missingTrackReported = true;
            std::fprintf(stderr, "%s has no track %.2f: the bits written there are not kept\n",
                         data->filename.empty() ? "The disk" : data->filename.c_str(),
                         double(quarterTrack) / 4);
            std::fflush(stderr);
        }
        return;
    }
    // Only the last revolution's cells stay; the register has 8 bits, then zeros follow.
    uint64_t k = cells > bits ? cells - bits : 0;
    uint32_t at = uint32_t((uint64_t(uint32_t(start + 1) % bits) + k) % bits);
    uint8_t* bytes = track->data.data();
    while (k < cells) {
        uint64_t count = std::min<uint64_t>(cells - k, 8);
        uint8_t v = 0;
        if (k < 8) {
            count = std::min<uint64_t>(count, 8 - k);
            v = uint8_t(writeRegister << k);
        }
        count = std::min<uint64_t>(count, bits - at);
        putBits(bytes, at, v, int(count));
        k += count;
        at += uint32_t(count);
        if (at == bits) at = 0;
    }
    if (!data->filename.empty()) data->unsaved = true;
    // From here on the stores of the fast way mark nothing: the bits are unsaved already,
    // and a save (at flush) or a new file forgets this track.
    cacheQuarterTrack = quarterTrack;
    cacheTrack = track;
    cachePosition = position;
    cacheIndex = at == 0 ? bits - 1 : at - 1;
}

void disketteWoz::write(int quarterTrack, uint8_t value, uint64_t now) {
    if (now < cycle) now = cycle;  // the clock never goes back
    if (writing) {
        // The processor's instructions take no penalty cycles, so a loop that loads every
        // 32 cycles on the hardware may load every 28 to 31 here: a load more than 24 cycles
        // after the one before lets that byte's 8 bits out whole. Longer intervals give one
        // cell per 4 cycles, rounded (a sync loop of 39 or 40 cycles writes 10).
        const uint64_t interval = now - cycle;
        const uint64_t cells =
            interval > 24 ? std::max<uint64_t>(8, (interval + 2) / 4) : interval / 4;
        if (!storeCells(writeQuarterTrack, cells)) writeCells(writeQuarterTrack, cells);
    } else {
        // Write mode starts: the cells since the last read pass unread.
        position += uint32_t((now - cycle) / 4);
    }
    cycle = now;
    writing = true;
    writeRegister = value;
    writeQuarterTrack = quarterTrack;
}

void disketteWoz::endWriting(uint64_t now) {
    if (now < cycle) now = cycle;
    const uint64_t cells = std::min<uint64_t>(8, (now - cycle) / 4);
    writeCells(writeQuarterTrack, cells);
    cycle += 4 * cells;
    writing = false;
}

void disketteWoz::powerOff(uint64_t now) {
    if (writing) endWriting(now);
    flush();
}

void disketteWoz::flush() {
    cacheQuarterTrack = -1;
    if (data->unsaved) data->save();
}

void disketteWoz::retrySaves() {
    data->quiet = true;
    flush();
    data->quiet = false;
}

unsavedChanges disketteWoz::takeUnsavedChanges() {
    unsavedChanges u;
    if (!data->unsaved) return u;
    u.reason = data->lastFailure;
    const uint32_t crc = data->chunksCrc();
    for (int i = 0; i < 4; i++) data->content[8 + size_t(i)] = uint8_t(crc >> (8 * i));
    u.image = data->content;
    data->unsaved = false;
    return u;
}

void disketteWoz::openImageFile() {
    cacheQuarterTrack = -1;
    data->openImageFile();
}

namespace {

bool isStoreOrUrl(const std::string& name) {
    return name.starts_with("<internal>/") || name.starts_with("http://") ||
           name.starts_with("https://");
}

}  // namespace

fileWoz::~fileWoz() {
    closeLockedImageFile(fd);
}

uint32_t fileWoz::chunksCrc() const {
    if (content.size() <= 12) return 0;
    return uint32_t(::crc32(0, content.data() + 12, uInt(content.size() - 12)));
}

bool fileWoz::acceptsWrites() const {
    return !info.WriteProtected && !fluxTracks && bitsComplete && !writeFailed &&
           (filename.empty() || fd >= 0);
}

void fileWoz::openImageFile() {
    if (fd >= 0 || filename.empty() || isStoreOrUrl(filename)) return;
    // A disk that never takes bits needs no file to write into, nor its lock.
    if (info.WriteProtected || fluxTracks || !bitsComplete) return;
    lockedImageFile file = openLockedImageFile(filename);
    if (file.fd < 0) {
        // A read-only file is write-protected without a word, as before; a lock says so.
        lockedByAnother = file.lockedByAnother;
        if (file.lockedByAnother) {
            std::fprintf(stderr, "%s: the disk is write-protected\n", file.line.c_str());
            std::fflush(stderr);
        }
        return;
    }
    fd = file.fd;
    struct stat info;
    fileSize = fstat(fd, &info) == 0 ? uint64_t(info.st_size) : 0;
}

std::string fileWoz::fileProblem() const {
    if (fd < 0) return "it is not open for writing";
    return lockedImageFileProblem(fd, filename, static_cast<long long>(fileSize), false);
}

disketteTrackWoz* fileWoz::addTrack(int quarterTrack) {
    if (quarterTrack < 0 || size_t(quarterTrack) >= trackMap.size()) return nullptr;
    // The chunks as they lie in the file.
    size_t tmapAt = 0, trksAt = 0, trksSize = 0, infoAt = 0, infoSize = 0;
    for (size_t offset = 12; offset + 8 < content.size();) {
        const uint32_t size = le32(content.data() + offset + 4);
        const std::string id(reinterpret_cast<const char*>(content.data() + offset), 4);
        if (id == "INFO") infoAt = offset + 8, infoSize = size;
        if (id == "TMAP") tmapAt = offset + 8;
        if (id == "TRKS") trksAt = offset + 8, trksSize = size;
        offset += 8 + size_t(size);
    }
    if (trksAt == 0 || tmapAt == 0) return nullptr;
    // The record: the one the map names, or the first that no map uses.
    size_t record = trackMap[size_t(quarterTrack)];
    if (record >= size_t(wozTrackEntries)) {
        record = size_t(wozTrackEntries);
        for (size_t k = 0; k < size_t(wozTrackEntries) && record == size_t(wozTrackEntries); k++) {
            const bool used = tracks[k].bitCount > 0 ||
                              std::find(trackMap.begin(), trackMap.end(), k) != trackMap.end() ||
                              std::find(fluxMap.begin(), fluxMap.end(), k) != fluxMap.end();
            if (!used) record = k;
        }
        if (record == size_t(wozTrackEntries)) return nullptr;
    }
    // As long as the longest whole track of the disk (at most 32 blocks), or 51200 bits (a
    // track at 300 rpm).
    uint32_t bits = 0;
    for (const disketteTrackWoz& t : tracks)
        if (t.bitCount <= 32 * 4096 && uint64_t(t.data.size()) * 8 >= t.bitCount)
            bits = std::max(bits, t.bitCount);
    if (bits == 0) bits = 51200;

    std::vector<uint8_t> body(content.begin() + ptrdiff_t(trksAt),
                              content.begin() + ptrdiff_t(trksAt + trksSize));
    if (version == 1) {
        bits = std::min<uint32_t>(bits, uint32_t(woz1TrackBits * 8));
        // Records lie one after the other: only the next one, or an empty one, can be made.
        if ((record + 1) * woz1TrackRecord > body.size()) {
            if (record * woz1TrackRecord != body.size()) return nullptr;
            body.resize(body.size() + woz1TrackRecord, 0);
        }
        uint8_t* rec = body.data() + record * woz1TrackRecord;
        std::fill(rec, rec + woz1TrackBits, 0);
        const uint32_t bytes = (bits + 7) / 8;
        rec[woz1TrackBits] = uint8_t(bytes);
        rec[woz1TrackBits + 1] = uint8_t(bytes >> 8);
        rec[woz1TrackBits + 2] = uint8_t(bits);
        rec[woz1TrackBits + 3] = uint8_t(bits >> 8);
    } else {
        if (body.size() < 1280) return nullptr;
        body.resize(1280 + (body.size() - 1280 + 511) / 512 * 512, 0);
        const uint32_t blocks = (bits + 4095) / 4096;
        const uint32_t start = 3 + uint32_t((body.size() - 1280) / 512);
        if (start + blocks > 0xFFFF) return nullptr;
        body.resize(body.size() + 512 * size_t(blocks), 0);
        uint8_t* entry = body.data() + 8 * record;
        entry[0] = uint8_t(start);
        entry[1] = uint8_t(start >> 8);
        entry[2] = uint8_t(blocks);
        entry[3] = uint8_t(blocks >> 8);
        for (int i = 0; i < 4; i++) entry[4 + i] = uint8_t(bits >> (8 * i));
        if (infoSize >= woz2InfoSize && le16(content.data() + infoAt + 44) < blocks) {
            content[infoAt + 44] = uint8_t(blocks);
            content[infoAt + 45] = uint8_t(blocks >> 8);
        }
    }
    // The head writes over the quarter tracks beside it too, where they hold nothing.
    for (int q = quarterTrack - 1; q <= quarterTrack + 1; q++) {
        if (q < 0 || size_t(q) >= trackMap.size()) continue;
        if (q == quarterTrack || content[tmapAt + size_t(q)] >= wozTrackEntries)
            content[tmapAt + size_t(q)] = uint8_t(record);
    }
    std::vector<uint8_t> bytes(content.begin(), content.begin() + ptrdiff_t(trksAt - 8));
    bytes.insert(bytes.end(), {'T', 'R', 'K', 'S'});
    for (int i = 0; i < 4; i++) bytes.push_back(uint8_t(body.size() >> (8 * i)));
    bytes.insert(bytes.end(), body.begin(), body.end());
    bytes.insert(bytes.end(), content.begin() + ptrdiff_t(trksAt + trksSize), content.end());
    std::shared_ptr<fileWoz> made;
    try {
        made = newFileWoz(bytes);
    } catch (const startupError&) {
        return nullptr;
    }
    const disketteTrackWoz& t = made->tracks[record];
    if (t.bitCount != bits || uint64_t(t.data.size()) * 8 < bits) return nullptr;
    // The new tracks point into the new bytes, which move here whole.
    content = std::move(made->content);
    tracks = made->tracks;
    trackMap = made->trackMap;
    info = made->info;
    unsaved = !filename.empty();
    return &tracks[record];
}

bool fileWoz::save() {
    if (!unsaved) return true;
    if (filename.empty()) {  // a disk made in memory keeps its bits there
        unsaved = false;
        return true;
    }
    std::string problem = fileProblem();
    std::string target, temporary;
    int t = -1;
    if (problem.empty()) {
        // The file itself, not a symbolic link to it, is replaced.
        if (char* real = ::realpath(filename.c_str(), nullptr)) {
            target = real;
            std::free(real);
        } else {
            problem = std::strerror(errno);
        }
    }
    if (problem.empty()) {
        size_t slash = target.rfind('/');
        temporary = target.substr(0, slash + 1) + "." + target.substr(slash + 1) + ".XXXXXX";
        t = ::mkostemp(temporary.data(), O_CLOEXEC);
        if (t < 0) problem = std::strerror(errno);
    }
    if (problem.empty()) {
        struct stat opened;
        if (fstat(fd, &opened) == 0) (void)::fchmod(t, opened.st_mode & 07777);
        (void)flock(t, LOCK_EX | LOCK_NB);  // nobody else knows the file yet
        const uint32_t crc = chunksCrc();
        for (int i = 0; i < 4; i++) content[8 + size_t(i)] = uint8_t(crc >> (8 * i));
        problem = writeFully(t, content.data(), content.size());
        if (problem.empty() && ::fsync(t) != 0) problem = std::strerror(errno);
        if (problem.empty() && ::rename(temporary.c_str(), target.c_str()) != 0)
            problem = std::strerror(errno);
    }
    if (!problem.empty()) {
        if (t >= 0) {
            ::close(t);
            ::unlink(temporary.c_str());
        }
        writeFailed = true;
        lastFailure = problem;
        if (quiet) return false;
        std::fprintf(stderr,
                     "Written tracks can't be saved to %s: %s; kept in memory, the disk is now "
                     "write-protected\n",
                     filename.c_str(), problem.c_str());
        std::fflush(stderr);
        return false;
    }
    // The new file takes the old one's place and its lock.
    replaceLockedImageFile(fd, t);
    fd = t;
    fileSize = content.size();
    unsaved = false;
    return true;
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
    w.boolean(writing);
    w.u8(writeRegister);
    w.i32(writeQuarterTrack);
    w.boolean(data->unsaved);
    if (data->unsaved)
        for (const disketteTrackWoz& t : data->tracks) w.block(t.data);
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
    bool w = r.boolean();
    uint8_t reg = r.u8();
    int32_t wqt = r.i32();
    bool written = r.boolean();
    std::vector<std::span<const uint8_t>> bits;
    if (written)
        for (const disketteTrackWoz& t : data->tracks) bits.push_back(r.block(t.data.size()));
    r.end();
    position = pos;
    cycle = c;
    mc3470Buffer = buffer;
    latch = l;
    visibleLatch = visible;
    visibleLatchCountDown = countDown;
    noiseState = noise;
    writing = w;
    writeRegister = reg;
    writeQuarterTrack = wqt;
    cacheQuarterTrack = -1;
    if (written) {
        for (size_t k = 0; k < bits.size(); k++)
            std::copy(bits[k].begin(), bits[k].end(), data->tracks[k].data.begin());
        data->unsaved = true;
    }
}
