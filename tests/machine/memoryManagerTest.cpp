#include <gtest/gtest.h>

#include <map>
#include <random>

#include "machine/apple2.h"
#include "machine/memoryManager.h"
#include "machine/softSwitches2.h"
#include "machine/softSwitches2e.h"
#include "machineTestUtil.h"

using namespace machinetest;

namespace {

// Every block of the machine is filled with its own tag byte, so a read tells where it was
// answered from and a write can be traced to the block it changed.
class MemoryDecoding : public ::testing::Test {
  protected:
    Apple2 a;
    memoryManager& m = *a.mmu;
    std::map<uint8_t, std::string> tags;
    std::vector<memoryRange*> blocks;

    void SetUp() override {
        giveClock(a);
        addApple2SoftSwitches(*a.io);
        addApple2ESoftSwitches(*a.io);
        m.initExtendedRAM(2);
        m.initLanguageRAM(2);
        m.setPhysicalROM(0, filledROM(0xC000, 0x4000, 0, "Main ROM"));
        m.setCardROM(6, filledROM(0xC600, 0x100, 0, "Slot 6 ROM"));
        m.setCardROMExtra(6, filledROM(0xC800, 0x800, 0, "Slot 6 C8 ROM"));
        m.setCardROM(5, filledROM(0xC500, 0x100, 0, "Slot 5 ROM"));  // no C8 ROM
        tag(m.physicalMainRAM.get());
        for (auto* list :
             {&m.physicalExtRAM, &m.physicalExtAltRAM, &m.physicalLangRAM, &m.physicalLangAltRAM})
            for (auto& b : *list) tag(b.get());
        tag(static_cast<memoryRange*>(m.physicalROM[0].get()));
        tag(static_cast<memoryRange*>(m.cardsROM[6].get()));
        tag(static_cast<memoryRange*>(m.cardsROMExtra[6].get()));
        tag(static_cast<memoryRange*>(m.cardsROM[5].get()));
    }

    void tag(memoryRange* r) {
        uint8_t t = uint8_t(0x10 + blocks.size());
        fill(*r, t);
        tags[t] = r->name;
        blocks.push_back(r);
    }

    std::string readSource(uint16_t address) {
        uint8_t v = m.Peek(address);
        if (v == 0xF4) return "none";
        auto it = tags.find(v);
        return it == tags.end() ? "?" : it->second;
    }

    // Writes a marker and reports which block took it (then restores the byte).
    std::string writeTarget(uint16_t address) {
        std::vector<std::vector<uint8_t>> before;
        for (auto* b : blocks) before.push_back(*b->data);
        m.Poke(address, 0xEE);
        std::string target = "none";
        for (size_t i = 0; i < blocks.size(); i++) {
            if (*blocks[i]->data != before[i]) {
                target = blocks[i]->name;
                *blocks[i]->data = before[i];
            }
        }
        return target;
    }
};

struct flagSet {
    bool altZP = false, ramRd = false, ramWrt = false, store80 = false, page2 = false,
         hires = false, lcRead = false, lcWrite = false, lcAlt = false;
    uint8_t lcBlock = 0, extBlock = 0;
};

struct decodeRow {
    const char* label;
    flagSet f;
    uint16_t address;
    const char* readFrom;
    const char* writeTo;
};

constexpr const char* mainRAM = "Main RAM";
constexpr const char* ext0 = "Extra RAM block 0";
constexpr const char* ext1 = "Extra RAM block 1";
constexpr const char* extAlt0 = "Extra RAM Alt block 0";
constexpr const char* extAlt1 = "Extra RAM Alt block 1";
constexpr const char* lc0 = "LC RAM block 0";
constexpr const char* lc1 = "LC RAM block 1";
constexpr const char* lcAlt0 = "LC RAM Alt block 0";
constexpr const char* lcAlt1 = "LC RAM Alt block 1";
constexpr const char* rom = "Main ROM";
constexpr const char* none = "none";

const decodeRow decodeRows[] = {
    {"default zero page", {}, 0x0000, mainRAM, mainRAM},
    {"default stack top", {}, 0x01FF, mainRAM, mainRAM},
    {"default main area", {}, 0xBFFF, mainRAM, mainRAM},
    {"ALTZP zero page", {.altZP = true}, 0x0000, ext0, ext0},
    {"ALTZP stack", {.altZP = true}, 0x01FF, ext0, ext0},
    {"ALTZP stops at $0200", {.altZP = true}, 0x0200, mainRAM, mainRAM},
    {"ALTZP follows the RAMWorks bank", {.altZP = true, .extBlock = 1}, 0x0080, ext1, ext1},
    {"RAMRD reads aux", {.ramRd = true}, 0x0200, ext0, mainRAM},
    {"RAMRD leaves page zero", {.ramRd = true}, 0x00FF, mainRAM, mainRAM},
    {"RAMWRT writes aux", {.ramWrt = true}, 0xBFFF, mainRAM, ext0},
    {"RAMRD and RAMWRT bank 1", {.ramRd = true, .ramWrt = true, .extBlock = 1}, 0x8000, ext1, ext1},
    {"80STORE PAGE2 text page", {.store80 = true, .page2 = true}, 0x0400, ext0, ext0},
    {"80STORE PAGE2 text page end", {.store80 = true, .page2 = true}, 0x07FF, ext0, ext0},
    {"80STORE PAGE2 below text page", {.store80 = true, .page2 = true}, 0x0300, mainRAM, mainRAM},
    {"80STORE PAGE2 above text page", {.store80 = true, .page2 = true}, 0x0800, mainRAM, mainRAM},
    {"80STORE PAGE2 no HIRES: hi-res page follows RAMRD",
     {.ramRd = true, .store80 = true, .page2 = true},
     0x2000,
     ext0,
     mainRAM},
    {"80STORE PAGE1 overrides RAMRD/RAMWRT",
     {.ramRd = true, .ramWrt = true, .store80 = true},
     0x0400,
     mainRAM,
     mainRAM},
    {"80STORE PAGE2 HIRES", {.store80 = true, .page2 = true, .hires = true}, 0x2000, ext0, ext0},
    {"80STORE PAGE2 HIRES end",
     {.store80 = true, .page2 = true, .hires = true},
     0x3FFF,
     ext0,
     ext0},
    {"80STORE PAGE2 HIRES past page",
     {.store80 = true, .page2 = true, .hires = true},
     0x4000,
     mainRAM,
     mainRAM},
    {"80STORE PAGE1 HIRES overrides RAMRD",
     {.ramRd = true, .store80 = true, .hires = true},
     0x2000,
     mainRAM,
     mainRAM},
    {"80STORE PAGE2 bank 1", {.store80 = true, .page2 = true, .extBlock = 1}, 0x0400, ext1, ext1},
    {"80STORE off: PAGE2 alone changes nothing",
     {.page2 = true, .hires = true},
     0x0400,
     mainRAM,
     mainRAM},
    {"ROM at $D000, writes dropped", {}, 0xD000, rom, none},
    {"ROM at $FFFF", {}, 0xFFFF, rom, none},
    {"LC read only", {.lcRead = true}, 0xD000, lc0, none},
    {"LC write only", {.lcWrite = true}, 0xE000, rom, lc0},
    {"LC bank 2", {.lcRead = true, .lcWrite = true, .lcAlt = true}, 0xD000, lcAlt0, lcAlt0},
    {"LC bank 2 end", {.lcRead = true, .lcWrite = true, .lcAlt = true}, 0xDFFF, lcAlt0, lcAlt0},
    {"LC bank 2 above $E000", {.lcRead = true, .lcWrite = true, .lcAlt = true}, 0xE000, lc0, lc0},
    {"LC bank 1", {.lcRead = true, .lcWrite = true}, 0xD000, lc0, lc0},
    {"LC block 1", {.lcRead = true, .lcWrite = true, .lcBlock = 1}, 0xF000, lc1, lc1},
    {"LC block 1 bank 2",
     {.lcRead = true, .lcWrite = true, .lcAlt = true, .lcBlock = 1},
     0xD800,
     lcAlt1,
     lcAlt1},
    {"ALTZP without LC read: ROM", {.altZP = true}, 0xD000, rom, none},
    {"ALTZP LC bank 2", {.altZP = true, .lcRead = true, .lcAlt = true}, 0xD000, extAlt0, none},
    {"ALTZP LC bank 2 at $E000",
     {.altZP = true, .lcRead = true, .lcAlt = true},
     0xE000,
     ext0,
     none},
    {"ALTZP LC bank 1", {.altZP = true, .lcRead = true, .lcWrite = true}, 0xD000, ext0, ext0},
    {"ALTZP LC write only", {.altZP = true, .lcWrite = true, .lcAlt = true}, 0xD000, rom, extAlt0},
    {"ALTZP LC bank 2 RAMWorks bank 1",
     {.altZP = true, .lcRead = true, .lcWrite = true, .lcAlt = true, .extBlock = 1},
     0xD000,
     extAlt1,
     extAlt1},
    {"ALTZP LC RAMWorks bank 1 high",
     {.altZP = true, .lcRead = true, .lcWrite = true, .extBlock = 1},
     0xFFFF,
     ext1,
     ext1},
};

class MemoryDecodingRows : public MemoryDecoding,
                           public ::testing::WithParamInterface<decodeRow> {};

void applyDirect(memoryManager& m, const flagSet& f) {
    m.altZeroPage = f.altZP;
    m.altMainRAMActiveRead = f.ramRd;
    m.altMainRAMActiveWrite = f.ramWrt;
    m.store80Active = f.store80;
    m.apple2->io->softSwitchesData[ioFlagSecondPage] = ssFromBool(f.page2);
    m.apple2->io->softSwitchesData[ioFlagHiRes] = ssFromBool(f.hires);
    m.setLanguageRAM(f.lcRead, f.lcWrite, f.lcAlt);
    m.setLanguageRAMActiveBlock(f.lcBlock);
    m.setExtendedRAMActiveBlock(f.extBlock);
    m.remap();
}

TEST_P(MemoryDecodingRows, ReadsAndWritesGoToTheSelectedBlock) {
    const decodeRow& row = GetParam();
    applyDirect(m, row.f);
    EXPECT_EQ(readSource(row.address), row.readFrom) << row.label;
    EXPECT_EQ(writeTarget(row.address), row.writeTo) << row.label;
}

INSTANTIATE_TEST_SUITE_P(Rules, MemoryDecodingRows, ::testing::ValuesIn(decodeRows));

// Sequences in the C area: each step is an access and the block expected to answer it.
struct cStep {
    bool write;
    uint16_t address;
    const char* source;  // for writes: the source of a read of the same address afterwards
};

struct cAreaRow {
    const char* label;
    bool slotC3ROM;
    bool intCxROM;
    std::vector<cStep> steps;
};

const char* slot6 = "Slot 6 ROM";
const char* slot6C8 = "Slot 6 C8 ROM";
const char* slot5 = "Slot 5 ROM";

std::vector<cAreaRow> cAreaRows() {
    return {
        {"slot page then its C8 ROM",
         true,
         false,
         {{false, 0xC600, slot6}, {false, 0xC800, slot6C8}, {false, 0xCFFE, slot6C8}}},
        {"$CFFF releases the C8 area",
         true,
         false,
         {{false, 0xC6FF, slot6}, {false, 0xCFFF, none}, {false, 0xC800, none}}},
        {"slot without C8 ROM", true, false, {{false, 0xC500, slot5}, {false, 0xC800, none}}},
        {"empty slot", true, false, {{false, 0xC100, none}, {false, 0xC700, none}}},
        {"slot 3 card page while SLOTC3ROM on", true, false, {{false, 0xC300, none}}},
        {"C8 area before any slot access", true, false, {{false, 0xC800, none}}},
        {"internal $C3 ROM selects the internal C8 ROM",
         false,
         false,
         {{false, 0xC600, slot6},
          {false, 0xC300, rom},
          {false, 0xC800, rom},
          {false, 0xCFFF, none},
          {false, 0xC800, none}}},
        {"another slot page gives the C8 area back",
         false,
         false,
         {{false, 0xC3FF, rom}, {false, 0xC600, slot6}, {false, 0xC800, slot6C8}}},
        {"a write to $C3xx also selects the internal C8 ROM",
         false,
         false,
         {{true, 0xC310, rom}, {false, 0xC900, rom}}},
        {"INTCXROM on",
         true,
         true,
         {{false, 0xC100, rom},
          {false, 0xC600, rom},
          {false, 0xC800, rom},
          {false, 0xCFFF, rom},
          {true, 0xC600, rom}}},
    };
}

class MemoryCArea : public MemoryDecoding, public ::testing::WithParamInterface<size_t> {};

TEST_P(MemoryCArea, SlotAndInternalROMOwnership) {
    const cAreaRow row = cAreaRows()[GetParam()];
    m.slotC3ROMActive = row.slotC3ROM;
    m.intCxROMActive = row.intCxROM;
    for (const cStep& s : row.steps) {
        if (s.write) {
            EXPECT_EQ(writeTarget(s.address), none) << row.label;  // ROMs ignore writes
        } else {
            EXPECT_EQ(readSource(s.address), s.source)
                << row.label << " at " << std::hex << s.address;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Rules, MemoryCArea, ::testing::Range(size_t(0), cAreaRows().size()));

TEST_F(MemoryDecoding, CAreaOwnershipState) {
    m.Peek(0xC600);
    EXPECT_EQ(m.activeSlot, 6);
    m.slotC3ROMActive = false;
    m.Peek(0xC300);
    EXPECT_TRUE(m.intC8ROMActive);
    EXPECT_EQ(m.activeSlot, 6);  // touching $C3xx keeps the owner
    m.Peek(0xCFFF);
    EXPECT_FALSE(m.intC8ROMActive);
    EXPECT_EQ(m.activeSlot, 0);
}

TEST_F(MemoryDecoding, FourKilobyteCardROMServesBothAreas) {
    auto bytes = newBytes(0x1000);
    for (size_t i = 0; i < bytes->size(); i++) (*bytes)[i] = uint8_t(i >> 8);
    auto cxxx = newMemoryRangeROM(0xC000, bytes, "Slot ROM");
    m.setCardROM(1, cxxx);
    m.setCardROMExtra(1, cxxx);
    EXPECT_EQ(m.Peek(0xC100), 0x01);
    EXPECT_EQ(m.Peek(0xC800), 0x08);
    EXPECT_EQ(m.Peek(0xCFFE), 0x0F);
}

TEST_F(MemoryDecoding, TwelveKilobyteROMLeavesTheCAreaEmpty) {
    // A IIe started with a 12 KB image: the internal C area has nothing to show.
    m.setPhysicalROM(0, filledROM(0xD000, 0x3000, 0x77, "Main ROM"));
    m.intCxROMActive = true;
    EXPECT_EQ(m.Peek(0xC100), 0xF4);
    EXPECT_EQ(m.Peek(0xC800), 0xF4);
    m.intCxROMActive = false;
    m.slotC3ROMActive = false;
    EXPECT_EQ(m.Peek(0xC300), 0xF4);
    EXPECT_EQ(m.Peek(0xD000), 0x77);
}

TEST_F(MemoryDecoding, MissingHandlersReadF4AndDropWrites) {
    m.physicalROM[0] = nullptr;
    m.remap();
    EXPECT_EQ(m.Peek(0xD000), 0xF4);
    EXPECT_EQ(m.PeekCode(0xE000), 0xF4);
    m.Poke(0xD000, 1);  // dropped, no crash
    // An auxiliary access with no auxiliary banks has no handler either.
    Apple2 plus;
    plus.mmu->altZeroPage = true;
    EXPECT_EQ(plus.mmu->Peek(0x0000), 0xF4);
    plus.mmu->Poke(0x0000, 1);
    EXPECT_EQ(plus.mmu->getVideoRAM(true), nullptr);
}

TEST_F(MemoryDecoding, FetchCacheHoldsAPageUntilTheIOPageIsTouched) {
    EXPECT_EQ(m.lastAddressPage, 1);
    EXPECT_EQ(readSource(0xD000), rom);
    EXPECT_EQ(m.PeekCode(0xD010), m.physicalROM[0]->peek(0xD010));
    EXPECT_EQ(m.lastAddressPage, 0xD000);
    // A flag changed behind the decoder's back is not seen by the cached page...
    m.lcActiveRead = true;
    EXPECT_EQ(m.PeekCode(0xD020), m.physicalROM[0]->peek(0xD020));
    // ...until an access to the I/O page empties the cache.
    m.Peek(0xC019);
    EXPECT_EQ(m.lastAddressPage, 1);
    EXPECT_EQ(m.PeekCode(0xD020), m.physicalLangRAM[0]->peek(0xD020));
    m.Poke(0xC054, 0);  // writes empty it too
    EXPECT_EQ(m.lastAddressPage, 1);
}

TEST_F(MemoryDecoding, FetchesInTheCAreaAreNeverCached) {
    m.PeekCode(0x0300);
    EXPECT_EQ(m.lastAddressPage, 0x0300);
    m.PeekCode(0xC600);
    EXPECT_EQ(m.lastAddressPage, 0x0300);
    m.PeekCode(0xC800);
    EXPECT_EQ(m.lastAddressPage, 0x0300);
    m.PeekCode(0xC000);
    EXPECT_EQ(m.lastAddressPage, 1);
}

TEST_F(MemoryDecoding, SoftSwitchChangesReachCodeFetches) {
    // Code in the language-card area: after the switch, the next fetch comes from the new bank.
    m.setLanguageRAM(false, true, false);
    EXPECT_EQ(readSource(0xD000), rom);
    m.PeekCode(0xD000);
    m.Poke(0xC009, 0);  // ALTZP on through its soft switch
    m.lcActiveRead = true;
    m.Peek(0xC016);
    EXPECT_EQ(m.PeekCode(0xD000), m.physicalExtRAM[0]->peek(0xD000));
}

// Flags set through the real soft switches and setters; the page map must agree with the
// decoder for every page, reads and writes.
TEST_F(MemoryDecoding, PageMapAgreesWithDecodingThroughSwitchChanges) {
    std::mt19937 rng(1234);
    for (auto* b : blocks)
        for (auto& byte : *b->data) byte = uint8_t(rng());
    const uint8_t offsets[] = {0x00, 0x5A, 0xFF};
    // A random walk over the switches, one switch per step, so that a change the map misses
    // is not hidden by another change that rebuilds it.
    int combo = 0;
    const uint16_t cAreaTouches[] = {0xC100, 0xC300, 0xC3FF, 0xC500, 0xC600,
                                     0xC800, 0xCA00, 0xCFFE, 0xCFFF};
    for (int step = 0; step < 3000; step++) {
        combo ^= 1 << (rng() % 13);
        auto bit = [&](int i) { return (combo >> i) & 1; };
        m.Poke(uint16_t(0xC006 + bit(11)), 0);  // INTCXROM
        m.Poke(uint16_t(0xC00A + bit(12)), 0);  // SLOTC3ROM
        // A C-area access that may change who owns $C800.
        uint16_t touch = cAreaTouches[rng() % std::size(cAreaTouches)];
        if (rng() & 1)
            m.Peek(touch);
        else
            m.Poke(touch, 0);
        m.Poke(uint16_t(0xC008 + bit(0)), 0);  // ALTZP
        m.Poke(uint16_t(0xC002 + bit(1)), 0);  // RAMRD
        m.Poke(uint16_t(0xC004 + bit(2)), 0);  // RAMWRT
        m.Poke(uint16_t(0xC000 + bit(3)), 0);  // 80STORE
        m.Peek(uint16_t(0xC054 + bit(4)));     // PAGE2
        m.Peek(uint16_t(0xC056 + bit(5)));     // HIRES
        m.setLanguageRAM(bit(6), bit(7), bit(8));
        m.setLanguageRAMActiveBlock(uint8_t(bit(9)));
        m.setExtendedRAMActiveBlock(uint8_t(bit(10)));
        // The status reads the processor takes without a call say what Peek says.
        for (uint16_t address = 0xC011; address <= 0xC01F; address++) {
            const int quiet = m.quietValue(address);
            if (address != 0xC019) {
                ASSERT_GE(quiet, 0) << std::hex << address;
            }
            if (quiet >= 0) {
                ASSERT_EQ(quiet, m.Peek(address)) << std::hex << address;
            }
        }
        for (int page = 0; page < 256; page++) {
            SCOPED_TRACE(testing::Message() << "combo " << combo << " page " << page);
            if (page == 0xC0) {
                ASSERT_EQ(m.readPage[page], nullptr);
                ASSERT_EQ(m.writePage[page], nullptr);
                continue;
            }
            if (page > 0xC0 && page <= 0xCF) {
                // Direct only while a read anywhere in the page changes no ownership.
                ASSERT_EQ(m.writePage[page], nullptr);
                const uint8_t* direct = m.readPage[page];
                if (!direct) continue;
                for (int o = 0; o < 256; o++) {
                    uint8_t slot = m.activeSlot;
                    bool c8 = m.intC8ROMActive;
                    ASSERT_EQ(direct[o], m.Peek(uint16_t(page << 8 | o))) << o;
                    ASSERT_EQ(m.activeSlot, slot) << o;
                    ASSERT_EQ(m.intC8ROMActive, c8) << o;
                    ASSERT_EQ(m.readPage[page], direct) << o;
                }
                continue;
            }
            // Plain memory everywhere else: the fast path must be used.
            ASSERT_NE(m.readPage[page], nullptr);
            ASSERT_EQ(m.writePage[page] != nullptr, page < 0xD0 || bit(7));
            for (uint8_t o : offsets) {
                uint16_t address = uint16_t(page << 8 | o);
                ASSERT_EQ(m.readPage[page][o], m.Peek(address));
                if (uint8_t* w = m.writePage[page]) {
                    uint8_t old = w[o];
                    m.Poke(address, uint8_t(old ^ 0xA5));
                    ASSERT_EQ(w[o], uint8_t(old ^ 0xA5));
                    w[o] = old;
                }
            }
        }
    }
}

TEST_F(MemoryDecoding, PageMapFollowsSettersAndROMPages) {
    // Writable ROM pages (Base 64A): the visible page takes writes while LC writing is off.
    for (int j = 0; j < 4; j++) {
        auto page = newMemoryRange(0xD000, newBytes(0x3000), "Base64 ROM page");
        fill(*page, uint8_t(0x40 + j));
        m.setPhysicalROM(j, page);
    }
    for (uint8_t p = 0; p < 4; p++) {
        m.setActiveROMPage(p);
        EXPECT_EQ(m.getActiveROMPage(), p);
        ASSERT_NE(m.readPage[0xE0], nullptr);
        EXPECT_EQ(m.readPage[0xE0][0], 0x40 + p);
        EXPECT_EQ(m.Peek(0xE000), 0x40 + p);
        m.Poke(0xE001, 0x99);
        EXPECT_EQ(m.physicalROM[p]->peek(0xE001), 0x99);
        ASSERT_NE(m.writePage[0xE0], nullptr);
        EXPECT_EQ(m.writePage[0xE0], m.physicalROM[p]->directWritePage(0xE0));
    }
    // A handler without plain memory (a clock in front of the ROM) keeps the slow path.
    class sideEffectROM : public memoryHandler {
      public:
        int reads = 0;
        uint8_t peek(uint16_t) override { return uint8_t(++reads); }
        void poke(uint16_t, uint8_t) override {}
    };
    auto clock = std::make_shared<sideEffectROM>();
    m.physicalROM[0] = clock;  // set directly: the next I/O access notices it
    m.setActiveROMPage(0);
    EXPECT_EQ(m.readPage[0xD0], nullptr);
    EXPECT_EQ(m.Peek(0xD000), 1);
    EXPECT_EQ(m.Peek(0xD000), 2);
}

// A ROM page switch that reaches the C area: a 16 KB page answers $C100-$CFFF under
// INTCXROM, a 12 KB page based at $D000 leaves it empty. The map follows each switch as the
// full decoding does.
TEST_F(MemoryDecoding, ROMPageSwitchRebuildsTheCAreaWhereAPageAnswersIt) {
    m.setPhysicalROM(1, filledROM(0xD000, 0x3000, 0, "ROM page 1"));
    tag(static_cast<memoryRange*>(m.physicalROM[1].get()));
    struct step {
        bool intCxROM;
        uint8_t page;
        const char* cArea;  // $C100 and $C800
        const char* high;   // $D000 and $FFFF
    } steps[] = {
        {true, 1, "none", "ROM page 1"},   {true, 0, "Main ROM", "Main ROM"},
        {true, 1, "none", "ROM page 1"},   {false, 0, "none", "Main ROM"},
        {false, 1, "none", "ROM page 1"},  {true, 1, "none", "ROM page 1"},
        {true, 0, "Main ROM", "Main ROM"},
    };
    for (const step& s : steps) {
        m.setCAreaSwitch(m.intCxROMActive, s.intCxROM);
        m.setActiveROMPage(s.page);
        const std::string where =
            "INTCXROM " + std::to_string(s.intCxROM) + ", page " + std::to_string(s.page);
        for (uint16_t address : {0xC100, 0xC800}) {
            EXPECT_EQ(readSource(address), s.cArea) << where << std::hex << " $" << address;
        }
        for (uint16_t address : {0xD000, 0xFFFF}) {
            EXPECT_EQ(readSource(address), s.high) << where << std::hex << " $" << address;
        }
        for (int page = 0xC1; page <= 0xFF; page++) {
            const uint16_t address = uint16_t(page << 8);
            if (const uint8_t* direct = m.readPage[size_t(page)]) {
                ASSERT_EQ(direct[0], m.Peek(address)) << where << std::hex << " $" << address;
            }
        }
    }
}

TEST(MemoryManager, CreationState) {
    Apple2 a;
    memoryManager& m = *a.mmu;
    EXPECT_EQ(m.physicalMainRAM->size(), 0xC000u);
    EXPECT_EQ(m.physicalMainRAM->base, 0);
    EXPECT_EQ(m.physicalMainRAM->name, "Main RAM");
    EXPECT_TRUE(m.slotC3ROMActive);
    EXPECT_FALSE(m.intCxROMActive || m.lcActiveRead || m.lcActiveWrite || m.altZeroPage);
    EXPECT_EQ(m.lastAddressPage, 1);
    EXPECT_TRUE(m.physicalExtRAM.empty());
    EXPECT_TRUE(m.physicalLangRAM.empty());
    for (uint8_t b : *m.physicalMainRAM->data) ASSERT_EQ(b, 0);
}

TEST(MemoryManager, BlockListsAreReplaced) {
    Apple2 a;
    memoryManager& m = *a.mmu;
    m.initLanguageRAM(1);
    m.initLanguageRAM(8);
    ASSERT_EQ(m.physicalLangRAM.size(), 8u);
    ASSERT_EQ(m.physicalLangAltRAM.size(), 8u);
    EXPECT_EQ(m.physicalLangRAM[7]->name, "LC RAM block 7");
    EXPECT_EQ(m.physicalLangAltRAM[3]->name, "LC RAM Alt block 3");
    EXPECT_EQ(m.physicalLangRAM[0]->size(), 0x3000u);
    EXPECT_EQ(m.physicalLangRAM[0]->base, 0xD000);
    EXPECT_EQ(m.physicalLangAltRAM[0]->size(), 0x1000u);
    EXPECT_EQ(m.physicalLangAltRAM[0]->base, 0xD000);
    m.initExtendedRAM(3);
    ASSERT_EQ(m.physicalExtRAM.size(), 3u);
    EXPECT_EQ(m.physicalExtRAM[2]->name, "Extra RAM block 2");
    EXPECT_EQ(m.physicalExtAltRAM[1]->name, "Extra RAM Alt block 1");
    EXPECT_EQ(m.physicalExtRAM[0]->size(), 0x10000u);
    EXPECT_EQ(m.physicalExtRAM[0]->base, 0);
    EXPECT_EQ(m.physicalExtAltRAM[0]->base, 0xD000);
    m.setExtendedRAMActiveBlock(2);
    m.initExtendedRAM(3);
    EXPECT_EQ(m.extendedRAMBlock, 2);  // kept
}

TEST(MemoryManager, BlockSelectionLimits) {
    Apple2 a;
    memoryManager& m = *a.mmu;
    m.initLanguageRAM(8);
    m.setLanguageRAMActiveBlock(9);
    EXPECT_EQ(m.lcSelectedBlock, 1);
    m.setLanguageRAMActiveBlock(255);
    EXPECT_EQ(m.lcSelectedBlock, 7);
    m.initExtendedRAM(4);
    m.setExtendedRAMActiveBlock(3);
    EXPECT_EQ(m.extendedRAMBlock, 3);
    m.setExtendedRAMActiveBlock(4);
    EXPECT_EQ(m.extendedRAMBlock, 0);
}

TEST(MemoryManager, VideoAlwaysShowsAuxBankZero) {
    Apple2 a;
    memoryManager& m = *a.mmu;
    m.initExtendedRAM(4);
    m.setExtendedRAMActiveBlock(2);
    EXPECT_EQ(m.getVideoRAM(true), m.physicalExtRAM[0].get());
    EXPECT_EQ(m.getVideoRAM(false), m.physicalMainRAM.get());
    EXPECT_EQ(m.getPhysicalMainRAM(true), m.physicalExtRAM[2].get());
    EXPECT_EQ(m.getPhysicalMainRAM(false), m.physicalMainRAM.get());
}

struct ramWorksRow {
    uint16_t writeAddress;
    uint8_t value;
    uint8_t expectedBank;
};

class RAMWorks : public ::testing::TestWithParam<ramWorksRow> {};

TEST_P(RAMWorks, BankRegister) {
    Apple2 a;
    giveClock(a);
    a.mmu->setupRAMWorksCard(128);
    ASSERT_EQ(a.mmu->physicalExtRAM.size(), 128u);
    const ramWorksRow& row = GetParam();
    a.mmu->Poke(row.writeAddress, row.value);
    EXPECT_EQ(a.mmu->extendedRAMBlock, row.expectedBank);
    for (uint16_t r : {0xC071, 0xC073, 0xC075, 0xC077}) EXPECT_EQ(a.mmu->Peek(r), row.expectedBank);
}

INSTANTIATE_TEST_SUITE_P(Writes, RAMWorks,
                         ::testing::Values(ramWorksRow{0xC071, 5, 5}, ramWorksRow{0xC073, 127, 127},
                                           ramWorksRow{0xC075, 128, 0}, ramWorksRow{0xC077, 200, 0},
                                           ramWorksRow{0xC073, 0, 0}));

TEST(RAMWorksCard, RegistrationsAndWholeBankSwitch) {
    Apple2 a;
    giveClock(a);
    addApple2SoftSwitches(*a.io);
    addApple2ESoftSwitches(*a.io);
    a.mmu->initExtendedRAM(1);
    a.mmu->initLanguageRAM(1);
    a.mmu->setupRAMWorksCard(16);
    for (uint8_t r : {0x71, 0x73, 0x75, 0x77}) {
        EXPECT_EQ(a.io->softSwitchesRName[r], "RAMWORKSR");
        EXPECT_EQ(a.io->softSwitchesWName[r], "RAMWORKSW");
    }
    EXPECT_FALSE(a.io->softSwitchesR[0x72]);
    memoryManager& m = *a.mmu;
    // Tag every bank at the places the processor can reach it.
    for (int bank = 0; bank < 16; bank++) {
        fill(*m.physicalExtRAM[bank], uint8_t(bank));
        fill(*m.physicalExtAltRAM[bank], uint8_t(0x80 + bank));
    }
    m.Poke(0xC009, 0);  // ALTZP
    m.Poke(0xC003, 0);  // RAMRD
    m.setLanguageRAM(true, true, true);
    m.Poke(0xC075, 9);
    EXPECT_EQ(m.Peek(0x0000), 9);
    EXPECT_EQ(m.Peek(0x0100), 9);
    EXPECT_EQ(m.Peek(0x4000), 9);
    EXPECT_EQ(m.Peek(0xD000), 0x89);
    EXPECT_EQ(m.Peek(0xE000), 9);
    EXPECT_EQ(m.getVideoRAM(true), m.physicalExtRAM[0].get());
    m.Poke(0xC071, 16);  // beyond the installed banks
    EXPECT_EQ(m.Peek(0x0000), 0);
}

}  // namespace
