// The cold reset: the machine powered off and on with its disks kept. Every RAM bank reads
// zero again, the soft switches and bank registers are those of a machine just built, and
// the processor starts at its reset vector; the disk stays in its drive and boots again.
#include <gtest/gtest.h>

#include "floppy/cardDisk2.h"
#include "harness/machineHarness.h"
#include "system/mainApple.h"

using namespace testutil;

namespace {

struct coldCase {
    const char* model;
    std::vector<uint16_t> switches;  // touched before the cold reset
};

std::ostream& operator<<(std::ostream& os, const coldCase& c) {
    return os << c.model;
}

std::vector<uint8_t> statusBytes(Apple2& a) {
    std::vector<uint8_t> out;
    for (auto& b : a.io->softSwitchesData) out.push_back(b.load());
    return out;
}

std::vector<bool> bankFlags(Apple2& a) {
    memoryManager& m = *a.mmu;
    return {m.lcActiveRead,    m.lcActiveWrite,        m.lcAltBank,
            m.altZeroPage,     m.altMainRAMActiveRead, m.store80Active,
            m.slotC3ROMActive, m.intCxROMActive,       m.altMainRAMActiveWrite,
            m.intC8ROMActive,  m.extendedRAMBlock != 0};
}

bool allZero(const memoryRange& r) {
    for (uint8_t b : *r.data)
        if (b != 0) return false;
    return true;
}

class ColdReset : public testing::TestWithParam<coldCase> {};

TEST_P(ColdReset, ClearsMemoryAndSwitchesAndKeepsTheDisk) {
    const std::vector<std::string> args = {"-mhz", "0", "-model", GetParam().model};
    auto a = MainApple(args);
    auto fresh = MainApple(args);
    ASSERT_TRUE(a && fresh);
    powerOn(*a);
    // The boot disk of the store runs to its menu.
    ASSERT_TRUE(runUntilText(*a, 40'000'000, "VANTOR DEMONSTRATION DISK"));
    memoryManager& m = *a->mmu;
    (*m.physicalMainRAM->data)[0x300] = 0x55;
    for (auto* banks : {&m.physicalLangRAM, &m.physicalExtRAM})
        for (auto& r : *banks) (*r->data)[0x10] = 0xAA;
    for (uint16_t address : GetParam().switches) m.Peek(address);
    for (uint16_t address : GetParam().switches) m.Poke(address, 0);
    ASSERT_NE(statusBytes(*a), statusBytes(*fresh));

    a->executeCommand(cmdColdReset);
    EXPECT_TRUE(allZero(*m.physicalMainRAM));
    for (auto* banks :
         {&m.physicalLangRAM, &m.physicalLangAltRAM, &m.physicalExtRAM, &m.physicalExtAltRAM})
        for (auto& r : *banks) EXPECT_TRUE(allZero(*r));
    EXPECT_EQ(statusBytes(*a), statusBytes(*fresh));
    EXPECT_EQ(bankFlags(*a), bankFlags(*fresh));
    const uint16_t vector = uint16_t(m.Peek(0xFFFC) | (m.Peek(0xFFFD) << 8));
    EXPECT_EQ(a->cpu->reg.getPC(), vector);

    cardDisk2* disk = nullptr;
    for (auto& c : a->cards)
        if (auto* d = dynamic_cast<cardDisk2*>(c.get())) disk = d;
    ASSERT_NE(disk, nullptr);
    EXPECT_NE(disk->drive[0].disk, nullptr);
    // The firmware starts cold: it boots the disk again.
    EXPECT_TRUE(runUntilText(*a, 40'000'000, "VANTOR DEMONSTRATION DISK"));
}

// Graphics, mixed, page 2, hi-res, the language card's bank 1 read and write; on the IIe
// 80STORE, 80 columns, the alternate zero page and the slot ROM of slot 3 as well.
INSTANTIATE_TEST_SUITE_P(
    Models, ColdReset,
    testing::Values(coldCase{"2plus", {0xC050, 0xC053, 0xC055, 0xC057, 0xC08B, 0xC08B}},
                    coldCase{"2enh",
                             {0xC050, 0xC053, 0xC055, 0xC057, 0xC08B, 0xC08B, 0xC001, 0xC00D,
                              0xC009, 0xC00B}}),
    [](const testing::TestParamInfo<coldCase>& info) { return std::string(info.param.model); });

}  // namespace
