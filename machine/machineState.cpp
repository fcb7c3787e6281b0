#include "machine/machineState.h"

#include <zlib.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string_view>

#include "cards/cardBase.h"
#include "cards/noSlotClock.h"
#include "common/errors.h"
#include "floppy/cardDisk2.h"
#include "machine/apple2.h"
#include "machine/mainApple.h"
#include "machine/options.h"
#include "storage/cardHardDisk.h"
#include "video/characterGenerator.h"

namespace {

constexpr char stateMagic[8] = {'V', 'T', 'S', 'T', 'A', 'T', 'E', '\n'};
constexpr size_t headerBytes = 8 + 4 + 8;
constexpr size_t trailerBytes = 4;

// The sections, in the order they are written and applied.
constexpr const char* sectionTags[] = {"CONF", "MACH", "CPU ", "MMU ", "IO  ", "CARD", "NSC "};

// The start-up options a state's configuration may hold, sorted.
constexpr std::string_view configOptions[] = {
    "charRom",
    "disk",
    "disk2Slot",
    "disk35",
    "diskRom",
    "diskb",
    "fastChipSlot",
    "fastDisk",
    "hardwareReset",
    "hd",
    "hdSlot",
    "languageCardSlot",
    "memoryExpSlot",
    "mhz",
    "model",
    "mono",
    "nsc",
    "panicSS",
    "ramworks",
    "rgb",
    "rom",
    "saturnCardSlot",
    "thunderClockCardSlot",
    "vidHDSlot",
};

// The configuration entries that name images; the others must match to restore in place.
bool isImageOption(const std::string& name) {
    return name == "disk" || name == "diskb" || name == "hd" || name == "disk35";
}

using config = std::vector<std::pair<std::string, std::string>>;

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

// The start-up configuration with the images that are in the drives now.
config currentConfig(Apple2& a) {
    config c = a.startupConfig;
    auto set = [&](const std::string& name, const std::string& value) {
        for (auto& [n, v] : c)
            if (n == name) v = value;
    };
    int disk2Slot = configSlot(c, "disk2Slot");
    if (disk2Slot > 0 && disk2Slot < 8) {
        if (auto* d = dynamic_cast<cardDisk2*>(a.cards[size_t(disk2Slot)].get())) {
            set("disk", d->drive[0].disk ? d->drive[0].imagePath : "");
            set("diskb", d->drive[1].disk ? d->drive[1].imagePath : "");
        }
    }
    auto hardDisk = [&](const std::string& name, int slot) {
        const std::string* v = configValue(c, name);
        if (!v || v->empty()) return;
        if (auto* h = dynamic_cast<cardHardDisk*>(a.cards[size_t(slot)].get()))
            if (h->disk) set(name, h->imagePath);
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

// A ROM page that programs can write (the Base 64A's), or nullptr.
memoryRange* writableRom(const std::shared_ptr<memoryHandler>& h) {
    auto* r = dynamic_cast<memoryRange*>(h.get());
    if (!r || dynamic_cast<memoryRangeROM*>(h.get())) return nullptr;
    return r;
}

void writeRanges(stateWriter& w, const std::vector<std::shared_ptr<memoryRange>>& ranges) {
    w.u32(uint32_t(ranges.size()));
    for (auto& r : ranges) w.block(*r->data);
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

uint32_t crcOf(std::span<const uint8_t> data) {
    uLong crc = crc32(0L, Z_NULL, 0);
    // zlib takes at most 4 GB a call.
    size_t done = 0;
    while (done < data.size()) {
        size_t n = std::min<size_t>(data.size() - done, 1u << 30);
        crc = crc32(crc, data.data() + done, uInt(n));
        done += n;
    }
    return uint32_t(crc);
}

// The file in one buffer: the header, the sections written in place (each length filled in
// once its section is done), the checksum.
std::vector<uint8_t> encodeFile(Apple2& a) {
    memoryManager& m = *a.mmu;
    size_t ramBytes = m.physicalMainRAM->size();
    for (auto* list :
         {&m.physicalLangRAM, &m.physicalLangAltRAM, &m.physicalExtRAM, &m.physicalExtAltRAM})
        for (auto& r : *list) ramBytes += r->size();
    stateWriter w;
    // The RAM, the Memory Expansion card's megabyte and the disks' bytes, with room to spare.
    w.out.reserve(ramBytes + (4u << 20));
    w.bytes(reinterpret_cast<const uint8_t*>(stateMagic), 8);
    w.u32(stateVersion);
    w.u64(0);  // the content's length, filled in at the end
    size_t section = 0;
    auto begin = [&](const char* tag) {
        w.bytes(reinterpret_cast<const uint8_t*>(tag), 4);
        section = w.out.size();
        w.u64(0);
    };
    auto end = [&] { w.patch64(section, w.out.size() - section - 8); };

    begin("CONF");
    config c = currentConfig(a);
    w.u32(uint32_t(c.size()));
    for (auto& [n, v] : c) {
        w.str(n);
        w.str(v);
    }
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
    w.block(*m.physicalMainRAM->data);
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
        size_t length = w.out.size();
        w.u64(0);
        k->saveState(w);
        w.patch64(length, w.out.size() - length - 8);
    }
    end();

    begin("NSC ");
    std::vector<noSlotClockDS1216*> clocks = noSlotClocks(a);
    w.u32(uint32_t(clocks.size()));
    for (auto* n : clocks) {
        w.u8(n->state);
        w.u8(n->index);
        w.u64(n->timeCapture);
    }
    end();

    const size_t contentLength = w.out.size() - headerBytes;
    w.patch64(headerBytes - 8, contentLength);
    w.u32(crcOf(std::span<const uint8_t>(w.out).subspan(headerBytes, contentLength)));
    return std::move(w.out);
}

// A state checked whole: the file's frame and the sections, and its configuration read.
struct parsedState {
    std::map<std::string, std::span<const uint8_t>> sections;
    config conf;
};

parsedState parseState(std::span<const uint8_t> file, const std::string& name) {
    if (file.size() < 8 || std::memcmp(file.data(), stateMagic, 8) != 0) {
        throw stateError(name + " is not a machine state");
    }
    if (file.size() < headerBytes) throw stateError(name + " is truncated");
    stateReader header(file.subspan(8, headerBytes - 8), "file header");
    uint32_t version = header.u32();
    uint64_t length = header.u64();
    if (version != stateVersion) {
        throw stateError(
            strprintf("%s is a machine state of version %u; this program reads "
                      "version %u",
                      name.c_str(), unsigned(version), unsigned(stateVersion)));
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
    stateReader r(content, "file");
    for (const char* tag : sectionTags) {
        auto t = r.bytes(4);
        if (std::memcmp(t.data(), tag, 4) != 0) {
            r.fail(std::string("the section \"") + tag + "\" is missing");
        }
        p.sections[tag] = r.anyBlock();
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
    return p;
}

bool isFileImage(const std::string& image) {
    return !image.empty() && image.rfind("<internal>/", 0) != 0 && image.rfind("http://", 0) != 0 &&
           image.rfind("https://", 0) != 0;
}

void checkImages(const parsedState& p) {
    for (const auto& [n, v] : p.conf) {
        std::error_code ec;
        if (isImageOption(n) && isFileImage(v) && !std::filesystem::exists(v, ec)) {
            throw stateError("Cannot restore the state: the disk image " + v + " is missing");
        }
    }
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
void applySections(Apple2& a, const parsedState& p) {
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
        cardCommits.push_back(list[i]->loadState(one));
    }

    stateReader nsc(section("NSC "), "No-Slot-Clock");
    std::vector<noSlotClockDS1216*> clocks = noSlotClocks(a);
    if (nsc.u32() != clocks.size()) nsc.fail("another number of clocks");
    struct clockState {
        uint8_t state, index;
        uint64_t capture;
    };
    std::vector<clockState> clockStates;
    for (size_t i = 0; i < clocks.size(); i++) {
        clockState c{nsc.u8(), nsc.u8(), nsc.u64()};
        if (c.state > noSlotClockDS1216::transfer || c.index >= 64) nsc.fail("a bad step");
        clockStates.push_back(c);
    }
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

    for (size_t i = 0; i < clocks.size(); i++) {
        clocks[i]->state = clockStates[i].state;
        clocks[i]->index = clockStates[i].index;
        clocks[i]->timeCapture = clockStates[i].capture;
    }

    for (const stateCommit& commit : cardCommits) commit();
    m.remap();
}

void applyChecked(Apple2& a, const std::vector<uint8_t>& content, const std::string& name) {
    parsedState p = parseState(content, name);
    checkSameMachine(a, p);
    checkImages(p);
    // The image files are read again: they must hold what the media hold.
    a.flushCards();
    applySections(a, p);
    a.powerOnReset = false;
}

std::unique_ptr<Apple2> buildFrom(const std::vector<uint8_t>& content, const std::string& name) {
    parsedState p = parseState(content, name);
    checkImages(p);
    std::vector<std::string> args;
    for (const auto& [n, v] : p.conf) {
        // Only the options that shape a machine: none that prints or writes files.
        if (!std::binary_search(std::begin(configOptions), std::end(configOptions), n)) {
            throw stateError("Cannot restore the state: its configuration is not valid");
        }
        args.push_back("-" + n + "=" + v);
    }
    std::unique_ptr<Apple2> a;
    try {
        a = MainApple(args);
    } catch (const optionExit&) {
        throw stateError("Cannot restore the state: its configuration is not valid");
    } catch (const std::runtime_error& e) {
        throw stateError(std::string("Cannot restore the state: ") + e.what());
    }
    if (!a) throw stateError("Cannot restore the state: its configuration builds no machine");
    applySections(*a, p);
    a->powerOnReset = false;
    return a;
}

}  // namespace

std::vector<uint8_t> EncodeMachineState(Apple2& a) {
    // The image files then hold what the media hold.
    a.flushCards();
    return encodeFile(a);
}

void SaveMachineState(Apple2& a, const std::string& fileName) {
    std::vector<uint8_t> bytes = EncodeMachineState(a);
    // Written beside the target and renamed over it: a failed save leaves no half file.
    std::string temporary = fileName + ".tmp";
    std::FILE* f = std::fopen(temporary.c_str(), "wb");
    if (!f) {
        throw stateError("Cannot write the state file " + fileName + ": " + std::strerror(errno));
    }
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    int err = errno;
    if (std::fclose(f) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (ok && std::rename(temporary.c_str(), fileName.c_str()) != 0) {
        ok = false;
        err = errno;
    }
    if (!ok) {
        std::remove(temporary.c_str());
        throw stateError("Cannot write the state file " + fileName + ": " + std::strerror(err));
    }
}

std::vector<uint8_t> readStateFile(const std::string& fileName) {
    std::error_code ec;
    if (std::filesystem::is_directory(fileName, ec)) {
        throw stateError("Cannot read the state file " + fileName + ": Is a directory");
    }
    std::FILE* f = std::fopen(fileName.c_str(), "rb");
    if (!f) {
        throw stateError("Cannot read the state file " + fileName + ": " + std::strerror(errno));
    }
    std::vector<uint8_t> bytes;
    std::error_code sizeError;
    uintmax_t size = std::filesystem::file_size(fileName, sizeError);
    if (!sizeError) bytes.reserve(size_t(size) + 1);
    uint8_t chunk[65536];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0)
        bytes.insert(bytes.end(), chunk, chunk + n);
    bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed) throw stateError("Cannot read the state file " + fileName);
    return bytes;
}

void ApplyMachineState(Apple2& a, const std::vector<uint8_t>& content) {
    applyChecked(a, content, "The state");
}

void RestoreMachineState(Apple2& a, const std::string& fileName) {
    applyChecked(a, readStateFile(fileName), fileName);
}

std::unique_ptr<Apple2> NewMachineFromState(const std::vector<uint8_t>& content) {
    return buildFrom(content, "The state");
}

std::unique_ptr<Apple2> LoadMachineState(const std::string& fileName) {
    return buildFrom(readStateFile(fileName), fileName);
}
