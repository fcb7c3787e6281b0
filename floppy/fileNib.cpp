// Nibble images, sector images and the 6-and-2 track encoding of DOS 3.3.
#include "floppy/fileNib.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "common/errors.h"
#include "floppy/imageLock.h"
#include "floppy/fileWoz.h"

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

bool endsWithPo(const std::string& name) {
    if (name.size() < 2) return false;
    char a = char(std::tolower(static_cast<unsigned char>(name[name.size() - 2])));
    char b = char(std::tolower(static_cast<unsigned char>(name[name.size() - 1])));
    return a == 'p' && b == 'o';
}

bool isStore(const std::string& name) {
    return name.starts_with("<internal>/");
}

bool isUrl(const std::string& name) {
    return name.starts_with("http://") || name.starts_with("https://");
}

}  // namespace

int findProlog(uint8_t diskPrologByte3, std::span<const uint8_t> data, int position) {
    int64_t r = findPrologRaw(diskPrologByte3, data, position);
    return r < 0 ? -1 : int(r % int64_t(data.size()));
}

bool isFileNib(std::span<const uint8_t> data) {
    return data.size() == size_t(nibImageSize);
}
bool isFileDsk(std::span<const uint8_t> data) {
    return data.size() == size_t(dskImageSize);
}

std::shared_ptr<fileNib> newFileNib(std::span<const uint8_t> data, const std::string& filename,
                                    bool openFile) {
    auto f = std::make_shared<fileNib>();
    f->data.assign(data.begin(), data.end());
    f->data.resize(nibImageSize);
    if (!filename.empty()) {
        f->filename = filename;
        f->supportsWrite = true;
        if (openFile) f->openImageFile();
    }
    return f;
}

std::shared_ptr<fileNib> newFileDsk(std::span<const uint8_t> data, const std::string& filename,
                                    bool openFile) {
    std::vector<uint8_t> padded;
    if (data.size() < size_t(dskImageSize)) {
        padded.assign(data.begin(), data.end());
        padded.resize(dskImageSize);
        data = padded;
    }
    auto f = std::make_shared<fileNib>();
    f->logicalOrder = endsWithPo(filename) ? &prodosSectorsLogicalOrder : &dos33SectorsLogicalOrder;
    f->filename = filename;
    // A disk of the store, or one made in memory, has no file to be saved into.
    f->supportsWrite = !filename.empty() && !isStore(filename);
    if (openFile) f->openImageFile();
    f->data.reserve(nibImageSize);
    for (int t = 0; t < nibTracks; t++) {
        auto enc = nibEncodeTrack(data.subspan(size_t(t) * dskBytesPerTrack, dskBytesPerTrack),
                                  defaultVolume, uint8_t(t), *f->logicalOrder);
        f->data.insert(f->data.end(), enc.begin(), enc.end());
    }
    return f;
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

fileNib::~fileNib() {
    closeLockedImageFile(fd);
}

void fileNib::setReadOnly(const std::string& reason, const std::string& line) {
    readOnly = true;
    readOnlyReason = reason;
    std::fflush(stdout);
    std::fprintf(stderr, "%s: the disk is write-protected\n", line.c_str());
    std::fflush(stderr);
}

void fileNib::openImageFile() {
    if (fd >= 0 || readOnly || !supportsWrite) return;
    if (isUrl(filename)) {
        setReadOnly("a disk from the network can't be saved", filename + " comes from the network");
        return;
    }
    lockedImageFile file = openLockedImageFile(filename);
    if (file.fd < 0) {
        lockedByAnother = file.lockedByAnother;
        setReadOnly(file.reason, file.line);
        return;
    }
    fd = file.fd;
}

std::string fileNib::fileProblem() const {
    return lockedImageFileProblem(fd, filename, logicalOrder ? dskImageSize : nibImageSize, true);
}

void fileNib::reportFailure(int t, const std::string& reason) {
    lastFailure = reason;
    if (quiet) return;
    std::fflush(stdout);
    std::fprintf(stderr,
                 "Track %d can't be written to %s: %s; kept in memory, the disk is now "
                 "write-protected\n",
                 t, filename.c_str(), reason.c_str());
    std::fflush(stderr);
}

bool fileNib::saveTrack(int t) {
    if (!supportsWrite) {
        unsaved.reset(size_t(t));
        if (isStore(filename) && !memoryNoticeShown) {
            memoryNoticeShown = true;
            std::printf(
                "%s is the built-in disk: it keeps its changes in memory only, until "
                "the program ends\n",
                filename.c_str());
            std::fflush(stdout);
        }
        return true;
    }
    // A medium made without its file takes it at its first save.
    if (fd < 0) openImageFile();
    if (fd < 0) {
        // Written in spite of the write-protect sense: the track stays pending.
        unsaved.set(size_t(t));
        reportFailure(t, readOnlyReason);
        return false;
    }
    // A nibble image takes the track as it is; a sector image its decoded sectors.
    nibDecodeResult decoded;
    if (logicalOrder) {
        decoded = nibDecodeTrack(trackSpan(t), *logicalOrder);
    } else {
        auto bytes = trackSpan(t);
        decoded.data.assign(bytes.begin(), bytes.end());
    }
    if (!decoded.ok()) {
        // Kept in memory, never in the file as if saved: the disk is write-protected.
        unsaved.set(size_t(t));
        writeFailed = true;
        lastFailure = "its sectors can't be decoded from nibbles: " + decoded.error;
        if (!undecodable.test(size_t(t))) {
            undecodable.set(size_t(t));
            std::printf(
                "Data written can't be decoded from nibbles: track %d of %s (%s); kept "
                "in memory, the disk is now write-protected\n",
                t, filename.c_str(), decoded.error.c_str());
            std::fflush(stdout);
        }
        return false;
    }
    undecodable.reset(size_t(t));
    // Only into the file opened at load, and only while its name still leads to it with its
    // full size: never into another disk's file, never growing a truncated one back.
    std::string problem = fileProblem();
    if (problem.empty()) {
        const uint8_t* p = decoded.data.data();
        size_t left = decoded.data.size();
        off_t offset = off_t(t) * off_t(decoded.data.size());
        while (left > 0) {
            ssize_t w = ::pwrite(fd, p, left, offset);
            if (w < 0 && errno == EINTR) continue;
            if (w < 0) {
                problem = std::strerror(errno);
                break;
            }
            if (w == 0) {
                problem = "nothing was written";
                break;
            }
            p += w;
            left -= size_t(w);
            offset += w;
        }
    }
    if (!problem.empty()) {
        unsaved.set(size_t(t));
        writeFailed = true;
        reportFailure(t, problem);
        return false;
    }
    unsaved.reset(size_t(t));
    unsynced.set(size_t(t));
    return true;
}

void fileNib::retryUnsaved() {
    for (int t = 0; t < nibTracks && unsaved.any(); t++) {
        if (unsaved.test(size_t(t))) saveTrack(t);
    }
}

std::vector<uint8_t> fileNib::imageBytes() const {
    if (!logicalOrder) return data;  // a NIB image is its disk bytes
    std::vector<uint8_t> image;
    image.reserve(dskImageSize);
    for (int t = 0; t < nibTracks; t++) {
        nibDecodeResult decoded = nibDecodeTrack(trackSpan(t), *logicalOrder);
        // A track that has no sector form: the whole disk as the NIB image of its disk
        // bytes, which loses nothing the program wrote.
        if (!decoded.ok()) return data;
        image.insert(image.end(), decoded.data.begin(), decoded.data.end());
    }
    return image;
}

unsavedChanges fileNib::takeUnsaved() {
    unsavedChanges u;
    for (int t = 0; t < nibTracks; t++)
        if (unsaved.test(size_t(t))) u.tracks.push_back(t);
    if (u.tracks.empty()) return u;
    u.reason = lastFailure;
    u.image = imageBytes();
    unsaved.reset();
    return u;
}

void fileNib::sync() {
    if (fd < 0 || unsynced.none()) return;
    if (::fsync(fd) != 0) {
        // What the kernel held may be lost: write those tracks again next time.
        const std::string reason = std::strerror(errno);
        for (int t = 0; t < nibTracks; t++) {
            if (unsynced.test(size_t(t))) reportFailure(t, reason);
        }
        unsaved |= unsynced;
        writeFailed = true;
    }
    unsynced.reset();
}

uint8_t diskette16sector::read(int quarterTrack, uint64_t cycle) {
    const uint8_t* track = nib->track(trackOf(quarterTrack));
    writing = false;
    // The last byte complete by now is the latch's.
    turnTo(cycle);
    // Cycles since the last byte was complete (0 to 32 after a write).
    uint64_t ahead = nextByte - cycle;
    int since = ahead >= uint64_t(nibCyclesPerByte) ? 0 : nibCyclesPerByte - int(ahead);
    if (since < nibLatchHold) {
        int last = position == 0 ? nibBytesPerTrack - 1 : position - 1;
        return track[last];
    }
    // The register has cleared and shifts the next byte in, one bit a cell.
    int bits = since / 4;
    return uint8_t(track[position] >> (8 - bits));
}

void diskette16sector::write(int quarterTrack, uint8_t value, uint64_t cycle) {
    const int t = trackOf(quarterTrack);
    uint8_t* track = nib->track(t);
    if (writing && t == writeTrack) {
        // `position` holds the last byte written; a load after a whole turn of the disk
        // has written the track around.
        const uint64_t turn = uint64_t(nibBytesPerTrack) * nibCyclesPerByte;
        const uint64_t spacing = std::min(cycle - std::min(cycle, lastLoad), turn);
        if (spacing > uint64_t(nibCyclesPerByte))
            slack = std::min(slack + spacing - nibCyclesPerByte, turn);
        const uint8_t previous = track[position];
        if (++position == nibBytesPerTrack) position = 0;
        // In a sync gap, the time without bytes becomes more sync bytes.
        if (previous == 0xFF) {
            for (; slack >= uint64_t(nibCyclesPerByte); slack -= nibCyclesPerByte) {
                track[position] = 0xFF;
                if (++position == nibBytesPerTrack) position = 0;
            }
        }
    } else {
        // The first byte goes into the one under the head.
        turnTo(cycle);
        slack = 0;
    }
    track[position] = value;
    writing = true;
    writeTrack = t;
    lastLoad = cycle;
    // The disk turns on from the byte written: it is complete when its last bit is out.
    nextByte = cycle + nibCyclesPerByte;
}

void diskette16sectorWritable::powerOff(uint64_t cycle) {
    diskette16sector::powerOff(cycle);
    commit();
}

void diskette16sectorWritable::write(int quarterTrack, uint8_t value, uint64_t cycle) {
    int t = trackOf(quarterTrack);
    if (hasDirtyTrack && dirtyTrack != t) commit();
    diskette16sector::write(quarterTrack, value, cycle);
    hasDirtyTrack = true;
    dirtyTrack = t;
}

void diskette16sectorWritable::commit() {
    // The dirty track joins those whose save failed before; each is tried once.
    if (hasDirtyTrack) {
        nib->unsaved.set(size_t(dirtyTrack));
        hasDirtyTrack = false;
    }
    nib->retryUnsaved();
}

void diskette16sectorWritable::flush() {
    commit();
    nib->sync();
}

void diskette16sectorWritable::retrySaves() {
    nib->quiet = true;
    flush();
    nib->quiet = false;
}

unsavedChanges diskette16sectorWritable::takeUnsavedChanges() {
    if (hasDirtyTrack) {
        nib->unsaved.set(size_t(dirtyTrack));
        hasDirtyTrack = false;
    }
    return nib->takeUnsaved();
}

std::shared_ptr<diskette> newDisketteFromData(std::vector<uint8_t> data,
                                              const std::string& filename, bool openFile) {
    if (isFileNib(data))
        return std::make_shared<diskette16sectorWritable>(newFileNib(data, filename, openFile));
    if (isFileDsk(data))
        return std::make_shared<diskette16sectorWritable>(newFileDsk(data, filename, openFile));
    if (isFileWoz(data)) {
        auto woz = newFileWoz(data);
        if (woz->info.DiskType != 1) throw startupError("Only 5.25 disks are supported");
        if (woz->info.BootSectorFormat == 2)
            throw startupError("Woz 13 sector disks are not supported");
        // Flux timings are not read: such a disk would never boot.
        if (!woz->fluxMap.empty() && !woz->hasBitTracks())
            throw startupError("Woz disks with flux tracks only are not supported");
        return newDisquetteWoz(std::move(woz), filename, openFile);
    }
    std::string head;  // the first bytes, where a format puts its signature
    for (size_t i = 0; i < data.size() && i < 8; i++) head += strprintf(" %02X", data[i]);
    throw startupError(strprintf(
        "Diskette format not supported: %s is %zu bytes%s%s; a floppy image is a DSK, DO or PO "
        "of %d bytes, a NIB of %d bytes or a WOZ file (WOZ1 or WOZ2 header)",
        filename.c_str(), data.size(), head.empty() ? "" : ", starting", head.c_str(), dskImageSize,
        nibImageSize));
}

namespace {

constexpr uint8_t nibStateTag = 'N';

}  // namespace

void diskette16sector::saveState(stateWriter& w) const {
    w.u8(nibStateTag);
    w.i32(position);
    w.u64(nextByte);
    bool keepBytes = !nib->supportsWrite || nib->fd < 0 || nib->writeFailed;
    w.boolean(keepBytes);
    if (keepBytes) w.block(nib->data);
}

void diskette16sector::loadState(stateReader& r) {
    if (r.u8() != nibStateTag) r.fail("a medium of another kind");
    int32_t pos = r.range(0, nibBytesPerTrack - 1);
    uint64_t next = r.u64();
    std::span<const uint8_t> bytes;
    if (r.boolean()) bytes = r.block(nib->data.size());
    r.end();
    position = pos;
    nextByte = next;
    if (!bytes.empty()) std::copy(bytes.begin(), bytes.end(), nib->data.begin());
}
