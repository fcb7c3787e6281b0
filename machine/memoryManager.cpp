#include "machine/memoryManager.h"

#include <atomic>
#include <cstring>

#include "common/errors.h"
#include "machine/apple2.h"
#include "machine/ioC0Page.h"

namespace {

template <typename T>
T* blockAt(const std::vector<std::shared_ptr<T>>& list, unsigned index) {
    return index < list.size() ? list[index].get() : nullptr;
}

}  // namespace

memoryManager::memoryManager(Apple2* a) : apple2(a) {
    physicalMainRAM = newMemoryRange(0x0000, newBytes(0xC000), "Main RAM");
    refreshStatusBytes();
}

std::array<const bool*, 8> memoryManager::statusFlags() const {
    return {&lcAltBank,      &lcActiveRead,   &altMainRAMActiveRead, &altMainRAMActiveWrite,
            &intCxROMActive, &altZeroPage,    &slotC3ROMActive,      &store80Active};
}

const relaxedByte* memoryManager::statusByteOf(const bool* flag) const {
    const auto flags = statusFlags();
    for (size_t i = 0; i < flags.size(); i++)
        if (flags[i] == flag) return &statusBytes[i];
    return nullptr;
}

void memoryManager::refreshStatusBytes() {
    const auto flags = statusFlags();
    for (size_t i = 0; i < flags.size(); i++) statusBytes[i] = ssFromBool(*flags[i]);
}

memoryRange* memoryManager::getPhysicalMainRAM(bool ext) {
    return ext ? blockAt(physicalExtRAM, extendedRAMBlock) : physicalMainRAM.get();
}

memoryRange* memoryManager::getVideoRAM(bool ext) {
    return ext ? blockAt(physicalExtRAM, 0) : physicalMainRAM.get();
}

// The internal ROM is read at the CPU address, so only an image that reaches down to $C100
// can answer the C area; a 12 KB image based at $D000 leaves it empty.
bool memoryManager::coversCArea(memoryHandler* rom) {
    auto* range = dynamic_cast<memoryRange*>(rom);
    return range == nullptr ||
           (range->base <= 0xC100 && uint32_t(range->base) + range->size() >= 0xD000);
}

void memoryManager::checkCAreaROM(memoryHandler* rom) {
    cAreaCheckedROM = rom;
    cAreaROMCovered = coversCArea(rom);
}

void memoryManager::remapCArea() {
    // The C area's pages follow from the few flags of the key, the visible ROM and the
    // cards' ROMs; the last two maps are kept, so that a program that switches INTCXROM or
    // the $C800 owner back and forth copies 15 pointers instead of decoding 15 pages.
    memoryHandler* rom = visibleROMForCArea();
    const uint32_t key = cAreaKey();
    uint8_t shown = 2;
    for (uint8_t i = 0; i < 2; i++) {
        const cAreaMap& m = cAreaMaps[i];
        if (m.generation == cAreaGeneration && m.key == key && m.rom == rom) shown = i;
    }
    if (shown < 2) {
        std::memcpy(&readPage[0xC1], cAreaMaps[shown].pages.data(), sizeof(cAreaMap::pages));
        if (watch) applyWatch(0xC1, 0xCF);
    } else {
        shown = buildCArea(key, rom);
    }
    cAreaShown = shown;
    const cAreaMap& other = cAreaMaps[shown ^ 1];
    cAreaFlipKept = other.generation == cAreaGeneration && other.rom == rom &&
                    other.key == (key ^ cAreaKeyIntCxROM);
}

uint8_t memoryManager::buildCArea(uint32_t key, memoryHandler* rom) {
    const uint8_t index = cAreaNextMap;
    cAreaMap& m = cAreaMaps[index];
    cAreaNextMap ^= 1;
    for (int page = 0xC1; page <= 0xCF; page++) {
        memoryHandler* h = stableCAreaHandler(uint8_t(page));
        readPage[page] = h ? h->directReadPage(uint8_t(page)) : nullptr;
        m.pages[size_t(page - 0xC1)] = readPage[page];
        // Writes have the same effects on the decoding as reads and go to ROM anyway.
        writePage[page] = nullptr;
    }
    m.generation = cAreaGeneration;
    m.key = key;
    m.rom = rom;
    if (watch) applyWatch(0xC1, 0xCF);
    return index;
}

// $C100-$CFFF: slot ROMs, the shared $C800 expansion area and the internal ROM.
memoryHandler* memoryManager::decodeCArea(uint16_t address) {
    const bool c8Before = intC8ROMActive;
    const uint8_t slotBefore = activeSlot;
    memoryHandler* h = decodeCAreaState(address);
    // The direct pages of the C area depend on who owns $C800.
    if (intC8ROMActive != c8Before || activeSlot != slotBefore) remapCArea();
    return h;
}

memoryHandler* memoryManager::decodeCAreaState(uint16_t address) {
    uint8_t slot = (address >> 8) & 0x0f;
    if (address <= 0xC7FF && !slotC3ROMActive && slot == 3) {
        intC8ROMActive = true;
        return visibleROMForCArea();
    }
    if (intCxROMActive) return visibleROMForCArea();
    if (address <= 0xC7FF) {
        activeSlot = slot;
        intC8ROMActive = false;
        return cardsROM[slot].get();
    }
    if (address == 0xCFFF) {
        // Every card releases the $C800 area.
        intC8ROMActive = false;
        activeSlot = 0;
    }
    if (intC8ROMActive) return visibleROMForCArea();
    return cardsROMExtra[activeSlot & 7].get();
}

// The handler of C-area page `page` when an access anywhere in it leaves the decoding
// state as it is, else nullptr: the same rules as decodeCAreaState, without their effects.
memoryHandler* memoryManager::stableCAreaHandler(uint8_t page) {
    uint8_t slot = page & 0x0f;
    if (page <= 0xC7) {
        if (!slotC3ROMActive && slot == 3) return intC8ROMActive ? visibleROMForCArea() : nullptr;
        if (intCxROMActive) return visibleROMForCArea();
        // A slot page claims $C800 for its slot.
        if (activeSlot != slot || intC8ROMActive) return nullptr;
        return cardsROM[slot].get();
    }
    if (intCxROMActive) return visibleROMForCArea();
    // $CFFF releases $C800.
    if (page == 0xCF && (intC8ROMActive || activeSlot != 0)) return nullptr;
    if (intC8ROMActive) return visibleROMForCArea();
    return cardsROMExtra[activeSlot & 7].get();
}

template <bool isWrite>
memoryHandler* memoryManager::decode(uint16_t address) {
    if (address < 0x0200) return getPhysicalMainRAM(altZeroPage);
    if (address <= 0xBFFF) {
        if (store80Active && address <= 0x3FFF) {
            // 80STORE: the display pages follow PAGE2.
            const auto& status = apple2->io->softSwitchesData;
            bool page2 = (status[ioFlagSecondPage].load() & 0x80) != 0;
            if (address >= 0x0400 && address <= 0x07FF) return getPhysicalMainRAM(page2);
            if (address >= 0x2000 && (status[ioFlagHiRes].load() & 0x80) != 0)
                return getPhysicalMainRAM(page2);
        }
        return getPhysicalMainRAM(isWrite ? altMainRAMActiveWrite : altMainRAMActiveRead);
    }
    if (address <= 0xC0FF) return nullptr;  // the I/O page is answered by the callers
    if (address <= 0xCFFF) return decodeCArea(address);
    if (!(isWrite ? lcActiveWrite : lcActiveRead)) return visibleROM();
    if (altZeroPage) {
        if (lcAltBank && address <= 0xDFFF) return blockAt(physicalExtAltRAM, extendedRAMBlock);
        return blockAt(physicalExtRAM, extendedRAMBlock);
    }
    if (lcAltBank && address <= 0xDFFF) return blockAt(physicalLangAltRAM, lcSelectedBlock);
    return blockAt(physicalLangRAM, lcSelectedBlock);
}

template memoryHandler* memoryManager::decode<false>(uint16_t);
template memoryHandler* memoryManager::decode<true>(uint16_t);

uint8_t memoryManager::Peek(uint16_t address) {
    if (watch && (watch->pages[address >> 8] & memoryWatch::watchReads)) [[unlikely]]
        watch->watchedRead(address);
    if ((address >> 8) == 0xC0) {
        lastAddressPage = 1;
        uint8_t value = apple2->io->peek(address);
        afterIoAccess();
        return value;
    }
    memoryHandler* h = decodeRead(address);
    return h ? h->peek(address) : 0xF4;
}

uint8_t memoryManager::PeekCode(uint16_t address) {
    uint16_t page = address & 0xFF00;
    memoryHandler* h;
    if (page == lastAddressPage) {
        h = lastAddressHandler;
    } else {
        if (page == 0xC000) return Peek(address);
        h = decodeRead(address);
        if (address < 0xC000 || address > 0xCFFF) {
            lastAddressPage = page;
            lastAddressHandler = h;
        }
    }
    return h ? h->peek(address) : 0xF4;
}

void memoryManager::Poke(uint16_t address, uint8_t value) {
    if (watch && (watch->pages[address >> 8] & memoryWatch::watchWrites)) [[unlikely]]
        watch->watchedWrite(address, value);
    if ((address >> 8) == 0xC0) {
        lastAddressPage = 1;
        apple2->io->poke(address, value);
        afterIoAccess();
        return;
    }
    memoryHandler* h = decodeWrite(address);
    if (h) h->poke(address, value);
}

memoryManager::signature memoryManager::decodingSignature() const {
    uint32_t flags = uint32_t(lcActiveRead) | uint32_t(lcActiveWrite) << 1 |
                     uint32_t(lcAltBank) << 2 | uint32_t(altZeroPage) << 3 |
                     uint32_t(altMainRAMActiveRead) << 4 | uint32_t(altMainRAMActiveWrite) << 5 |
                     uint32_t(store80Active) << 6 | uint32_t(display80StoreBits()) << 7 |
                     uint32_t(slotC3ROMActive) << 10 | uint32_t(intCxROMActive) << 11;
    return {
        flags,
        {physicalMainRAM.get(), physicalROM[romPage & 3].get(),
         blockAt(physicalLangRAM, lcSelectedBlock), blockAt(physicalLangAltRAM, lcSelectedBlock),
         blockAt(physicalExtRAM, extendedRAMBlock), blockAt(physicalExtAltRAM, extendedRAMBlock)}};
}

uint8_t memoryManager::display80StoreBits() const {
    if (!store80Active) return 0;
    const auto& status = apple2->io->softSwitchesData;
    return uint8_t((status[ioFlagSecondPage].load() & 0x80) >> 7 |
                   (status[ioFlagHiRes].load() & 0x80) >> 6);
}

void memoryManager::remap() {
    cAreaGeneration++;  // the handlers may have changed under the kept C-area maps
    for (romPageMap& m : romPageMaps) m.built = false;
    remapPages(0x00, 0xBF);
    remapPages(0xD0, 0xFF);
    // The I/O page always takes the slow path.
    readPage[0xC0] = nullptr;
    writePage[0xC0] = nullptr;
    remapCArea();
    lastSignature = decodingSignature();
    last80StoreBits = display80StoreBits();
    remapRequested = false;
    lastAddressPage = 1;
    refreshStatusBytes();
}

void memoryManager::remapPages(int first, int last) {
    for (int page = first; page <= last; page++) {
        uint16_t address = uint16_t(page << 8);
        memoryHandler* r = decodeRead(address);
        memoryHandler* w = decodeWrite(address);
        readPage[page] = r ? r->directReadPage(uint8_t(page)) : nullptr;
        writePage[page] = w ? w->directWritePage(uint8_t(page)) : nullptr;
    }
    if (watch) applyWatch(first, last);
}

void memoryManager::applyWatch(int first, int last) {
    for (int page = first; page <= last; page++) {
        if (watch->pages[size_t(page)] & memoryWatch::watchReads) readPage[size_t(page)] = nullptr;
        if (watch->pages[size_t(page)] & memoryWatch::watchWrites)
            writePage[size_t(page)] = nullptr;
    }
}

void memoryManager::watchChanged() {
    remap();
    // The quiet reads of the I/O page skip Peek: a watched read must not.
    const bool ioWatched = watch && (watch->pages[0xC0] & memoryWatch::watchReads);
    if (ioWatched && quietValues) {
        keptQuietValues = quietValues;
        quietValues = nullptr;
    } else if (!ioWatched && keptQuietValues) {
        quietValues = keptQuietValues;
        keptQuietValues = nullptr;
    }
    // And a watched write must not skip Poke.
    const bool ioWritesWatched = watch && (watch->pages[0xC0] & memoryWatch::watchWrites);
    if (ioWritesWatched && quietWrites) {
        keptQuietWrites = quietWrites;
        quietWrites = nullptr;
    } else if (!ioWritesWatched && keptQuietWrites) {
        quietWrites = keptQuietWrites;
        keptQuietWrites = nullptr;
    }
}

int memoryManager::inspectHandler(memoryHandler* h, uint16_t address) {
    if (h == nullptr) return -1;
    // A RAM or ROM block has no side effect on a read.
    if (auto* range = dynamic_cast<memoryRange*>(h)) {
        if (uint16_t(address - range->base) >= range->size()) return -1;
        return loadShared(&(*range->data)[uint16_t(address - range->base)]);
    }
    if (const uint8_t* page = h->directReadPage(uint8_t(address >> 8))) return page[address & 0xff];
    return -1;
}

memoryHandler* memoryManager::handlerAt(uint16_t address, bool isWrite) {
    if (address >= 0xC000 && address <= 0xCFFF) return nullptr;
    return isWrite ? decodeWrite(address) : decodeRead(address);
}

int memoryManager::inspect(uint16_t address) {
    const uint8_t page = uint8_t(address >> 8);
    if (page == 0xC0) {
        // Only the reads without side effect: the keyboard latch and the status bytes.
        const relaxedByte* const* values = quietValues ? quietValues : keptQuietValues;
        if (values == nullptr || values[address & 0xff] == nullptr) return -1;
        return values[address & 0xff]->load();
    }
    if (page >= 0xC1 && page <= 0xCF) {
        // The C area as it decodes now, without the claim a slot page makes or the release
        // at $CFFF.
        const uint8_t slot = page & 0x0f;
        memoryHandler* h;
        if (page <= 0xC7 && !slotC3ROMActive && slot == 3)
            h = visibleROMForCArea();
        else if (intCxROMActive)
            h = visibleROMForCArea();
        else if (page <= 0xC7)
            h = cardsROM[slot].get();
        else if (intC8ROMActive)
            h = visibleROMForCArea();
        else
            h = cardsROMExtra[activeSlot & 7].get();
        return inspectHandler(h, address);
    }
    if (readPage[page]) return readPage[page][address & 0xff];
    return inspectHandler(decodeRead(address), address);
}

// Only the pages whose decoding a changed flag or bank reaches are rebuilt: the IIe's
// firmware switches INTCXROM around every call into its $C100-$CFFF code (its keyboard
// loop among them), which must not cost the other 240 pages.
void memoryManager::remapIfChanged() {
    const signature now = decodingSignature();
    if (now == lastSignature) return;
    const uint32_t changed = now.flags ^ lastSignature.flags;
    bool zeroPage = false, low = false, display = false, cArea = false, high = false;
    // The flags, bit by bit as decodingSignature packs them.
    if (changed & 0x07) high = true;                // language card read, write, bank
    if (changed & 0x08) zeroPage = high = true;     // ALTZP
    if (changed & 0x30) low = true;                 // RAMRD, RAMWRT
    if (changed & 0x40) low = true;                 // 80STORE
    if (changed & 0x380) display = true;            // PAGE2 and HIRES under 80STORE
    if (changed & 0xC00) cArea = true;              // SLOTC3ROM, INTCXROM
    if (changed & ~uint32_t(0xFFF)) zeroPage = low = cArea = high = true;
    const void* const* before = lastSignature.blocks;
    const void* const* after = now.blocks;
    if (before[0] != after[0]) zeroPage = low = true;  // main RAM
    if (before[1] != after[1]) cArea = high = true;    // ROM page
    if (before[2] != after[2] || before[3] != after[3] || before[5] != after[5]) high = true;
    if (before[4] != after[4]) zeroPage = low = high = true;  // auxiliary bank
    if (zeroPage) remapPages(0x00, 0x01);
    if (low) {
        remapPages(0x02, 0xBF);
    } else if (display) {
        // 80STORE sends the text page and, with HIRES, the first hi-res page to one bank.
        remapPages(0x04, 0x07);
        remapPages(0x20, 0x3F);
    }
    if (cArea) remapCArea();
    if (high) remapPages(0xD0, 0xFF);
    refreshStatusBytes();
    lastSignature = now;
    last80StoreBits = display80StoreBits();
    remapRequested = false;
    lastAddressPage = 1;
}

// After a change of INTCXROM or SLOTC3ROM, inline: the IIe's firmware switches INTCXROM
// twice on every pass of its keyboard loop.
[[gnu::always_inline]] inline void memoryManager::cAreaSwitched() {
    remapCArea();
    // The rest of the signature keeps whatever it held: a change still pending elsewhere is
    // found by the next remapIfChanged.
    lastSignature.flags = (lastSignature.flags & ~uint32_t(0xC00)) |
                          uint32_t(slotC3ROMActive) << 10 | uint32_t(intCxROMActive) << 11;
    lastAddressPage = 1;
    statusBytes[4] = ssFromBool(intCxROMActive);
    statusBytes[6] = ssFromBool(slotC3ROMActive);
}

[[gnu::always_inline]] inline void memoryManager::switchCArea(bool& flag, bool on) {
    if (flag == on) return;
    // The display thread reads the flags as they are stored.
    std::atomic_ref<bool>(flag).store(on, std::memory_order_relaxed);
    if (&flag == &intCxROMActive && cAreaFlipKept) [[likely]] {
        // The other kept map is this decoding with INTCXROM the other way, and the one shown
        // becomes the other's: nothing else needs looking at.
        cAreaShown ^= 1;
        std::memcpy(&readPage[0xC1], cAreaMaps[cAreaShown].pages.data(), sizeof(cAreaMap::pages));
        if (watch) [[unlikely]]
            applyWatch(0xC1, 0xCF);
        lastSignature.flags = (lastSignature.flags & ~uint32_t(0x800)) | uint32_t(on) << 11;
        lastAddressPage = 1;
        statusBytes[4] = ssFromBool(on);
        return;
    }
    cAreaSwitched();
}

void memoryManager::setCAreaSwitch(bool& flag, bool on) {
    switchCArea(flag, on);
}

Memory::quietWrite memoryManager::quietCAreaSwitch(const bool& flag, bool on) {
    return {&quietCAreaSwitchWrite, this, (&flag == &slotC3ROMActive ? 2 : 0) | (on ? 1 : 0)};
}

// What Poke does for a write of the switch at its I/O address, less the watch and the trace,
// under which the write is not quiet. arg: bit 0 on, bit 1 SLOTC3ROM (else INTCXROM).
void memoryManager::quietCAreaSwitchWrite(void* ctx, int arg, uint8_t) {
    auto* m = static_cast<memoryManager*>(ctx);
    m->lastAddressPage = 1;
    m->switchCArea((arg & 2) ? m->slotC3ROMActive : m->intCxROMActive, (arg & 1) != 0);
    m->afterIoAccess();
}

void memoryManager::requestRemap() {
    remapRequested = true;
}

void memoryManager::resetSwitches() {
    // The display thread reads some of the flags (80STORE): stored as the switches do.
    auto store = [](bool& flag, bool value) {
        std::atomic_ref<bool>(flag).store(value, std::memory_order_relaxed);
    };
    store(lcActiveRead, false);
    store(lcActiveWrite, true);
    store(lcAltBank, true);
    for (bool* flag : {&store80Active, &altMainRAMActiveRead, &altMainRAMActiveWrite, &altZeroPage,
                       &intCxROMActive, &slotC3ROMActive, &intC8ROMActive})
        store(*flag, false);
    activeSlot = 0;
    remap();
}

void memoryManager::initLanguageRAM(int groups) {
    physicalLangRAM.clear();
    physicalLangAltRAM.clear();
    for (int i = 0; i < groups; i++) {
        physicalLangRAM.push_back(
            newMemoryRange(0xD000, newBytes(0x3000), strprintf("LC RAM block %d", i)));
        physicalLangAltRAM.push_back(
            newMemoryRange(0xD000, newBytes(0x1000), strprintf("LC RAM Alt block %d", i)));
    }
    remap();
}

void memoryManager::initExtendedRAM(int groups) {
    physicalExtRAM.clear();
    physicalExtAltRAM.clear();
    for (int i = 0; i < groups; i++) {
        physicalExtRAM.push_back(
            newMemoryRange(0x0000, newBytes(0x10000), strprintf("Extra RAM block %d", i)));
        physicalExtAltRAM.push_back(
            newMemoryRange(0xD000, newBytes(0x1000), strprintf("Extra RAM Alt block %d", i)));
    }
    remap();
}

void memoryManager::setLanguageRAM(bool readActive, bool writeActive, bool altBank) {
    lcActiveRead = readActive;
    lcActiveWrite = writeActive;
    lcAltBank = altBank;
    remapIfChanged();
}

void memoryManager::setLanguageRAMActiveBlock(uint8_t block) {
    uint8_t count = uint8_t(physicalLangRAM.size());
    lcSelectedBlock = count ? uint8_t(block % count) : block;
    remapIfChanged();
}

void memoryManager::setExtendedRAMActiveBlock(uint8_t block) {
    extendedRAMBlock = block < physicalExtRAM.size() ? block : 0;
    remapIfChanged();
}

void memoryManager::buildROMPageMap(uint8_t page) {
    romPageMap& m = romPageMaps[page & 3];
    memoryHandler* h = physicalROM[page & 3].get();
    for (int i = 0; i < 0x30; i++) {
        m.read[size_t(i)] = h ? h->directReadPage(uint8_t(0xD0 + i)) : nullptr;
        m.write[size_t(i)] = h ? h->directWritePage(uint8_t(0xD0 + i)) : nullptr;
    }
    m.cAreaCovered = coversCArea(h);
    m.handler = h;
    m.built = true;
}

namespace {

// The 48 pointers of $D000-$FFFF, in blocks that the compiler copies with vector moves (a
// single copy of their 384 bytes becomes a string move, slow to start).
template <typename T>
[[gnu::always_inline]] inline void copyHighPages(T* to, const T* from) {
    static_assert(0x30 * sizeof(T) == 3 * 128);
    std::memcpy(to, from, 128);
    std::memcpy(reinterpret_cast<char*>(to) + 128, reinterpret_cast<const char*>(from) + 128, 128);
    std::memcpy(reinterpret_cast<char*>(to) + 256, reinterpret_cast<const char*>(from) + 256, 128);
}

}  // namespace

void memoryManager::setActiveROMPage(uint8_t page) {
    const uint8_t before = romPage;
    romPage = page;
    // The quick way needs a page map built, showing the page before.
    if ((page & 3) == (before & 3) || lastSignature.flags == ~0u ||
        lastSignature.blocks[1] != physicalROM[before & 3].get()) {
        remapIfChanged();
        return;
    }
    // Only the pages that show the ROM change: $D000-$FFFF where the language card leaves
    // the reads or the writes to it, as the page map was last built (a change of the other
    // flags still pending is found by the next remapIfChanged), and the C area when one of
    // the two pages answers it.
    const romPageMap& from = romPageMapOf(before);
    const romPageMap& to = romPageMapOf(page);
    const uint32_t flags = lastSignature.flags;
    if (!(flags & 1)) copyHighPages(&readPage[0xD0], to.read.data());
    if (!(flags & 2)) copyHighPages(&writePage[0xD0], to.write.data());
    if (watch) [[unlikely]]
        applyWatch(0xD0, 0xFF);
    lastSignature.blocks[1] = to.handler;
    if (from.cAreaCovered || to.cAreaCovered) remapCArea();
    lastAddressPage = 1;
}

Memory::quietWrite memoryManager::quietROMPageSwitch(uint8_t keep, uint8_t set) {
    return {&quietROMPageWrite, this, int(keep & 3) | int(set & 3) << 2};
}

// What Poke does for a write of the switch, less the watch and the trace, under which the
// write is not quiet. arg: bits 0-1 the page bits kept, bits 2-3 those set.
void memoryManager::quietROMPageWrite(void* ctx, int arg, uint8_t) {
    auto* m = static_cast<memoryManager*>(ctx);
    m->lastAddressPage = 1;
    m->setActiveROMPage(uint8_t((m->romPage & arg & 3) | (arg >> 2 & 3)));
    m->afterIoAccess();
}

void memoryManager::setCardROM(int slot, std::shared_ptr<memoryHandler> mh) {
    cardsROM.at(size_t(slot)) = std::move(mh);
    cAreaGeneration++;
    remapCArea();
}

void memoryManager::setCardROMExtra(int slot, std::shared_ptr<memoryHandler> mh) {
    cardsROMExtra.at(size_t(slot)) = std::move(mh);
    cAreaGeneration++;
    remapCArea();
}

void memoryManager::setPhysicalROM(int page, std::shared_ptr<memoryHandler> mh) {
    physicalROM.at(size_t(page)) = std::move(mh);
    remap();
}

namespace {

uint8_t ramWorksRead(ioC0Page&, void* ctx, int) {
    return static_cast<memoryManager*>(ctx)->extendedRAMBlock;
}

void ramWorksWrite(ioC0Page&, uint8_t value, void* ctx, int) {
    static_cast<memoryManager*>(ctx)->setExtendedRAMActiveBlock(value);
}

}  // namespace

void memoryManager::setupRAMWorksCard(int banks) {
    initExtendedRAM(banks);
    softSwitchR r{&ramWorksRead, this, 0};
    softSwitchW w;
    w.fn = &ramWorksWrite;
    w.ctx = this;
    for (uint8_t address : {uint8_t(0x71), uint8_t(0x73), uint8_t(0x75), uint8_t(0x77)}) {
        apple2->io->addSoftSwitchR(address, r, "RAMWORKSR");
        apple2->io->addSoftSwitchW(address, w, "RAMWORKSW");
    }
}
