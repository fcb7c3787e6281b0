// The C area $C100-$CFFF in the processor's direct page map: code running there through the
// fast path must still see every access that changes who answers the area.
#include <gtest/gtest.h>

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

}  // namespace
