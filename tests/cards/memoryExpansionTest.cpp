// The Memory Expansion card's address registers and data port, its ROM in the slot areas and
// its set-up from the start-up options.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cards/cardMemoryExpansion.h"
#include "common/errors.h"
#include "machine/apple2.h"
#include "resources/resources.h"
#include "system/assembly.h"
#include "system/mainApple.h"

namespace {

std::unique_ptr<Apple2> memExpMachine(int slot = 1) {
    return MainApple({"-disk2Slot", "-1", "-fastChipSlot", "-1", "-vidHDSlot", "-1",
                      "-thunderClockCardSlot", "-1", "-memoryExpSlot", std::to_string(slot)});
}

struct memExpPort {
    Apple2& a;
    int slot;
    uint16_t reg(int offset) const { return uint16_t(0xC080 + 16 * slot + offset); }
    uint8_t read(int offset) const { return a.mmu->Peek(reg(offset)); }
    void write(int offset, uint8_t v) const { a.mmu->Poke(reg(offset), v); }
    cardMemoryExpansion& card() const {
        return *dynamic_cast<cardMemoryExpansion*>(a.cards[size_t(slot)].get());
    }
};

class MemoryExpansion : public testing::TestWithParam<int> {};

TEST_P(MemoryExpansion, LastByteThenTheAddressWrapsToZero) {
    auto a = memExpMachine(GetParam());
    memExpPort p{*a, GetParam()};
    p.write(0, 0xFF);
    p.write(1, 0xFF);
    p.write(2, 0x0F);
    p.write(3, 0x5A);
    EXPECT_EQ(p.card().ram[0xFFFFF], 0x5A);
    EXPECT_EQ(p.read(0), 0x00);
    EXPECT_EQ(p.read(1), 0x00);
    EXPECT_EQ(p.read(2), 0xF0);
}

TEST_P(MemoryExpansion, HighRegisterKeepsTheLowNibbleAndReadsSizeBits) {
    auto a = memExpMachine(GetParam());
    memExpPort p{*a, GetParam()};
    p.write(0, 0x12);
    p.write(1, 0x34);
    p.write(2, 0x35);
    EXPECT_EQ(p.read(2), 0xF5);
    EXPECT_EQ(p.card().index, 0x53412);
    // Each address byte leaves the others; reading changes nothing.
    p.write(1, 0xAB);
    EXPECT_EQ(p.card().index, 0x5AB12);
    for (int i = 0; i < 3; i++) p.read(i);
    EXPECT_EQ(p.card().index, 0x5AB12);
}

TEST_P(MemoryExpansion, AByteRunCarriesThroughTheMiddleByte) {
    auto a = memExpMachine(GetParam());
    memExpPort p{*a, GetParam()};
    p.write(0, 0xF0);
    p.write(1, 0x0F);
    p.write(2, 0x00);
    for (int i = 0; i < 256; i++) p.write(3, uint8_t(i ^ 0xA5));
    EXPECT_EQ(p.read(0), 0xF0);
    EXPECT_EQ(p.read(1), 0x10);
    EXPECT_EQ(p.card().ram[0x0FEF], 0x00);
    EXPECT_EQ(p.card().ram[0x10F0], 0x00);
    // Read back through the data port: reads advance the address like writes.
    p.write(0, 0xF0);
    p.write(1, 0x0F);
    for (int i = 0; i < 256; i++) ASSERT_EQ(p.read(3), uint8_t(i ^ 0xA5)) << i;
    EXPECT_EQ(p.card().index, 0x010F0);
}

TEST_P(MemoryExpansion, UnusedOffsetsRead255) {
    auto a = memExpMachine(GetParam());
    memExpPort p{*a, GetParam()};
    for (int i = 4; i < 16; i++) {
        p.write(i, 0x00);
        EXPECT_EQ(p.read(i), 0xFF) << i;
        EXPECT_EQ(a->io->softSwitchesRName[p.reg(i) & 0xFF], "MEMORYEXUNUSEDR");
        EXPECT_FALSE(a->io->softSwitchesW[p.reg(i) & 0xFF]) << i;
    }
    EXPECT_EQ(p.card().index, 0);
    const std::vector<std::pair<std::string, std::string>> names = {{"MEMORYEXLOR", "MEMORYEXLOW"},
                                                                    {"MEMORYEXMIR", "MEMORYEXMIW"},
                                                                    {"MEMORYEXHIR", "MEMORYEXHIW"},
                                                                    {"MEMORYEXR", "MEMORYEXW"}};
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(a->io->softSwitchesRName[p.reg(i) & 0xFF], names[size_t(i)].first);
        EXPECT_EQ(a->io->softSwitchesWName[p.reg(i) & 0xFF], names[size_t(i)].second);
    }
}

TEST_P(MemoryExpansion, RomPagesOfTheSlot) {
    int slot = GetParam();
    auto a = memExpMachine(slot);
    std::vector<uint8_t> rom = loadResource("<internal>/MemoryExpansionCard-341-0344a.bin");
    ASSERT_EQ(rom.size(), 4096u);
    for (int i = 0; i < 256; i += 5) {
        ASSERT_EQ(a->mmu->Peek(uint16_t(0xC000 + 0x100 * slot + i)), rom[size_t(0x100 * slot + i)])
            << i;
    }
    // The $C800 page, once the slot's ROM has been selected by a read of its page.
    a->mmu->Peek(uint16_t(0xC000 + 0x100 * slot));
    for (int i = 0; i < 0x800; i += 97) {
        ASSERT_EQ(a->mmu->Peek(uint16_t(0xC800 + i)), rom[size_t(0x800 + i)]) << i;
    }
}

// Slot 3 is left out: the IIe's own 80-column firmware answers at $C300 there.
INSTANTIATE_TEST_SUITE_P(Slots, MemoryExpansion, testing::Values(1, 2, 4, 7));

TEST(MemoryExpansionStartup, DefaultMachineHasItInSlot1) {
    auto a = MainApple({"-disk2Slot", "-1"});
    EXPECT_NE(dynamic_cast<cardMemoryExpansion*>(a->cards[1].get()), nullptr);
    auto none = MainApple({"-disk2Slot", "-1", "-memoryExpSlot", "-1"});
    EXPECT_EQ(none->cards[1], nullptr);
}

struct romFileCase {
    const char* label;
    std::vector<uint8_t> bytes;  // empty: no such file
};
class MemoryExpansionRomFile : public testing::TestWithParam<romFileCase> {};

TEST_P(MemoryExpansionRomFile, BadRomStopsTheStartUp) {
    auto a = memExpMachine(-1);
    std::string name = testing::TempDir() + "memexp-" + GetParam().label + ".bin";
    std::remove(name.c_str());
    if (!GetParam().bytes.empty()) {
        FILE* f = std::fopen(name.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(GetParam().bytes.data(), 1, GetParam().bytes.size(), f);
        std::fclose(f);
    }
    EXPECT_THROW(AddMemoryExpansionCard(*a, 1, name), startupError);
    std::remove(name.c_str());
}

INSTANTIATE_TEST_SUITE_P(Cases, MemoryExpansionRomFile,
                         testing::Values(romFileCase{"missing", {}},
                                         romFileCase{"short", std::vector<uint8_t>(1000, 0)},
                                         romFileCase{"long", std::vector<uint8_t>(8192, 0)}),
                         [](const testing::TestParamInfo<romFileCase>& i) {
                             return std::string(i.param.label);
                         });

}  // namespace
