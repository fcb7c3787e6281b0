// The address decoder of the machine: main RAM, auxiliary banks (IIe, RAMWorks), the
// language-card RAM banks, up to four ROM pages, the slot ROMs with the $C800 ownership
// rules, and the I/O page at $C000-$C0FF.
//
// Peek/PeekCode/Poke run the full decoding. For speed the decoder also keeps the
// processor's direct page map (Memory::readPage/writePage) for every page whose accesses
// have no side effect; remap() rebuilds it. A page of $C100-$CFFF is direct for reads only
// while touching it leaves the $C800 ownership as it is; the decoder refreshes those pages
// whenever an access changes that ownership. The setters below rebuild the map themselves;
// a soft switch that changes a flag directly calls requestRemap(), and the map is then
// rebuilt after its I/O access if the decoding changed. Code that changes the flags
// directly outside a soft switch must call remap() before the processor runs.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "core6502/execute.h"
#include "machine/memoryRange.h"

class Apple2;

// Watched pages for a debugger: their accesses leave the direct page map and reach the
// watch from Peek and Poke, before the access is made.
class memoryWatch {
public:
    virtual ~memoryWatch() = default;
    virtual void watchedRead(uint16_t address) = 0;
    virtual void watchedWrite(uint16_t address, uint8_t value) = 0;
    enum : uint8_t { watchReads = 1, watchWrites = 2 };
    std::array<uint8_t, 256> pages{};  // watchReads | watchWrites of each page
};

class memoryManager : public Memory {
public:
    explicit memoryManager(Apple2* a);

    Apple2* apple2;
    std::shared_ptr<memoryRange> physicalMainRAM;  // 48 KB at $0000, "Main RAM"
    std::array<std::shared_ptr<memoryHandler>, 8> cardsROM;
    std::array<std::shared_ptr<memoryHandler>, 8> cardsROMExtra;
    std::array<std::shared_ptr<memoryHandler>, 4> physicalROM;
    std::vector<std::shared_ptr<memoryRange>> physicalLangRAM;     // 12 KB at $D000
    std::vector<std::shared_ptr<memoryRange>> physicalLangAltRAM;  // 4 KB at $D000
    std::vector<std::shared_ptr<memoryRange>> physicalExtRAM;      // 64 KB at $0000
    std::vector<std::shared_ptr<memoryRange>> physicalExtAltRAM;   // 4 KB at $D000

    uint8_t lcSelectedBlock = 0;
    bool lcActiveRead = false;
    bool lcActiveWrite = false;
    bool lcAltBank = false;
    bool altZeroPage = false;
    bool altMainRAMActiveRead = false;
    bool altMainRAMActiveWrite = false;
    bool store80Active = false;
    bool slotC3ROMActive = true;
    bool intCxROMActive = false;
    bool intC8ROMActive = false;
    uint8_t activeSlot = 0;
    uint8_t extendedRAMBlock = 0;
    uint8_t romPage = 0;

    uint16_t lastAddressPage = 1;  // 1: the fetch cache is empty
    memoryHandler* lastAddressHandler = nullptr;

    uint8_t Peek(uint16_t address) override;
    uint8_t PeekCode(uint16_t address) override;
    void Poke(uint16_t address, uint8_t value) override;

    void initLanguageRAM(int groups);
    void initExtendedRAM(int groups);
    void setLanguageRAM(bool readActive, bool writeActive, bool altBank);
    void setLanguageRAMActiveBlock(uint8_t block);
    void setExtendedRAMActiveBlock(uint8_t block);
    // Shows ROM page `page`; a change of the page alone copies the kept direct pages of the
    // ROM pages into the map.
    [[gnu::noinline]] void setActiveROMPage(uint8_t page);
    // A switch that shows ROM page (page & keep) | set (the Base 64A's annunciators), as the
    // processor's quiet write at the switch's I/O address, with what Poke does around an
    // I/O access.
    Memory::quietWrite quietROMPageSwitch(uint8_t keep, uint8_t set);
    uint8_t getActiveROMPage() const { return romPage; }
    void setCardROM(int slot, std::shared_ptr<memoryHandler> mh);
    void setCardROMExtra(int slot, std::shared_ptr<memoryHandler> mh);
    void setPhysicalROM(int page, std::shared_ptr<memoryHandler> mh);
    memoryRange* getPhysicalMainRAM(bool ext);
    memoryRange* getVideoRAM(bool ext);

    // Rebuilds the direct page map from the current decoding state.
    void remap();
    // Rebuilds it only when the decoding state differs from the last remap.
    void remapIfChanged();
    // For soft switches that change a bank flag directly: the map is brought up to date
    // once the I/O access that runs them is over.
    void requestRemap();
    // The soft switch of intCxROMActive or slotC3ROMActive (`flag`) written, `on` or off:
    // rebuilds the C area only.
    void setCAreaSwitch(bool& flag, bool on);
    // That write as the processor's quiet write at the switch's I/O address, with what Poke
    // does around an I/O access.
    Memory::quietWrite quietCAreaSwitch(const bool& flag, bool on);

    // The status byte ($80 on, $00 off) of one of the flags the IIe reads back at
    // $C011-$C018, or nullptr for another: kept by the remaps, which follow every change of
    // the flags, for the processor's quiet reads.
    const relaxedByte* statusByteOf(const bool* flag) const;

    // The IIe's MMU on RESET: the bank-switched RAM reads ROM and writes the second $D000
    // bank; 80STORE, RAMRD, RAMWRT, ALTZP, INTCXROM and SLOTC3ROM off (the internal $C300
    // ROM); $C800 released by the internal ROM and by every card. Rebuilds the page map.
    void resetSwitches();
    // The debugger's watch, or none; after a change of it or of its pages, watchChanged()
    // rebuilds the map without the watched pages and takes the quiet reads of a watched I/O
    // page away.
    memoryWatch* watch = nullptr;
    void watchChanged();
    // The byte the processor would read at `address` now, found without any side effect
    // (no soft switch, no $C800 claim or release), or -1 where only a real read could tell.
    int inspect(uint16_t address);
    // The handler that answers a read or a write of address outside $C000-$CFFF as the
    // decoding stands (nullptr for the I/O page and the C area).
    memoryHandler* handlerAt(uint16_t address, bool isWrite);
    // The same within one handler: a RAM or ROM block read in place, -1 for another.
    static int inspectHandler(memoryHandler* h, uint16_t address);

    // RAMWorks: `banks` auxiliary 64 KB banks and the bank register at $C071-$C077.
    void setupRAMWorksCard(int banks);

private:
    template <bool isWrite>
    memoryHandler* decode(uint16_t address);
    memoryHandler* decodeCArea(uint16_t address);
    memoryHandler* decodeCAreaState(uint16_t address);
    memoryHandler* stableCAreaHandler(uint8_t page);
    void remapCArea();
    // Builds the map for `key` in place of the older kept one; returns its index.
    [[gnu::noinline]] uint8_t buildCArea(uint32_t key, memoryHandler* rom);
    static constexpr uint32_t cAreaKeyIntCxROM = 1;  // INTCXROM's bit in the key
    uint32_t cAreaKey() const {
        return uint32_t(intCxROMActive) | uint32_t(slotC3ROMActive) << 1 |
               uint32_t(intC8ROMActive) << 2 | uint32_t(activeSlot) << 3;
    }
    // Rebuilds the map's entries for pages first to last (none of $C0-$CF).
    void remapPages(int first, int last);
    // After every access to the I/O page. Reading the keyboard or toggling the speaker
    // changes no decoding and costs only these tests.
    void afterIoAccess() {
        if (remapRequested || (store80Active && display80StoreBits() != last80StoreBits)) {
            remapRequested = false;
            remapIfChanged();
        }
    }
    memoryHandler* decodeRead(uint16_t address) { return decode<false>(address); }
    memoryHandler* decodeWrite(uint16_t address) { return decode<true>(address); }
    memoryHandler* visibleROM() { return physicalROM[romPage & 3].get(); }
    memoryHandler* visibleROMForCArea() {
        memoryHandler* rom = visibleROM();
        if (rom != cAreaCheckedROM) [[unlikely]]
            checkCAreaROM(rom);
        return cAreaROMCovered ? rom : nullptr;
    }
    void checkCAreaROM(memoryHandler* rom);
    static bool coversCArea(memoryHandler* rom);

    // Everything the decoding depends on, less the $C800 ownership (activeSlot and
    // intC8ROMActive), which only decodeCArea changes and follows itself.
    struct signature {
        uint32_t flags;
        const void* blocks[6];
        bool operator==(const signature&) const = default;
    };
    signature decodingSignature() const;
    signature lastSignature{~0u, {}};
    // PAGE2 and HIRES as 80STORE sees them (bits 0 and 1), 0 while 80STORE is off.
    uint8_t display80StoreBits() const;
    uint8_t last80StoreBits = 0;
    bool remapRequested = false;

    // Whether a ROM page handler answers $C100-$CFFF (a 12 KB image based at $D000 does
    // not); refreshed when the handler of the visible page changes.
    memoryHandler* cAreaCheckedROM = nullptr;
    bool cAreaROMCovered = false;

    // The last two page maps of $C100-$CFFF, with what they were built from; a change of
    // the handlers (a card's ROM, a full remap) makes them stale by the generation.
    struct cAreaMap {
        uint32_t generation = 0;  // 0: never built
        uint32_t key = 0;
        memoryHandler* rom = nullptr;
        std::array<const uint8_t*, 15> pages{};
    };
    std::array<cAreaMap, 2> cAreaMaps{};
    uint8_t cAreaNextMap = 0;
    // The kept map in the page map now, and whether the other is the same decoding with
    // INTCXROM the other way, as the last remap of the C area found them. The switch of
    // INTCXROM then shows the other without looking at the rest: the decoding state changes
    // only with a remap of the C area after it (a soft switch, a claim or release of $C800, a
    // ROM page, a handler) or with a change made directly, which a remap() must follow.
    uint8_t cAreaShown = 0;
    bool cAreaFlipKept = false;
    uint32_t cAreaGeneration = 1;

    void applyWatch(int first, int last);
    const relaxedByte* const* keptQuietValues = nullptr;
    const quietWrite* keptQuietWrites = nullptr;
    static void quietCAreaSwitchWrite(void* ctx, int arg, uint8_t value);
    static void quietROMPageWrite(void* ctx, int arg, uint8_t value);
    void switchCArea(bool& flag, bool on);
    void cAreaSwitched();  // the C area and the flags' status after INTCXROM or SLOTC3ROM

    std::array<const bool*, 8> statusFlags() const;
    void refreshStatusBytes();
    std::array<relaxedByte, 8> statusBytes{};

    // The direct pages of $D000-$FFFF that each ROM page shows while the language card does
    // not take the reads (read) or the writes (write), with the handler they were taken from:
    // the Base 64A's firmware switches between two ROM pages on every pass of its keyboard
    // loop, which then copies them instead of decoding 48 pages. A full remap() takes them
    // again, as it takes every page. Last, so that the members before keep their places.
    struct romPageMap {
        bool built = false;
        bool cAreaCovered = false;  // the page answers $C100-$CFFF
        memoryHandler* handler = nullptr;
        std::array<const uint8_t*, 0x30> read{};
        std::array<uint8_t*, 0x30> write{};
    };
    std::array<romPageMap, 4> romPageMaps{};
    [[gnu::noinline]] void buildROMPageMap(uint8_t page);
    const romPageMap& romPageMapOf(uint8_t page) {
        const romPageMap& m = romPageMaps[page & 3];
        if (!m.built || m.handler != physicalROM[page & 3].get()) [[unlikely]]
            buildROMPageMap(page);
        return m;
    }
};
