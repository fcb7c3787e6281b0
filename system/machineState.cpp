#include "system/machineState.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <map>
#include <string_view>

#include "cards/noSlotClock.h"
#include "common/errors.h"
#include "machine/apple2.h"
#include "machine/cardBase.h"
#include "machine/characterGenerator.h"
#include "resources/resources.h"
#include "system/cardTable.h"
#include "system/mainApple.h"
#include "system/options.h"

namespace {

constexpr char stateMagic[8] = {'V', 'T', 'S', 'T', 'A', 'T', 'E', '\n'};
constexpr size_t headerBytes = 8 + 4 + 8;
constexpr size_t trailerBytes = 4;

// The sections, in the order they are written and applied. The first version of the format
// has no IMGS, the record of the images.
constexpr const char* sectionTags[] = {"CONF", "IMGS", "MACH", "CPU ",
                                       "MMU ", "IO  ", "CARD", "NSC "};
constexpr uint32_t firstVersion = 1;
// From this version on each section's bytes are compressed.
constexpr uint32_t firstCompressedVersion = 3;

// The start-up options a state's configuration may hold besides the slots of the card
// table's cards, sorted.
constexpr std::string_view configOptions[] = {
    "charRom",
    "disk",
    "disk35",
    "diskRom",
    "diskb",
    "exactCycles",
    "fastDisk",
    "hardwareReset",
    "hd",
    "mhz",
    "model",
    "mono",
    "nsc",
    "panicSS",
    "ramworks",
    "rgb",
    "rom",
    "serialPort",
    "undocumented",
};

// The configuration entries that name images; the others must match to restore in place.
bool isImageOption(const std::string& name) {
    return name == "disk" || name == "diskb" || name == "hd" || name == "disk35";
}

// The images read whole into memory (floppies); the others are block images.
bool isFloppyOption(const std::string& name) {
    return name == "disk" || name == "diskb";
}

bool isUrl(const std::string& image) {
    return image.starts_with("http://") || image.starts_with("https://");
}

using config = std::vector<std::pair<std::string, std::string>>;

// What an image held at one instant: its size and the zlib CRC-32 of its bytes.
struct imageFacts {
    uint64_t size = 0;
    uint32_t crc = 0;
    bool operator==(const imageFacts&) const = default;
};

uint32_t crcOf(std::span<const uint8_t> data, uint32_t crc = 0);

// Reads the image file `path` whole, or in passing when `bytes` is null, and gives its facts;
// the failure's text otherwise. A FIFO is never waited on; only a regular file or a block
// device of at most the largest image is read.
std::string readImage(const std::string& path, imageFacts& facts, std::vector<uint8_t>* bytes) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return systemMessage(errno);
    struct closer {
        int fd;
        ~closer() { ::close(fd); }
    } closeAtEnd{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0) return systemMessage(errno);
    if (!S_ISREG(st.st_mode) && !S_ISBLK(st.st_mode)) return "not a regular file";
    if (bytes && S_ISREG(st.st_mode) && uint64_t(st.st_size) <= maxResourceSize)
        bytes->reserve(size_t(st.st_size));
    std::vector<uint8_t> chunk(1u << 20);
    facts = {};
    for (;;) {
        ssize_t got = ::read(fd, chunk.data(), chunk.size());
        if (got < 0) {
            if (errno == EINTR) continue;
            return systemMessage(errno);
        }
        if (got == 0) break;
        facts.size += uint64_t(got);
        if (facts.size > maxResourceSize) return "larger than the largest disk image";
        std::span<const uint8_t> part(chunk.data(), size_t(got));
        facts.crc = crcOf(part, facts.crc);
        if (bytes) bytes->insert(bytes->end(), part.begin(), part.end());
    }
    return "";
}

const std::string* configValue(const config& c, const std::string& name) {
    for (const auto& [n, v] : c)
        if (n == name) return &v;
    return nullptr;
}

int configSlot(const config& c, const std::string& name) {
    const std::string* v = configValue(c, name);
    if (!v) return -1;
    try {
        return std::stoi(*v);
    } catch (const std::exception&) {
        return -1;
    }
}

// The media in the drives of the card in `slot`; none for an empty slot.
std::vector<cardMedium> mediaIn(Apple2& a, int slot) {
    const card* k = a.cards.at(size_t(slot)).get();
    return k ? k->media() : std::vector<cardMedium>();
}

// The start-up configuration with the images that are in the drives now.
config currentConfig(Apple2& a) {
    config c = a.startupConfig;
    auto set = [&](const std::string& name, const std::string& value) {
        for (auto& [n, v] : c)
            if (n == name) v = value;
    };
    // The Disk II controller's two drives.
    int disk2Slot = configSlot(c, "disk2Slot");
    if (disk2Slot > 0 && disk2Slot < 8) {
        std::vector<cardMedium> drives = mediaIn(a, disk2Slot);
        if (drives.size() == 2 && drives[0].floppy) {
            set("disk", drives[0].path);
            set("diskb", drives[1].path);
        }
    }
    // A hard disk card's one drive.
    auto hardDisk = [&](const std::string& name, int slot) {
        const std::string* v = configValue(c, name);
        if (!v || v->empty()) return;
        std::vector<cardMedium> drives = mediaIn(a, slot);
        if (drives.size() == 1 && !drives[0].floppy && drives[0].present) set(name, drives[0].path);
    };
    int hdSlot = configSlot(c, "hdSlot");
    hardDisk("hd", hdSlot < 1 || hdSlot > 7 ? 7 : hdSlot);
    hardDisk("disk35", 5);
    return c;
}

// The No-Slot-Clocks in front of the main ROM pages and the slot ROMs, in a fixed order.
std::vector<noSlotClockDS1216*> noSlotClocks(Apple2& a) {
    std::vector<noSlotClockDS1216*> out;
    for (auto& h : a.mmu->physicalROM)
        if (auto* n = dynamic_cast<noSlotClockDS1216*>(h.get())) out.push_back(n);
    for (auto& h : a.mmu->cardsROM)
        if (auto* n = dynamic_cast<noSlotClockDS1216*>(h.get())) out.push_back(n);
    return out;
}

// Every card in a fixed order: the slots, then the cards kept for their switches alone.
std::vector<card*> allCards(Apple2& a) {
    std::vector<card*> out;
    for (auto& c : a.cards) out.push_back(c.get());
    for (auto& c : a.replacedCards) out.push_back(c.get());
    return out;
}

// An image the machine holds in a drive or a hard disk card.
struct heldImage {
    bool floppy;
    std::string path;
    std::string where;  // "the disk image in drive 1"
    int fd;             // the file the medium keeps open, or -1
};

std::vector<heldImage> heldImages(Apple2& a) {
    std::vector<heldImage> out;
    for (auto& k : a.cards) {
        if (!k) continue;
        for (const cardMedium& m : k->media())
            if (m.present && !m.path.empty()) out.push_back({m.floppy, m.path, m.where, m.fd});
    }
    return out;
}

// Why the machine's images cannot be named by a state; the state would not be saved.
class saveRefusal : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The IMGS section: for each image the machine holds, its kind, its name and, for a file,
// whether it could be read and its size and checksum now.
void writeImages(stateWriter& w, Apple2& a) {
    std::vector<heldImage> images = heldImages(a);
    w.u32(uint32_t(images.size()));
    for (const heldImage& i : images) {
        for (const auto& [copy, original] : a.scratchImages) {
            if (copy == i.path) {
                throw saveRefusal("the disk image " + original +
                                  " is a scratch copy for -discardWrites, removed at the end "
                                  "of the run");
            }
        }
        if (isUrl(i.path)) {
            throw saveRefusal("the disk image " + i.path +
                              " was read from the network, and a state never fetches one");
        }
        // A file that cannot be read now (removed while in the drive) is recorded as unknown.
        imageFacts facts;
        bool known = !IsInternalResource(i.path) && readImage(i.path, facts, nullptr).empty();
        w.boolean(i.floppy);
        w.str(i.path);
        w.boolean(known);
        w.u64(known ? facts.size : 0);
        w.u32(known ? facts.crc : 0);
    }
}

// A ROM page that programs can write (the Base 64A's), or nullptr.
memoryRange* writableRom(const std::shared_ptr<memoryHandler>& h) {
    auto* r = dynamic_cast<memoryRange*>(h.get());
    if (!r || dynamic_cast<memoryRangeROM*>(h.get())) return nullptr;
    return r;
}

void writeRanges(stateWriter& w, const std::vector<std::shared_ptr<memoryRange>>& ranges) {
    w.u32(uint32_t(ranges.size()));
    for (auto& r : ranges) w.blockInPlace(*r->data);
}

// The display thread reads RAM while it changes: byte stores it may race with.
void storeRange(memoryRange& r, std::span<const uint8_t> bytes) {
    uint8_t* p = r.data->data();
    for (size_t i = 0; i < bytes.size(); i++) storeShared(p + i, bytes[i]);
}

struct rangeUpdate {
    memoryRange* range;
    std::span<const uint8_t> bytes;
};

void readRanges(stateReader& r, const std::vector<std::shared_ptr<memoryRange>>& ranges,
                std::vector<rangeUpdate>& out) {
    uint32_t n = r.u32();
    if (n != ranges.size()) {
        r.fail(std::to_string(n) + " memory banks where the machine has " +
               std::to_string(ranges.size()));
    }
    for (auto& range : ranges) out.push_back({range.get(), r.block(range->size())});
}

uint32_t crcOf(std::span<const uint8_t> data, uint32_t start) {
    uLong crc = start;
    // zlib takes at most 4 GB a call.
    size_t done = 0;
    while (done < data.size()) {
        size_t n = std::min<size_t>(data.size() - done, 1u << 30);
        crc = crc32(crc, data.data() + done, uInt(n));
        done += n;
    }
    return uint32_t(crc);
}

// The file: the header, the sections (each length filled in once its section is done), the
// checksum. The RAM banks are left in place, to be read straight into the file.
stateWriter encodeFile(Apple2& a) {
    memoryManager& m = *a.mmu;
    stateWriter w;
    // The Memory Expansion card's megabyte and the disks' bytes, with room to spare.
    w.out.reserve(4u << 20);
    w.bytes(reinterpret_cast<const uint8_t*>(stateMagic), 8);
    w.u32(stateVersion);
    w.u64(0);  // the content's length, filled in at the end
    // A length field: where it is in `out` and where the bytes it counts begin.
    struct lengthField {
        size_t at, from;
    };
    auto length = [&] {
        lengthField f{w.out.size(), w.size() + 8};
        w.u64(0);
        return f;
    };
    auto fill = [&](lengthField f) { w.patch64(f.at, w.size() - f.from); };
    lengthField section{};
    auto begin = [&](const char* tag) {
        w.bytes(reinterpret_cast<const uint8_t*>(tag), 4);
        section = length();
    };
    auto end = [&] { fill(section); };

    begin("CONF");
    config c = currentConfig(a);
    w.u32(uint32_t(c.size()));
    for (auto& [n, v] : c) {
        w.str(n);
        w.str(v);
    }
    end();

    begin("IMGS");
    writeImages(w, a);
    end();

    begin("MACH");
    w.f64(a.cycleDurationNs);
    w.boolean(a.fastMode);
    w.i32(a.fastRequestsCounter);
    w.boolean(a.isColor);
    w.boolean(a.showSpeed);
    w.i32(a.cg ? a.cg->page.load() : 0);
    end();

    begin("CPU ");
    w.bytes(a.cpu->reg.data, sizeof a.cpu->reg.data);
    w.u64(a.cpu->cycles);
    w.u32(a.cpu->irqLines);
    w.u32(a.cpu->nmiLines);
    w.boolean(a.cpu->nmiLatched);
    w.u8(a.cpu->halted);
    w.u64(a.cpu->irqPollCycle);
    w.boolean(a.cpu->irqPollMasked);
    end();

    begin("MMU ");
    w.u8(m.lcSelectedBlock);
    for (bool f : {m.lcActiveRead, m.lcActiveWrite, m.lcAltBank, m.altZeroPage,
                   m.altMainRAMActiveRead, m.altMainRAMActiveWrite, m.store80Active,
                   m.slotC3ROMActive, m.intCxROMActive, m.intC8ROMActive})
        w.boolean(f);
    w.u8(m.activeSlot);
    w.u8(m.extendedRAMBlock);
    w.u8(m.romPage);
    w.blockInPlace(*m.physicalMainRAM->data);
    writeRanges(w, m.physicalLangRAM);
    writeRanges(w, m.physicalLangAltRAM);
    writeRanges(w, m.physicalExtRAM);
    writeRanges(w, m.physicalExtAltRAM);
    for (auto& rom : m.physicalROM) {
        memoryRange* r = writableRom(rom);
        w.boolean(r != nullptr);
        if (r) w.block(*r->data);
    }
    end();

    begin("IO  ");
    for (auto& b : a.io->softSwitchesData) w.u8(b.load());
    w.u64(a.io->paddlesStrobeCycle);
    end();

    begin("CARD");
    std::vector<card*> list = allCards(a);
    w.u32(uint32_t(list.size()));
    for (card* k : list) {
        w.boolean(k != nullptr);
        if (!k) continue;
        // A block: its length in front, filled in after the card has written.
        lengthField block = length();
        k->saveState(w);
        fill(block);
    }
    end();

    begin("NSC ");
    std::vector<noSlotClockDS1216*> clocks = noSlotClocks(a);
    w.u32(uint32_t(clocks.size()));
    for (auto* n : clocks) n->saveState(w);
    end();

    w.patch64(headerBytes - 8, w.size() - headerBytes);
    return w;
}

// The checksum of a part of the file at `offset`, added to `crc`: only the content counts.
uint32_t contentCrc(std::span<const uint8_t> part, size_t offset, uint32_t crc) {
    size_t skip = offset < headerBytes ? std::min(headerBytes - offset, part.size()) : 0;
    return crcOf(part.subspan(skip), crc);
}

// The whole file: the encoded header and content, then the checksum.
std::vector<uint8_t> withChecksum(stateWriter&& w) {
    uint32_t crc = 0;
    size_t offset = 0;
    w.forEachPart([&](std::span<const uint8_t> part) {
        crc = contentCrc(part, offset, crc);
        offset += part.size();
    });
    std::vector<uint8_t> out = std::move(w).flat();
    for (int i = 0; i < 4; i++) out.push_back(uint8_t(crc >> (8 * i)));
    return out;
}

// A compressed section: its length before compression (u64), then its bytes in runs of at
// most chunkBytes, each a kind byte (chunkStored or chunkDeflated), a u32 length and that
// many bytes. Mostly zero RAM banks shrink a thousandfold; bytes that do not compress
// (judged from a sample at the start of each run) are stored as they are, which keeps a
// save of random-looking banks as fast as a copy.
constexpr size_t chunkBytes = 1u << 20;
constexpr size_t sampleBytes = 16u << 10;
constexpr uint8_t chunkStored = 0;
constexpr uint8_t chunkDeflated = 1;

// `in` deflated onto the end of `out`, at the fastest level with runs only: RAM is mostly
// runs of one byte, and a state of 8 MB of RAMWorks saves in a third less time than with
// the default matching; false when it does not shrink (`out` is then as it was).
bool deflateOnto(std::vector<uint8_t>& out, std::span<const uint8_t> in) {
    const size_t start = out.size();
    out.resize(start + compressBound(uLong(in.size())));
    z_stream z{};
    if (deflateInit2(&z, 1, Z_DEFLATED, 15, 8, Z_RLE) != Z_OK) {
        out.resize(start);
        return false;
    }
    z.next_in = const_cast<Bytef*>(in.data());
    z.avail_in = uInt(in.size());
    z.next_out = out.data() + start;
    z.avail_out = uInt(out.size() - start);
    const bool done = deflate(&z, Z_FINISH) == Z_STREAM_END && z.total_out < in.size();
    const size_t produced = z.total_out;
    deflateEnd(&z);
    out.resize(done ? start + produced : start);
    return done;
}

void compressSection(stateWriter& w, std::span<const uint8_t> data) {
    w.u64(data.size());
    std::vector<uint8_t> sample;
    for (size_t at = 0; at < data.size(); at += chunkBytes) {
        std::span<const uint8_t> chunk = data.subspan(at, std::min(chunkBytes, data.size() - at));
        // A sample that shrinks by less than a tenth stands for a run that does not compress.
        bool worth = true;
        if (chunk.size() > 4 * sampleBytes) {
            sample.clear();
            worth = deflateOnto(sample, chunk.first(sampleBytes)) &&
                    sample.size() < sampleBytes - sampleBytes / 10;
        }
        const size_t kindAt = w.out.size();
        w.u8(chunkDeflated);
        w.u32(0);
        if (worth && deflateOnto(w.out, chunk)) {
            const uint32_t n = uint32_t(w.out.size() - kindAt - 5);
            for (int i = 0; i < 4; i++) w.out[kindAt + 1 + size_t(i)] = uint8_t(n >> (8 * i));
        } else {
            w.out.resize(kindAt);
            w.u8(chunkStored);
            w.u32(uint32_t(chunk.size()));
            w.bytes(chunk.data(), chunk.size());
        }
    }
}

// The file of `raw` (header and sections as encodeFile writes them) with every section
// compressed.
stateWriter compressSections(stateWriter&& raw) {
    const std::vector<uint8_t> flat = std::move(raw).flat();
    stateWriter w;
    w.out.reserve(4u << 20);
    w.bytes(flat.data(), headerBytes);
    stateReader r(std::span<const uint8_t>(flat).subspan(headerBytes), "file");
    while (r.remaining() > 0) {
        auto tag = r.bytes(4);
        auto data = r.anyBlock();
        w.bytes(tag.data(), tag.size());
        const size_t lengthAt = w.out.size();
        w.u64(0);
        compressSection(w, data);
        w.patch64(lengthAt, w.out.size() - lengthAt - 8);
    }
    w.patch64(headerBytes - 8, w.out.size() - headerBytes);
    return w;
}

// The bytes of a compressed section, kept in `store`; `budget` is what the sections may
// still take in all.
std::span<const uint8_t> expandSection(std::span<const uint8_t> block, const char* tag,
                                       std::vector<std::vector<uint8_t>>& store, size_t& budget) {
    stateReader r(block, std::string("section \"") + tag + "\"");
    const uint64_t length = r.u64();
    if (length > budget) r.fail("it is larger than the largest machine state");
    budget -= size_t(length);
    std::vector<uint8_t>& out = store.emplace_back();
    out.resize(size_t(length));
    for (size_t at = 0; at < out.size(); at += chunkBytes) {
        const size_t n = std::min(chunkBytes, out.size() - at);
        const uint8_t kind = r.u8();
        auto bytes = r.bytes(r.u32());
        if (kind == chunkStored) {
            if (bytes.size() != n) r.fail("a stored run of another length");
            std::memcpy(out.data() + at, bytes.data(), n);
        } else if (kind == chunkDeflated) {
            z_stream z{};
            if (inflateInit(&z) != Z_OK) r.fail("no memory to decompress it");
            z.next_in = const_cast<Bytef*>(bytes.data());
            z.avail_in = uInt(bytes.size());
            z.next_out = out.data() + at;
            z.avail_out = uInt(n);
            const int result = inflate(&z, Z_FINISH);
            const bool whole = result == Z_STREAM_END && z.total_out == n && z.avail_in == 0;
            inflateEnd(&z);
            if (!whole) r.fail("a compressed run that does not decompress to its length");
        } else {
            r.fail("a run of unknown kind " + std::to_string(kind));
        }
    }
    r.end();
    return out;
}

// An image as a state recorded it.
struct recordedImage {
    bool floppy;
    std::string path;
    bool known;  // the facts were taken at the save
    imageFacts facts;
};

// A state checked whole: the file's frame and the sections, and its configuration and its
// images read.
struct parsedState {
    uint32_t version;
    std::map<std::string, std::span<const uint8_t>> sections;
    // The decompressed sections the spans lead to.
    std::vector<std::vector<uint8_t>> expanded;
    config conf;
    std::vector<recordedImage> images;
};

parsedState parseState(std::span<const uint8_t> file, const std::string& name) {
    if (file.size() < 8 || std::memcmp(file.data(), stateMagic, 8) != 0) {
        throw stateError(name + " is not a machine state");
    }
    if (file.size() < headerBytes) throw stateError(name + " is truncated");
    stateReader header(file.subspan(8, headerBytes - 8), "file header");
    uint32_t version = header.u32();
    uint64_t length = header.u64();
    if (version < firstVersion || version > stateVersion) {
        throw stateError(strprintf(
            "%s is a machine state of version %u; this program reads "
            "versions %u to %u",
            name.c_str(), unsigned(version), unsigned(firstVersion), unsigned(stateVersion)));
    }
    if (file.size() - headerBytes < trailerBytes ||
        length != file.size() - headerBytes - trailerBytes) {
        throw stateError(name + " is truncated");
    }
    std::span<const uint8_t> content = file.subspan(headerBytes, size_t(length));
    stateReader trailer(file.subspan(headerBytes + size_t(length)), "file trailer");
    if (trailer.u32() != crcOf(content)) {
        throw stateError(name + " is damaged: its checksum does not match its content");
    }

    parsedState p;
    p.version = version;
    stateReader r(content, "file");
    size_t budget = size_t(maxStateBytes);
    for (const char* tag : sectionTags) {
        if (version == firstVersion && std::string_view(tag) == "IMGS") continue;
        auto t = r.bytes(4);
        if (std::memcmp(t.data(), tag, 4) != 0) {
            r.fail(std::string("the section \"") + tag + "\" is missing");
        }
        p.sections[tag] = r.anyBlock();
        if (version >= firstCompressedVersion)
            p.sections[tag] = expandSection(p.sections[tag], tag, p.expanded, budget);
    }
    r.end();

    stateReader conf(p.sections["CONF"], "configuration");
    uint32_t n = conf.u32();
    for (uint32_t i = 0; i < n; i++) {
        std::string option = conf.str();
        std::string value = conf.str();
        p.conf.emplace_back(std::move(option), std::move(value));
    }
    conf.end();

    if (version == firstVersion) {
        // Its images are the configuration's.
        for (const auto& [n, v] : p.conf)
            if (isImageOption(n) && !v.empty())
                p.images.push_back({isFloppyOption(n), v, false, {}});
        return p;
    }
    stateReader images(p.sections["IMGS"], "images");
    uint32_t count = images.u32();
    for (uint32_t i = 0; i < count; i++) {
        recordedImage image;
        image.floppy = images.boolean();
        image.path = images.str();
        image.known = images.boolean();
        image.facts.size = images.u64();
        image.facts.crc = images.u32();
        if (image.path.empty()) images.fail("an image without a name");
        p.images.push_back(std::move(image));
    }
    images.end();
    return p;
}

// The images the state may open, each read now and compared with the state's record; the
// notices to print once the state is taken.
struct checkedImages {
    std::vector<stateImage> images;
    std::vector<std::string> notices;
};

checkedImages checkImages(const parsedState& p) {
    checkedImages out;
    for (const recordedImage& r : p.images) {
        stateImage image;
        image.path = r.path;
        if (isUrl(r.path)) {
            throw stateError("Cannot restore the state: the disk image " + r.path +
                             " is on the network, and a state never fetches one");
        }
        if (IsInternalResource(r.path)) {
            // The store's images are part of the program and never written.
            if (r.floppy) {
                try {
                    image.bytes = loadResource(r.path);
                } catch (const startupError& e) {
                    throw stateError(std::string("Cannot restore the state: ") + e.what());
                }
            }
            out.images.push_back(std::move(image));
            continue;
        }
        std::error_code ec;
        if (!std::filesystem::exists(r.path, ec)) {
            throw stateError("Cannot restore the state: the disk image " + r.path + " is missing");
        }
        imageFacts now;
        std::string problem = readImage(r.path, now, r.floppy ? &image.bytes : nullptr);
        if (!problem.empty()) {
            throw stateError("Cannot restore the state: the disk image " + r.path +
                             " cannot be read: " + problem);
        }
        if (p.version == firstVersion) {
            image.readOnly = true;
            out.notices.push_back(r.path +
                                  " is named by a state of version 1, which records "
                                  "nothing of its content: opened read-only, changes "
                                  "stay in memory");
        } else if (!r.known) {
            image.readOnly = true;
            out.notices.push_back(r.path +
                                  " could not be read when the state was saved: opened "
                                  "read-only, changes stay in memory");
        } else if (now != r.facts) {
            image.readOnly = true;
            out.notices.push_back(r.path +
                                  " has changed since the state was saved: opened read-only, "
                                  "changes stay in memory");
        }
        out.images.push_back(std::move(image));
    }
    return out;
}

void printNotices(const checkedImages& c) {
    if (c.notices.empty()) return;
    std::fflush(stdout);
    for (const std::string& n : c.notices) std::fprintf(stderr, "%s\n", n.c_str());
    std::fflush(stderr);
}

void checkSameMachine(Apple2& a, const parsedState& p) {
    const config& here = a.startupConfig;
    auto differs = [](const std::string& n, const std::string& v, const std::string& w) {
        // An image may change, but not whether there is a hard disk card for it.
        if (n == "hd" || n == "disk35") return v.empty() != w.empty();
        return !isImageOption(n) && v != w;
    };
    bool same = here.size() == p.conf.size();
    for (size_t i = 0; same && i < here.size(); i++) {
        if (here[i].first != p.conf[i].first) {
            same = false;
        } else if (differs(here[i].first, here[i].second, p.conf[i].second)) {
            throw stateError("Cannot restore the state: it was saved on another machine (-" +
                             here[i].first + " \"" + p.conf[i].second + "\", here \"" +
                             here[i].second + "\")");
        }
    }
    if (!same) throw stateError("Cannot restore the state: it was saved on another machine");
}

// Everything is read and checked, and the disk images read, before the first change.
void applySections(Apple2& a, const parsedState& p, const checkedImages& images) {
    auto section = [&](const char* tag) { return p.sections.at(tag); };

    stateReader mach(section("MACH"), "machine");
    double cycleDuration = mach.f64();
    bool fastMode = mach.boolean();
    int32_t fastRequests = mach.range(0, 1000);
    bool isColor = mach.boolean();
    bool showSpeed = mach.boolean();
    int32_t cgPage = mach.range(0, a.cg ? std::max(0, a.cg->pageCount() - 1) : 0);
    mach.end();
    if (!(cycleDuration >= 0 && cycleDuration < 1e9)) mach.fail("a speed out of range");

    stateReader cpu(section("CPU "), "processor");
    auto regs = cpu.bytes(sizeof a.cpu->reg.data);
    uint64_t cycles = cpu.u64();
    // Before version 4: no line held, running.
    uint32_t irqLines = 0, nmiLines = 0;
    bool nmiLatched = false, irqPollMasked = false;
    uint8_t halted = haltNone;
    uint64_t irqPollCycle = ~uint64_t(0);
    if (p.version >= 4) {
        irqLines = cpu.u32();
        nmiLines = cpu.u32();
        nmiLatched = cpu.boolean();
        halted = cpu.u8();
        if (halted > haltStopped) cpu.fail("a processor neither running, waiting nor stopped");
        irqPollCycle = cpu.u64();
        irqPollMasked = cpu.boolean();
    }
    cpu.end();

    memoryManager& m = *a.mmu;
    stateReader mmu(section("MMU "), "memory");
    uint8_t lcSelectedBlock = mmu.u8();
    bool flags[10];
    for (bool& f : flags) f = mmu.boolean();
    uint8_t activeSlot = mmu.u8();
    uint8_t extendedRAMBlock = mmu.u8();
    uint8_t romPage = mmu.u8();
    auto outside = [](uint8_t block, size_t count) { return block >= std::max<size_t>(count, 1); };
    if (activeSlot > 7 || romPage > 3 || !m.physicalROM[romPage] ||
        outside(lcSelectedBlock, m.physicalLangRAM.size()) ||
        outside(extendedRAMBlock, m.physicalExtRAM.size())) {
        mmu.fail("a bank number out of range");
    }
    std::vector<rangeUpdate> ram;
    ram.push_back({m.physicalMainRAM.get(), mmu.block(m.physicalMainRAM->size())});
    readRanges(mmu, m.physicalLangRAM, ram);
    readRanges(mmu, m.physicalLangAltRAM, ram);
    readRanges(mmu, m.physicalExtRAM, ram);
    readRanges(mmu, m.physicalExtAltRAM, ram);
    for (auto& rom : m.physicalROM) {
        memoryRange* r = writableRom(rom);
        if (mmu.boolean() != (r != nullptr)) mmu.fail("ROM pages of another machine");
        if (r) ram.push_back({r, mmu.block(r->size())});
    }
    mmu.end();

    stateReader io(section("IO  "), "soft switches");
    auto status = io.bytes(a.io->softSwitchesData.size());
    uint64_t paddlesStrobe = io.u64();
    io.end();

    stateReader cardsReader(section("CARD"), "cards");
    std::vector<card*> list = allCards(a);
    if (cardsReader.u32() != list.size()) cardsReader.fail("another number of cards");
    std::vector<std::span<const uint8_t>> cardStates;
    for (card* k : list) {
        if (cardsReader.boolean() != (k != nullptr)) cardsReader.fail("cards in other slots");
        cardStates.push_back(k ? cardsReader.anyBlock() : std::span<const uint8_t>());
    }
    cardsReader.end();
    // The cards check their parts and read the disk images.
    std::vector<stateCommit> cardCommits;
    for (size_t i = 0; i < list.size(); i++) {
        if (!list[i]) continue;
        std::string what = i < 8 ? "card in slot " + std::to_string(i) : "RGB card";
        stateReader one(cardStates[i], what);
        one.allowImages(&images.images);
        cardCommits.push_back(list[i]->loadState(one));
    }

    stateReader nsc(section("NSC "), "No-Slot-Clock");
    std::vector<noSlotClockDS1216*> clocks = noSlotClocks(a);
    if (nsc.u32() != clocks.size()) nsc.fail("another number of clocks");
    std::vector<stateCommit> clockCommits;
    for (auto* n : clocks) clockCommits.push_back(n->loadState(nsc));
    nsc.end();

    // From here on the machine changes.
    a.cycleDurationNs = cycleDuration;
    a.fastMode = fastMode;
    a.fastRequestsCounter = fastRequests;
    a.isColor = isColor;
    a.showSpeed = showSpeed;
    if (a.cg) a.cg->setPage(cgPage);

    std::memcpy(a.cpu->reg.data, regs.data(), regs.size());
    a.cpu->cycles = cycles;
    a.cpu->irqLines = irqLines;
    a.cpu->nmiLines = nmiLines;
    a.cpu->nmiLatched = nmiLatched;
    a.cpu->halted = halted;
    a.cpu->irqPollCycle = irqPollCycle;
    a.cpu->irqPollMasked = irqPollMasked;
    a.cpu->updateAttention();

    m.lcSelectedBlock = lcSelectedBlock;
    // The display thread reads some of the flags (80STORE): stored as the switches do.
    bool* flagFields[] = {&m.lcActiveRead,  &m.lcActiveWrite,        &m.lcAltBank,
                          &m.altZeroPage,   &m.altMainRAMActiveRead, &m.altMainRAMActiveWrite,
                          &m.store80Active, &m.slotC3ROMActive,      &m.intCxROMActive,
                          &m.intC8ROMActive};
    for (size_t i = 0; i < std::size(flagFields); i++)
        std::atomic_ref<bool>(*flagFields[i]).store(flags[i], std::memory_order_relaxed);
    m.activeSlot = activeSlot;
    m.extendedRAMBlock = extendedRAMBlock;
    m.romPage = romPage;
    for (const rangeUpdate& u : ram) storeRange(*u.range, u.bytes);

    for (size_t i = 0; i < status.size(); i++) a.io->softSwitchesData[i] = status[i];
    a.io->paddlesStrobeCycle = paddlesStrobe;

    for (const stateCommit& commit : clockCommits) commit();

    for (const stateCommit& commit : cardCommits) commit();
    m.remap();
}

void applyChecked(Apple2& a, std::span<const uint8_t> content, const std::string& name) {
    parsedState p = parseState(content, name);
    checkSameMachine(a, p);
    // The image files are read again: they must hold what the media hold.
    a.flushCards();
    checkedImages images = checkImages(p);
    if (a.discardWrites)
        for (stateImage& i : images.images) i.readOnly = true;
    applySections(a, p, images);
    a.powerOnReset = false;
    printNotices(images);
}

std::unique_ptr<Apple2> buildFrom(std::span<const uint8_t> content, const std::string& name) {
    parsedState p = parseState(content, name);
    checkedImages images = checkImages(p);
    std::vector<std::string> args;
    for (const auto& [n, v] : p.conf) {
        // Only the options that shape a machine: none that prints or writes files.
        if (!std::binary_search(std::begin(configOptions), std::end(configOptions), n) &&
            !isSlotCardOption(n)) {
            throw stateError("Cannot restore the state: its configuration is not valid");
        }
        // The ROMs are read afresh, but never from the network.
        if (isUrl(v)) {
            throw stateError("Cannot restore the state: its -" + n + " is " + v +
                             ", and a state never fetches one");
        }
        // The drives start empty: the state's media come from the checked images.
        args.push_back("-" + n + "=" + (isFloppyOption(n) ? std::string() : v));
    }
    // The machine of the state's options alone, not of the user's configuration file.
    args.push_back("-noConfig");
    std::unique_ptr<Apple2> a;
    try {
        a = MainApple(args);
    } catch (const optionExit&) {
        throw stateError("Cannot restore the state: its configuration is not valid");
    } catch (const std::runtime_error& e) {
        throw stateError(std::string("Cannot restore the state: ") + e.what());
    }
    if (!a) throw stateError("Cannot restore the state: its configuration builds no machine");
    applySections(*a, p, images);
    a->powerOnReset = false;
    printNotices(images);
    return a;
}

}  // namespace

std::vector<uint8_t> EncodeMachineState(Apple2& a) {
    // The image files then hold what the media hold.
    a.flushCards();
    try {
        return withChecksum(compressSections(encodeFile(a)));
    } catch (const saveRefusal& e) {
        throw stateError(std::string("Cannot save the state: ") + e.what());
    }
}

namespace {

bool sameFile(const struct stat& x, const struct stat& y) {
    return x.st_dev == y.st_dev && x.st_ino == y.st_ino;
}

// Which of the machine's images the name `fileName` leads to (or is, as a link), or "".
std::string imageAt(Apple2& a, const std::string& fileName) {
    struct stat named {
    }, link{};
    bool hasNamed = ::stat(fileName.c_str(), &named) == 0;
    bool hasLink = ::lstat(fileName.c_str(), &link) == 0;
    if (!hasNamed && !hasLink) return "";
    for (const heldImage& i : heldImages(a)) {
        struct stat image {};
        // The file the medium has open, and the one its name leads to now.
        bool open = i.fd >= 0 && ::fstat(i.fd, &image) == 0;
        for (int pass = 0; pass < 2; pass++) {
            if (pass == 1 && ::stat(i.path.c_str(), &image) != 0) break;
            if (pass == 0 && !open) continue;
            if ((hasNamed && sameFile(named, image)) || (hasLink && sameFile(link, image)))
                return i.where;
        }
    }
    return "";
}

// A new file beside `fileName`, created here and now (never one found there, never through a
// link); its name in `temporary`, or -1 with errno.
int createTemporary(const std::string& fileName, std::string& temporary) {
    for (int attempt = 0; attempt < 100; attempt++) {
        uint32_t r = 0;
        if (::getrandom(&r, sizeof r, 0) != sizeof r)
            r = uint32_t(::getpid()) * 2654435761u + uint32_t(attempt);
        temporary = fileName + strprintf(".tmp-%08x", unsigned(r));
        int fd =
            ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    errno = EEXIST;
    return -1;
}

bool writeParts(int fd, std::vector<iovec>& parts) {
    size_t next = 0;
    while (next < parts.size()) {
        int count = int(std::min<size_t>(parts.size() - next, IOV_MAX));
        ssize_t put = ::writev(fd, parts.data() + next, count);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) {
            if (put == 0) errno = EIO;
            return false;
        }
        // Past the runs written whole, into the one written in part.
        size_t left = size_t(put);
        while (next < parts.size() && left >= parts[next].iov_len) left -= parts[next++].iov_len;
        if (left > 0) {
            parts[next].iov_base = static_cast<uint8_t*>(parts[next].iov_base) + left;
            parts[next].iov_len -= left;
        }
    }
    parts.clear();
    return true;
}

// Writes the file a few megabytes at a time, the checksum of each computed just before it
// goes out; the disk starts on each batch while the next is summed, so that the sync at
// the end has little left to wait for.
bool writeFile(int fd, const stateWriter& content) {
    constexpr size_t batchBytes = 2u << 20;
    std::vector<iovec> parts;
    uint32_t crc = 0;
    size_t offset = 0, batchStart = 0;
    bool ok = true;
    auto send = [&] {
        if (!ok || parts.empty()) return;
        ok = writeParts(fd, parts);
        if (ok)
            ::sync_file_range(fd, off_t(batchStart), off_t(offset - batchStart),
                              SYNC_FILE_RANGE_WRITE);
        batchStart = offset;
    };
    content.forEachPart([&](std::span<const uint8_t> p) {
        crc = contentCrc(p, offset, crc);
        parts.push_back({const_cast<uint8_t*>(p.data()), p.size()});
        offset += p.size();
        if (offset - batchStart >= batchBytes) send();
    });
    uint8_t trailer[trailerBytes];
    for (size_t i = 0; i < trailerBytes; i++) trailer[i] = uint8_t(crc >> (8 * i));
    parts.push_back({trailer, trailerBytes});
    offset += trailerBytes;
    send();
    return ok;
}

}  // namespace

void SaveMachineState(Apple2& a, const std::string& fileName) {
    auto refused = [&](const std::string& cause) {
        return stateError("Cannot write the state file " + fileName + ": " + cause);
    };
    // Renaming over an image would leave its drive writing into a file no name leads to.
    std::string image = imageAt(a, fileName);
    if (!image.empty()) throw refused("it is " + image);
    a.flushCards();
    stateWriter content;
    try {
        content = compressSections(encodeFile(a));
    } catch (const saveRefusal& e) {
        throw refused(e.what());
    }
    // Written beside the target, forced onto the disk and renamed over it: a failed save
    // leaves no half file.
    std::string temporary;
    int fd = createTemporary(fileName, temporary);
    if (fd < 0) throw refused(std::strerror(errno));
    bool ok = writeFile(fd, content) && ::fsync(fd) == 0;
    int err = errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (ok && std::rename(temporary.c_str(), fileName.c_str()) != 0) {
        ok = false;
        err = errno;
    }
    if (!ok) {
        ::unlink(temporary.c_str());
        throw refused(std::strerror(err));
    }
    // The new name itself on the disk too; a folder that cannot be synced keeps it anyway.
    std::filesystem::path folder = std::filesystem::path(fileName).parent_path();
    int dir = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
}

namespace {

// A state file's bytes, read without first clearing the buffer.
struct fileBytes {
    std::unique_ptr<uint8_t[]> data;
    size_t size = 0;
    std::span<const uint8_t> span() const { return {data.get(), size}; }
};

fileBytes readWhole(const std::string& fileName) {
    auto refused = [&](const std::string& cause) {
        return stateError("Cannot read the state file " + fileName + ": " + cause);
    };
    // Non-blocking: a FIFO must not wait for a writer.
    int fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) throw refused(std::strerror(errno));
    struct closer {
        int fd;
        ~closer() { ::close(fd); }
    } closeAtEnd{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0) throw refused(std::strerror(errno));
    if (S_ISDIR(st.st_mode)) throw refused(std::strerror(EISDIR));
    if (!S_ISREG(st.st_mode)) throw refused("not a regular file");
    if (uint64_t(st.st_size) > maxStateBytes) {
        throw refused(strprintf("it is larger than the largest machine state (%llu bytes)",
                                static_cast<unsigned long long>(maxStateBytes)));
    }
    fileBytes out;
    const size_t expected = size_t(st.st_size);
    out.data.reset(new uint8_t[expected + 1]);
    // One byte more than the file held at the start shows that it grew meanwhile.
    while (out.size <= expected) {
        ssize_t got = ::read(fd, out.data.get() + out.size, expected + 1 - out.size);
        if (got < 0) {
            if (errno == EINTR) continue;
            throw refused(std::strerror(errno));
        }
        if (got == 0) break;
        out.size += size_t(got);
    }
    if (out.size > expected) throw refused("it grew while it was read");
    return out;
}

}  // namespace

std::vector<uint8_t> readStateFile(const std::string& fileName) {
    fileBytes f = readWhole(fileName);
    return std::vector<uint8_t>(f.data.get(), f.data.get() + f.size);
}

void ApplyMachineState(Apple2& a, const std::vector<uint8_t>& content) {
    applyChecked(a, content, "The state");
}

void RestoreMachineState(Apple2& a, const std::string& fileName) {
    applyChecked(a, readWhole(fileName).span(), fileName);
}

std::unique_ptr<Apple2> NewMachineFromState(const std::vector<uint8_t>& content) {
    return buildFrom(content, "The state");
}

std::unique_ptr<Apple2> LoadMachineState(const std::string& fileName) {
    return buildFrom(readWhole(fileName).span(), fileName);
}
