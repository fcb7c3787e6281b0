// A card's slot: what the machine hands a card as it is inserted, and the services past the
// slot connector. The cards themselves know nothing else of the machine.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "common/errors.h"
#include "floppy/cardDisk2.h"
#include "floppy/floppyStartup.h"
#include "harness/testUtil.h"
#include "machine/apple2.h"
#include "machine/cardBase.h"
#include "storage/blockDisk.h"
#include "storage/cardHardDisk.h"
#include "system/assembly.h"

namespace {

void countWrite(ioC0Page&, uint8_t value, void* ctx, int) {
    *static_cast<int*>(ctx) += value;
}

// A card that keeps the slot it is given and registers nothing.
class slotCard : public cardBase, public timedEventSource {
  public:
    int assigned = 0;
    void assign(const cardSlot& s) override {
        assigned++;
        cardBase::assign(s);
    }
    uint64_t nextEvent(uint64_t) override { return never; }
    void runEvent(uint64_t) override {}
};

std::shared_ptr<slotCard> inserted(Apple2& a, int slot) {
    auto c = std::make_shared<slotCard>();
    a.insertCard(c, slot);
    return c;
}

TEST(CardSlot, TheMachineHandsTheCardItsSlotOnInsertion) {
    Apple2 a;
    auto c = std::make_shared<slotCard>();
    EXPECT_FALSE(c->port.connected());
    EXPECT_EQ(c->port.cycles(), 0u);
    a.insertCard(c, 5);
    EXPECT_EQ(c->assigned, 1);
    EXPECT_TRUE(c->port.connected());
    EXPECT_EQ(c->port.number(), 5);
    EXPECT_EQ(c->slot, 5);
    EXPECT_EQ(a.cards[5], c);
    // A slot out of range is refused before the card takes it.
    auto other = std::make_shared<slotCard>();
    EXPECT_ANY_THROW(a.insertCard(other, 8));
    EXPECT_EQ(other->assigned, 0);
}

TEST(CardSlot, CyclesFollowAProcessorSetAfterTheCard) {
    Apple2 a;
    auto c = inserted(a, 4);
    EXPECT_EQ(c->port.cycles(), 0u);
    a.cpu = std::make_unique<State>(NewNMOS6502(a.mmu.get()));
    a.cpu->cycles = 12345;
    EXPECT_EQ(c->port.cycles(), 12345u);
}

TEST(CardSlot, LinesAreTheSlotsSources) {
    Apple2 a;
    a.cpu = std::make_unique<State>(NewNMOS6502(a.mmu.get()));
    auto c = inserted(a, 3);
    c->port.setIrq(true);
    EXPECT_EQ(a.cpu->irqLines, 1u << 3);
    c->port.setIrq(false);
    EXPECT_EQ(a.cpu->irqLines, 0u);
    c->port.setNmi(true);
    EXPECT_EQ(a.cpu->nmiLines, 1u << 3);
}

TEST(CardSlot, TimedEventsAndWorkBetweenBatches) {
    Apple2 a;
    a.cpu = std::make_unique<State>(NewNMOS6502(a.mmu.get()));
    auto c = inserted(a, 2);
    EXPECT_TRUE(a.events.empty());
    c->port.addTimedEvent(c.get());
    EXPECT_FALSE(a.events.empty());
    c->port.removeTimedEvent(c.get());
    EXPECT_TRUE(a.events.empty());

    int runs = 0;
    ASSERT_TRUE(c->port.runBetweenBatches([](void* ctx) { (*static_cast<int*>(ctx))++; }, &runs));
    EXPECT_EQ(runs, 0);
    a.runPendingTasks();
    EXPECT_EQ(runs, 1);
}

TEST(CardSlot, LanguageCardBusBanksTheMemoryManager) {
    Apple2 a;
    auto c = inserted(a, 0);
    const languageCardBus bus = c->port.languageCard();
    bus.install(2);
    EXPECT_EQ(a.mmu->physicalLangRAM.size(), 2u);
    bus.select(true, false, true);
    EXPECT_TRUE(a.mmu->lcActiveRead);
    EXPECT_FALSE(a.mmu->lcActiveWrite);
    EXPECT_TRUE(a.mmu->lcAltBank);
    bus.selectBlock(1);
    EXPECT_EQ(a.mmu->lcSelectedBlock, 1);
}

TEST(CardSlot, SpeedRegistersOnlyAtC06AToC06F) {
    Apple2 a;
    auto c = inserted(a, 3);
    int written = 0;
    const speedControl speed = c->port.speed();
    speed.addRegister(0x6A, softSwitchW{&countWrite, &written, 0, {}}, "SPEED");
    a.io->poke(0xC06A, 7);
    EXPECT_EQ(written, 7);
    for (uint8_t outside : {uint8_t(0x69), uint8_t(0x70), uint8_t(0x8A)}) {
        EXPECT_THROW(speed.addRegister(outside, softSwitchW{&countWrite, &written, 0, {}}, "X"),
                     programStop)
            << int(outside);
    }
}

// The RGB output is no slot card: its slot has the display's switches and nothing of a slot.
TEST(CardSlot, OutsideTheSlotsOnlyTheServices) {
    Apple2 a;
    AddRGBCard(a);
    EXPECT_EQ(a.io->softSwitchesRName[0x50], "TEXTOFF");
    EXPECT_EQ(a.io->softSwitchesRName[0x5F], "ANN3ON-RGB");
    EXPECT_EQ(a.io->softSwitchesData[ioFlagRGBCardActive].load(), ssOn);
    cardSlot none(&a, cardSlot::noSlot);
    EXPECT_THROW(none.addSoftSwitchR(0, softSwitchR{}, "X"), programStop);
    EXPECT_THROW(none.setPageRom(nullptr), programStop);
    EXPECT_THROW(cardSlot(&a, 8), programStop);
}

// What a machine state learns of the images in a card's drives.
TEST(CardMedia, DiskIIDrivesInOrder) {
    testutil::tempFolder dir;
    const std::string image = dir.pattern("game.dsk", 143360);
    Apple2 a;
    auto c = std::make_shared<cardDisk2>();
    a.insertCard(c, 6);
    insertDisketteImage(*c, 0, image);
    std::vector<cardMedium> m = c->media();
    ASSERT_EQ(m.size(), 2u);
    EXPECT_TRUE(m[0].floppy);
    EXPECT_TRUE(m[0].present);
    EXPECT_EQ(m[0].path, image);
    EXPECT_EQ(m[0].where, "the disk image in drive 1");
    EXPECT_GE(m[0].fd, 0);  // the sector image keeps its file open
    EXPECT_TRUE(m[1].floppy);
    EXPECT_FALSE(m[1].present);
    EXPECT_EQ(m[1].path, "");
    EXPECT_EQ(m[1].where, "the disk image in drive 2");
    EXPECT_EQ(m[1].fd, -1);
}

TEST(CardMedia, HardDiskInItsSlot) {
    testutil::tempFolder dir;
    const std::string image = dir.pattern("volume.po", 280 * 512);
    Apple2 a;
    auto c = std::make_shared<cardHardDisk>();
    c->loadRom(buildHardDiskRom(7));
    a.insertCard(c, 7);
    std::vector<cardMedium> m = c->media();
    ASSERT_EQ(m.size(), 1u);
    EXPECT_FALSE(m[0].present);
    c->addDisk(openBlockDisk(image), image);
    m = c->media();
    ASSERT_EQ(m.size(), 1u);
    EXPECT_FALSE(m[0].floppy);
    EXPECT_TRUE(m[0].present);
    EXPECT_EQ(m[0].path, image);
    EXPECT_EQ(m[0].where, "the hard disk image in slot 7");
    EXPECT_EQ(m[0].fd, c->disk->file);
    EXPECT_GE(m[0].fd, 0);
}

// The cards reach the machine through their slot alone: none of their sources includes the
// machine, its I/O page or the machine's own switches. (The console's Disk II source also
// holds the builder that puts the card into the console's machine, and is left out.)
class CardSources : public testing::TestWithParam<const char*> {};

TEST_P(CardSources, IncludeNeitherTheMachineNorItsIoPage) {
    std::ifstream in(testutil::sourcePath(GetParam()));
    ASSERT_TRUE(in) << GetParam();
    std::stringstream text;
    text << in.rdbuf();
    for (const char* header :
         {"\"machine/apple2.h\"", "\"machine/ioC0Page.h\"", "\"machine/softSwitches2.h\""})
        EXPECT_EQ(text.str().find(std::string("#include ") + header), std::string::npos)
            << GetParam() << " includes " << header;
}

INSTANTIATE_TEST_SUITE_P(
    Cards, CardSources,
    testing::Values("machine/cardBase.h", "machine/cardBase.cpp", "machine/cardSlot.h",
                    "cards/cardFastChip.h", "cards/cardFastChip.cpp", "cards/cardLanguage.h",
                    "cards/cardLanguage.cpp", "cards/cardMemoryExpansion.h",
                    "cards/cardMemoryExpansion.cpp", "cards/cardMockingboard.h",
                    "cards/cardMockingboard.cpp", "cards/cardMouse.h", "cards/cardMouse.cpp",
                    "cards/cardPrinter.h", "cards/cardPrinter.cpp", "cards/cardSaturn.h",
                    "cards/cardSaturn.cpp", "cards/cardSerial.h", "cards/cardSerial.cpp",
                    "cards/cardThunderClockPlus.h", "cards/cardThunderClockPlus.cpp",
                    "cards/languageCardState.h", "cards/noSlotClock.h", "cards/noSlotClock.cpp",
                    "floppy/cardDisk2.h", "floppy/cardDisk2.cpp", "storage/cardHardDisk.h",
                    "storage/cardHardDisk.cpp", "video/cardRGB.h", "video/cardRGB.cpp",
                    "video/cardVidHD.h", "video/cardVidHD.cpp", "vantorconsole/consoleCards.h",
                    "vantorconsole/consoleCards.cpp", "vantorconsole/consoleDisk2.h"),
    [](const testing::TestParamInfo<const char*>& i) {
        std::string name = i.param;
        for (char& ch : name)
            if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return name;
    });

}  // namespace
