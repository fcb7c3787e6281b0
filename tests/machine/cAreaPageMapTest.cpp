// The C area $C100-$CFFF in the processor's direct page map: code running there through the
// fast path must still see every access that changes who answers the area.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "machine/apple2.h"
#include "machine/memoryManager.h"
#include "machineTestUtil.h"
#include "system/models.h"

using namespace machinetest;

namespace {

enum where { internalROM, slot3Page, slot5Page, slot5C8, slot6Page, slot6C8 };

struct placement {
    where in;
    uint16_t address;
    std::vector<uint8_t> bytes;
};

struct fetchRow {
    const char* name;
    uint16_t resetVector;
    bool intCxROM;  // INTCXROM on before the reset
    std::vector<placement> code;
    std::vector<uint16_t> pcs;  // PC after each instruction
};

void PrintTo(const fetchRow& row, std::ostream* os) {
    *os << row.name;
}

// An enhanced //e with an internal ROM of NOPs, slot ROMs in slots 3, 5 and 6 (the latter
// two with $C800 ROMs), and loops at $0300, $0400, $0500 and $0600 in main RAM, each the
// target of one of the places the code may come from.
class CAreaFetches : public ::testing::TestWithParam<fetchRow> {
  protected:
    Apple2 a;
    byteArray internal = nopBytes(0x4000);
    byteArray pages[6] = {nullptr,         nopBytes(0x100), nopBytes(0x100),
                          nopBytes(0x800), nopBytes(0x100), nopBytes(0x800)};

    static byteArray nopBytes(size_t size) {
        auto b = newBytes(size);
        std::fill(b->begin(), b->end(), 0xEA);
        return b;
    }

    void SetUp() override {
        setApple2eEnhanced(a);
        a.mmu->setPhysicalROM(0, newMemoryRangeROM(0xC000, internal, "Main ROM"));
        a.mmu->setCardROM(3, newMemoryRangeROM(0xC300, pages[slot3Page], "Slot 3 ROM"));
        a.mmu->setCardROM(5, newMemoryRangeROM(0xC500, pages[slot5Page], "Slot 5 ROM"));
        a.mmu->setCardROMExtra(5, newMemoryRangeROM(0xC800, pages[slot5C8], "Slot 5 C8 ROM"));
        a.mmu->setCardROM(6, newMemoryRangeROM(0xC600, pages[slot6Page], "Slot 6 ROM"));
        a.mmu->setCardROMExtra(6, newMemoryRangeROM(0xC800, pages[slot6C8], "Slot 6 C8 ROM"));
        uint8_t* ram = a.mmu->physicalMainRAM->data->data();
        for (uint16_t loop : {0x0300, 0x0400, 0x0500, 0x0600}) {
            ram[loop] = 0x4C;  // JMP to itself
            ram[loop + 1] = uint8_t(loop);
            ram[loop + 2] = uint8_t(loop >> 8);
        }
    }

    void place(const placement& p) {
        static const uint16_t bases[6] = {0xC000, 0xC300, 0xC500, 0xC800, 0xC600, 0xC800};
        auto& bytes = p.in == internalROM ? *internal : *pages[p.in];
        std::copy(p.bytes.begin(), p.bytes.end(), bytes.begin() + (p.address - bases[p.in]));
    }
};

TEST_P(CAreaFetches, NextFetchSeesTheChange) {
    const fetchRow& row = GetParam();
    for (const placement& p : row.code) place(p);
    (*internal)[0x3FFC] = uint8_t(row.resetVector);
    (*internal)[0x3FFD] = uint8_t(row.resetVector >> 8);
    if (row.intCxROM) a.mmu->Poke(0xC007, 0);
    a.mmu->remap();
    a.cpu->Reset();
    std::vector<uint16_t> pcs;
    for (size_t i = 0; i < row.pcs.size(); i++) {
        a.cpu->ExecuteInstructions(1);  // the fast path wherever the page map allows it
        pcs.push_back(a.cpu->reg.getPC());
    }
    EXPECT_EQ(pcs, row.pcs);
}

// Markers: internal ROM code jumps to $0300, slot 6 code to $0400, slot 5 to $0500 and slot
// 3 to $0600.
const fetchRow fetchRows[] = {
    {"C3xxReadFromSlotC8CodeGivesC800ToTheInternalROM",
     0xC600,
     false,
     {{slot6Page, 0xC600, {0x4C, 0x00, 0xC8}},  // JMP $C800: slot 6 owns $C800
      {slot6C8, 0xC800, {0xAD, 0x00, 0xC3}},    // LDA $C300: the internal ROM takes it
      {slot6C8, 0xC803, {0x4C, 0x00, 0x04}},
      {internalROM, 0xC803, {0x4C, 0x00, 0x03}}},
     {0xC800, 0xC803, 0x0300}},
    {"CFFFReadFromInternalC8CodeEmptiesTheArea",
     0xC300,
     false,
     {{internalROM, 0xC300, {0x4C, 0x00, 0xC8}},  // from $C3xx: internal $C800
      {internalROM, 0xC800, {0xAD, 0xFF, 0xCF}},  // LDA $CFFF: released, slot 0 has none
      {internalROM, 0xC803, {0x4C, 0x00, 0x03}}},
     {0xC800, 0xC803, 0xC805}},  // $F4 there: a two-byte NOP
    {"CnReadFromSlotC8CodeHandsC800ToThatSlot",
     0xC600,
     false,
     {{slot6Page, 0xC600, {0x4C, 0x00, 0xC8}},
      {slot6C8, 0xC800, {0xAD, 0x00, 0xC5}},  // LDA $C500: slot 5 owns $C800
      {slot6C8, 0xC803, {0x4C, 0x00, 0x04}},
      {slot5C8, 0xC803, {0x4C, 0x00, 0x05}}},
     {0xC800, 0xC803, 0x0500}},
    {"CodeInSlotPageReclaimsC800AfterAnotherSlotsRead",
     0xC600,
     false,
     {{slot6Page, 0xC600, {0xAD, 0x00, 0xC5, 0x4C, 0x00, 0xC8}},  // LDA $C500; JMP $C800
      {slot6C8, 0xC800, {0x4C, 0x00, 0x04}},
      {slot5C8, 0xC800, {0x4C, 0x00, 0x05}}},
     {0xC603, 0xC800, 0x0400}},
    {"CodeInC3KeepsTheInternalC800AfterASlotRead",
     0xC300,
     false,
     {{internalROM, 0xC300, {0xAD, 0x00, 0xC6, 0x4C, 0x00, 0xC8}},  // LDA $C600; JMP $C800
      {internalROM, 0xC800, {0x4C, 0x00, 0x03}},
      {slot6C8, 0xC800, {0x4C, 0x00, 0x04}}},
     {0xC303, 0xC800, 0x0300}},
    {"IntCxROMOnFromSlotCode",
     0xC600,
     false,
     {{slot6Page, 0xC600, {0x8D, 0x07, 0xC0, 0x4C, 0x00, 0x04}},  // STA $C007
      {internalROM, 0xC603, {0x4C, 0x00, 0x03}}},
     {0xC603, 0x0300}},
    {"IntCxROMOffFromInternalCode",
     0xC600,
     true,
     {{internalROM, 0xC600, {0x8D, 0x06, 0xC0, 0x4C, 0x00, 0x03}},  // STA $C006
      {slot6Page, 0xC603, {0x4C, 0x00, 0x04}}},
     {0xC603, 0x0400}},
    {"IntCxROMOffFromInternalC8CodeLeavesC800Internal",
     0xC300,
     true,
     {{internalROM, 0xC300, {0x4C, 0x00, 0xC8}},
      {internalROM, 0xC800, {0x8D, 0x06, 0xC0, 0x4C, 0x00, 0x03}},  // STA $C006
      {slot6C8, 0xC803, {0x4C, 0x00, 0x04}}},
     {0xC800, 0xC803, 0x0300}},
    {"SlotC3ROMOnFromInternalC3Code",
     0xC300,
     false,
     {{internalROM, 0xC300, {0x8D, 0x0B, 0xC0, 0x4C, 0x00, 0x03}},  // STA $C00B
      {slot3Page, 0xC303, {0x4C, 0x00, 0x06}}},
     {0xC303, 0x0600}},
};

INSTANTIATE_TEST_SUITE_P(Code, CAreaFetches, ::testing::ValuesIn(fetchRows),
                         [](const testing::TestParamInfo<fetchRow>& info) {
                             return std::string(info.param.name);
                         });

// While touching a page changes nothing it is plain memory to the processor; once a touch
// would change the decoding it is not.
TEST_F(CAreaFetches, StablePagesAreDirect) {
    memoryManager& m = *a.mmu;
    m.remap();
    // Nothing owns $C800 yet: a slot page would claim it, $C3xx would give it to the ROM.
    for (int page = 0xC1; page <= 0xCF; page++) EXPECT_EQ(m.readPage[page], nullptr) << page;
    m.Peek(0xC600);
    EXPECT_NE(m.readPage[0xC6], nullptr);
    EXPECT_EQ(m.readPage[0xC8], pages[slot6C8]->data());
    EXPECT_EQ(m.readPage[0xC5], nullptr);
    EXPECT_EQ(m.readPage[0xCF], nullptr);  // $CFFF would release it
    m.Poke(0xC007, 0);                     // INTCXROM
    for (int page = 0xC1; page <= 0xCF; page++) {
        if (page == 0xC3) continue;
        ASSERT_NE(m.readPage[page], nullptr) << page;
        EXPECT_EQ(m.readPage[page], internal->data() + (page - 0xC0) * 0x100) << page;
    }
    EXPECT_EQ(m.readPage[0xC3], nullptr);  // still sets INTC8ROM
    m.Peek(0xC3FF);
    EXPECT_TRUE(m.intC8ROMActive);
    EXPECT_EQ(m.readPage[0xC3], internal->data() + 0x300);
    // With INTCXROM on, $CFFF changes nothing.
    m.Peek(0xCFFF);
    EXPECT_TRUE(m.intC8ROMActive);
    EXPECT_EQ(m.activeSlot, 6);
    EXPECT_NE(m.readPage[0xCF], nullptr);
    for (int page = 0xC0; page <= 0xCF; page++) EXPECT_EQ(m.writePage[page], nullptr) << page;
}

// The keyboard and the speaker change no decoding: reading them does not rebuild the map
// (a flag changed behind the decoder's back stays unseen), while a bank switch in the same
// page is seen at once.
TEST_F(CAreaFetches, KeyboardReadsLeaveTheMapAloneAndBankSwitchesAreSeen) {
    memoryManager& m = *a.mmu;
    m.initLanguageRAM(1);
    fill(*m.physicalLangRAM[0], 0x77);
    m.remap();
    const uint8_t* rom = m.readPage[0xE0];
    m.lcActiveRead = true;  // behind the decoder's back
    m.Peek(0xC000);
    m.Peek(0xC030);
    m.Poke(0xC010, 0);
    EXPECT_EQ(m.readPage[0xE0], rom);
    m.Poke(0xC009, 0);  // ALTZP on: the map is rebuilt, the flag above with it
    EXPECT_EQ(m.readPage[0x00], m.physicalExtRAM[0]->data->data());
    EXPECT_EQ(m.readPage[0xE0], m.physicalExtRAM[0]->data->data() + 0xE000);
    // Writing a switch to the value it already has changes nothing.
    m.Poke(0xC009, 0);
    EXPECT_EQ(m.readPage[0x00], m.physicalExtRAM[0]->data->data());
    m.Poke(0xC008, 0);
    EXPECT_EQ(m.readPage[0xE0], m.physicalLangRAM[0]->data->data() + 0x1000);
}

// The IIe's C-area switches are quiet writes of the processor (made without its registers):
// those four addresses only, none under the trace or a watch of the I/O page's writes, and
// none once another handler takes the address.
struct quietRow {
    const char* name;
    void (*model)(Apple2&);
    void (*then)(Apple2&);
    std::vector<uint16_t> quiet;
};

void PrintTo(const quietRow& row, std::ostream* os) {
    *os << row.name;
}

class QuietWrites : public ::testing::TestWithParam<quietRow> {};

struct ioWriteWatch : memoryWatch {
    void watchedRead(uint16_t) override {}
    void watchedWrite(uint16_t, uint8_t) override {}
};

TEST_P(QuietWrites, OnlyTheCAreaSwitches) {
    const quietRow& row = GetParam();
    Apple2 a;
    row.model(a);
    if (row.then) row.then(a);
    std::vector<uint16_t> quiet;
    for (int address = 0xC000; address <= 0xC0FF; address++)
        if (a.mmu->quietWriteAt(uint16_t(address))) quiet.push_back(uint16_t(address));
    EXPECT_EQ(quiet, row.quiet);
    // And none outside the I/O page.
    for (uint16_t address : {0x0006, 0xC106, 0xC806, 0xD006})
        EXPECT_FALSE(a.mmu->quietWriteAt(address));
}

void watchIO(Apple2& a, uint8_t what) {
    static ioWriteWatch watch;
    watch.pages = {};
    watch.pages[0xC0] = what;
    a.mmu->watch = &watch;
    a.mmu->watchChanged();
}

const quietRow quietRows[] = {
    {"IIe", &setApple2e, nullptr, {0xC006, 0xC007, 0xC00A, 0xC00B}},
    {"EnhancedIIe", &setApple2eEnhanced, nullptr, {0xC006, 0xC007, 0xC00A, 0xC00B}},
    {"Plus", &setApple2plus, nullptr, {}},
    {"Traced", &setApple2e, [](Apple2& a) { a.io->setTrace(true); }, {}},
    {"TraceOff",
     &setApple2e,
     [](Apple2& a) {
         a.io->setTrace(true);
         a.io->setTrace(false);
     },
     {0xC006, 0xC007, 0xC00A, 0xC00B}},
    {"WritesWatched", &setApple2e, [](Apple2& a) { watchIO(a, memoryWatch::watchWrites); }, {}},
    {"ReadsWatched",
     &setApple2e,
     [](Apple2& a) { watchIO(a, memoryWatch::watchReads); },
     {0xC006, 0xC007, 0xC00A, 0xC00B}},
    {"WatchGone",
     &setApple2e,
     [](Apple2& a) {
         watchIO(a, memoryWatch::watchWrites);
         a.mmu->watch = nullptr;
         a.mmu->watchChanged();
     },
     {0xC006, 0xC007, 0xC00A, 0xC00B}},
    {"HandlerReplaced",
     &setApple2e,
     [](Apple2& a) {
         softSwitchW w;
         w.fn = [](ioC0Page&, uint8_t, void*, int) {};
         a.io->addSoftSwitchW(0x06, w, "OTHER");
     },
     {0xC007, 0xC00A, 0xC00B}},
};

INSTANTIATE_TEST_SUITE_P(Machines, QuietWrites, ::testing::ValuesIn(quietRows),
                         [](const testing::TestParamInfo<quietRow>& info) {
                             return std::string(info.param.name);
                         });

// Every page a C-area access can reach, each byte telling its source: the internal ROM and
// slots 3, 5 and 6 with their $C800 ROMs, slot 2 with a page and no $C800 ROM. Returns the
// blocks, the internal ROM first.
std::vector<byteArray> tagCArea(Apple2& a) {
    auto tagged = [](size_t size, uint8_t tag) {
        auto b = newBytes(size);
        for (size_t i = 0; i < size; i++) (*b)[i] = uint8_t(tag + i * 7 + (i >> 8) * 3);
        return b;
    };
    std::vector<byteArray> blocks{tagged(0x4000, 0x00)};
    a.mmu->setPhysicalROM(0, newMemoryRangeROM(0xC000, blocks.back(), "Main ROM"));
    for (int slot : {2, 3, 5, 6}) {
        blocks.push_back(tagged(0x100, uint8_t(0x40 * slot + 1)));
        a.mmu->setCardROM(
            slot, newMemoryRangeROM(uint16_t(0xC000 + slot * 0x100), blocks.back(), "Slot ROM"));
    }
    for (int slot : {3, 5, 6}) {
        blocks.push_back(tagged(0x800, uint8_t(0x40 * slot + 2)));
        a.mmu->setCardROMExtra(slot, newMemoryRangeROM(0xC800, blocks.back(), "C8 ROM"));
    }
    return blocks;
}

// A direct page as the block and the offset in it, -1 for none, -2 for another place.
int placeOf(const std::vector<byteArray>& blocks, const uint8_t* page) {
    if (page == nullptr) return -1;
    for (size_t i = 0; i < blocks.size(); i++) {
        const uint8_t* begin = blocks[i]->data();
        if (page >= begin && page < begin + blocks[i]->size())
            return int(i << 16 | size_t(page - begin));
    }
    return -2;
}

// The switches and the accesses that change who answers the C area.
const uint16_t switchWrites[] = {0xC006, 0xC007, 0xC00A, 0xC00B};
const uint16_t cAreaTouches[] = {0xC100, 0xC200, 0xC300, 0xC3FF, 0xC500,
                                 0xC600, 0xC800, 0xCA00, 0xCFFE, 0xCFFF};

// The quiet writes against Poke followed by a remap from scratch, over a random walk of
// INTCXROM, SLOTC3ROM and the $C800 claims and releases: the same page map, flags and
// status reads at every step.
TEST(CAreaSwitches, QuietWritesMapAsAFullRemap) {
    Apple2 quick, full;
    std::vector<byteArray> blocks[2];
    for (int i = 0; i < 2; i++) {
        Apple2& a = i ? full : quick;
        setApple2e(a);
        blocks[i] = tagCArea(a);
        a.mmu->remap();
    }
    memoryManager& q = *quick.mmu;
    memoryManager& f = *full.mmu;
    std::mt19937 rng(6502);
    for (int step = 0; step < 4000; step++) {
        SCOPED_TRACE(testing::Message() << "step " << step);
        if (rng() % 3) {
            const uint16_t address = switchWrites[rng() % std::size(switchWrites)];
            const Memory::quietWrite* w = q.quietWriteAt(address);
            ASSERT_NE(w, nullptr);
            w->fn(w->ctx, w->arg, 0);
            f.Poke(address, 0);
        } else {
            const uint16_t address = cAreaTouches[rng() % std::size(cAreaTouches)];
            if (rng() & 1) {
                ASSERT_EQ(q.Peek(address), f.Peek(address));
            } else {
                q.Poke(address, 0);
                f.Poke(address, 0);
            }
        }
        f.remap();
        ASSERT_EQ(q.intCxROMActive, f.intCxROMActive);
        ASSERT_EQ(q.slotC3ROMActive, f.slotC3ROMActive);
        ASSERT_EQ(q.intC8ROMActive, f.intC8ROMActive);
        ASSERT_EQ(q.activeSlot, f.activeSlot);
        for (int page = 0xC0; page <= 0xCF; page++) {
            ASSERT_EQ(placeOf(blocks[0], q.readPage[page]), placeOf(blocks[1], f.readPage[page]))
                << std::hex << page;
            ASSERT_EQ(q.writePage[page], nullptr) << std::hex << page;
        }
        for (uint16_t status = 0xC011; status <= 0xC018; status++)
            ASSERT_EQ(q.quietValue(status), f.quietValue(status)) << std::hex << status;
    }
}

// A program in main RAM switches INTCXROM and SLOTC3ROM, touches the C area and keeps what
// it reads there; run by the batch interpreter (quiet writes, direct C-area pages) it keeps
// what it keeps with every I/O and C-area access through Peek and Poke.
class CAreaProgram : public ::testing::TestWithParam<bool> {};

struct everyCAreaAccess : memoryWatch {
    everyCAreaAccess() {
        for (int page = 0xC0; page <= 0xCF; page++) pages[size_t(page)] = watchReads | watchWrites;
    }
    void watchedRead(uint16_t) override {}
    void watchedWrite(uint16_t, uint8_t) override {}
};

TEST_P(CAreaProgram, KeepsWhatFullDecodingReads) {
    const bool enhanced = GetParam();
    std::mt19937 rng(1977);
    // STA to a switch or a touch, LDA of a touch, and after each the $C800 area sampled:
    // every value read is stored at $4000 on.
    std::vector<uint8_t> code;
    uint16_t keep = 0x4000;
    auto absolute = [&](uint8_t opcode, uint16_t address) {
        code.insert(code.end(), {opcode, uint8_t(address), uint8_t(address >> 8)});
    };
    auto load = [&](uint16_t address) {
        absolute(0xAD, address);  // LDA
        absolute(0x8D, keep++);   // STA
    };
    for (int step = 0; step < 600; step++) {
        switch (rng() % 3) {
            case 0:
            case 1:
                absolute(0x8D, switchWrites[rng() % std::size(switchWrites)]);
                break;
            default: {
                const uint16_t touch = cAreaTouches[rng() % std::size(cAreaTouches)];
                if (rng() & 1)
                    load(touch);
                else
                    absolute(0x8D, touch);
            }
        }
        for (uint16_t sample : {0xC800, 0xCBFF, 0xCFFE}) load(sample);
    }
    const uint16_t end = uint16_t(0x0800 + code.size());
    absolute(0x4C, end);  // JMP to itself
    ASSERT_LT(end, 0x4000);

    everyCAreaAccess slowWatch;
    std::vector<uint8_t> kept[2];
    for (int slow = 0; slow < 2; slow++) {
        Apple2 a;
        enhanced ? setApple2eEnhanced(a) : setApple2e(a);
        tagCArea(a);
        std::copy(code.begin(), code.end(), a.mmu->physicalMainRAM->data->begin() + 0x0800);
        if (slow) {
            a.mmu->watch = &slowWatch;
            a.mmu->watchChanged();
        }
        a.mmu->remap();
        a.cpu->Reset();
        a.cpu->reg.setPC(0x0800);
        for (int i = 0; i < 1000 && a.cpu->reg.getPC() != end; i++) a.cpu->ExecuteInstructions(100);
        ASSERT_EQ(a.cpu->reg.getPC(), end);
        if (!slow) {
            // The batch interpreter made the switches as quiet writes.
            ASSERT_NE(a.mmu->quietWriteAt(0xC007), nullptr);
        }
        const auto& ram = *a.mmu->physicalMainRAM->data;
        kept[slow].assign(ram.begin() + 0x4000, ram.begin() + keep);
        kept[slow].push_back(uint8_t(a.mmu->intCxROMActive | a.mmu->slotC3ROMActive << 1 |
                                     a.mmu->intC8ROMActive << 2 | a.mmu->activeSlot << 3));
    }
    EXPECT_EQ(kept[0], kept[1]);
}

INSTANTIATE_TEST_SUITE_P(Models, CAreaProgram, ::testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "EnhancedIIe" : "IIe");
                         });

}  // namespace
