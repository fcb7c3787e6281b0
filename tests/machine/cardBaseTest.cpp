// The common card part: where a card's ROM image shows up, and its slot switches.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/errors.h"
#include "machine/apple2.h"
#include "machine/cardBase.h"

namespace {

std::vector<uint8_t> image(size_t size) {
    std::vector<uint8_t> bytes(size);
    // Different in every 256-byte page and within it.
    for (size_t i = 0; i < size; i++) bytes[i] = uint8_t(i + (i >> 8) * 7 + 1);
    return bytes;
}

uint8_t countingRead(ioC0Page&, void* ctx, int arg) {
    (*static_cast<int*>(ctx))++;
    return uint8_t(arg);
}
void countingWrite(ioC0Page&, uint8_t value, void* ctx, int) {
    *static_cast<int*>(ctx) += value;
}

// A card with a ROM and, optionally, switches at two offsets.
class testCard : public cardBase {
  public:
    int* counter = nullptr;
    void assign(const cardSlot& slot) override {
        if (counter) {
            addCardSoftSwitchR(0, softSwitchR{countingRead, counter, 0x42}, "TESTR0");
            softSwitchW w;
            w.fn = countingWrite;
            w.ctx = counter;
            addCardSoftSwitchW(15, w, "TESTW15");
        }
        cardBase::assign(slot);
    }
};

std::shared_ptr<testCard> plugCard(Apple2& a, int slot, size_t romSize) {
    auto c = std::make_shared<testCard>();
    if (romSize) c->loadRom(image(romSize));
    a.insertCard(c, slot);
    return c;
}

TEST(CardRom, PageOf256BytesOnlyInItsSlot) {
    Apple2 a;
    auto c = plugCard(a, 6, 256);
    auto bytes = image(256);
    ASSERT_TRUE(c->romCsxx);
    EXPECT_EQ(c->romCsxx->name, "Slot ROM");
    EXPECT_EQ(c->romCsxx->base, 0xC600);
    EXPECT_FALSE(c->romC8xx);
    EXPECT_FALSE(c->romCxxx);
    for (int i = 0; i < 256; i++) EXPECT_EQ(a.mmu->Peek(uint16_t(0xC600 + i)), bytes[i]) << i;
    // Nowhere else: other slot pages and the expansion area are empty.
    for (uint16_t address : {0xC500, 0xC700, 0xC100}) {
        EXPECT_EQ(a.mmu->Peek(address), 0xF4) << std::hex << address;
    }
    a.mmu->Peek(0xC600);
    EXPECT_EQ(a.mmu->Peek(0xC800), 0xF4);
    // Read-only.
    a.mmu->Poke(0xC610, 0);
    EXPECT_EQ(a.mmu->Peek(0xC610), bytes[0x10]);
}

TEST(CardRom, TwoKilobytesInSlotFourAndTheExpansionArea) {
    Apple2 a;
    auto c = plugCard(a, 4, 2048);
    auto bytes = image(2048);
    ASSERT_TRUE(c->romCsxx);
    ASSERT_TRUE(c->romC8xx);
    EXPECT_EQ(c->romCsxx->name, "Slor ROM");
    EXPECT_EQ(c->romC8xx->name, "Slot C8 ROM");
    EXPECT_EQ(c->romCsxx->base, 0xC400);
    EXPECT_EQ(c->romC8xx->base, 0xC800);
    // The two ranges share one image.
    EXPECT_EQ(c->romCsxx->data, c->romC8xx->data);
    for (int i = 0; i < 256; i++) EXPECT_EQ(a.mmu->Peek(uint16_t(0xC400 + i)), bytes[i]) << i;
    a.mmu->Peek(0xC400);  // slot 4 takes $C800
    for (int i = 0; i < 2047; i++) {
        ASSERT_EQ(a.mmu->Peek(uint16_t(0xC800 + i)), bytes[i]) << i;
    }
    EXPECT_EQ(a.mmu->cardsROM[4], c->romCsxx);
    EXPECT_EQ(a.mmu->cardsROMExtra[4], c->romC8xx);
}

TEST(CardRom, FourKilobytesInSlotOne) {
    Apple2 a;
    auto c = plugCard(a, 1, 4096);
    auto bytes = image(4096);
    ASSERT_TRUE(c->romCxxx);
    EXPECT_FALSE(c->romCsxx);
    EXPECT_EQ(c->romCxxx->name, "Slot ROM");
    EXPECT_EQ(c->romCxxx->base, 0xC000);
    for (int i = 0; i < 256; i++) {
        EXPECT_EQ(a.mmu->Peek(uint16_t(0xC100 + i)), bytes[0x100 + i]) << i;
    }
    a.mmu->Peek(0xC100);
    for (int i = 0; i < 2047; i++) {
        ASSERT_EQ(a.mmu->Peek(uint16_t(0xC800 + i)), bytes[0x800 + i]) << i;
    }
    EXPECT_EQ(a.mmu->cardsROM[1], c->romCxxx);
    EXPECT_EQ(a.mmu->cardsROMExtra[1], c->romCxxx);
}

TEST(CardRom, SlotZeroInstallsNoRom) {
    for (size_t size : {256, 2048, 4096}) {
        Apple2 a;
        plugCard(a, 0, size);
        EXPECT_FALSE(a.mmu->cardsROM[0]) << size;
        EXPECT_FALSE(a.mmu->cardsROMExtra[0]) << size;
    }
}

TEST(CardRom, WrongSizesAreRefused) {
    for (size_t size : {0, 1, 255, 257, 1024, 2047, 2049, 4095, 4097, 8192}) {
        testCard c;
        try {
            c.loadRom(image(size));
            FAIL() << size;
        } catch (const startupError& e) {
            EXPECT_STREQ(e.what(), "Invalid ROM size") << size;
        }
    }
}

TEST(CardRom, LoadAfterAssignIsAnInternalError) {
    Apple2 a;
    auto c = plugCard(a, 6, 256);
    try {
        c->loadRom(image(256));
        FAIL();
    } catch (const programStop& e) {
        EXPECT_STREQ(e.what(),
                     "Assert failed. Rom must be loaded before inserting the card in the slot");
    }
}

TEST(CardSwitches, RegisteredAtTheSlotAddresses) {
    struct {
        int slot;
        uint8_t first;
    } cases[] = {{0, 0x80}, {1, 0x90}, {3, 0xB0}, {7, 0xF0}};
    for (auto& c : cases) {
        Apple2 a;
        int counter = 0;
        auto card = std::make_shared<testCard>();
        card->counter = &counter;
        a.insertCard(card, c.slot);
        EXPECT_EQ(a.io->softSwitchesRName[c.first], "TESTR0") << c.slot;
        EXPECT_EQ(a.io->softSwitchesWName[c.first + 15], "TESTW15") << c.slot;
        EXPECT_EQ(a.io->peek(uint16_t(0xC000 + c.first)), 0x42);
        a.io->poke(uint16_t(0xC000 + c.first + 15), 10);
        EXPECT_EQ(counter, 11) << c.slot;
        // The other fourteen directions were left alone.
        EXPECT_FALSE(a.io->softSwitchesW[c.first]);
        EXPECT_FALSE(a.io->softSwitchesR[c.first + 15]);
        EXPECT_FALSE(a.io->softSwitchesR[c.first + 1]);
    }
}

TEST(CardSwitches, EmptyEntriesKeepEarlierHandlers) {
    Apple2 a;
    int counter = 0;
    a.io->addSoftSwitchR(0xE3, softSwitchR{countingRead, &counter, 7}, "EARLIER");
    plugCard(a, 6, 256);  // no switches
    EXPECT_EQ(a.io->softSwitchesRName[0xE3], "EARLIER");
    EXPECT_EQ(a.io->peek(0xC0E3), 7);
    EXPECT_EQ(counter, 1);
}

TEST(CardSwitches, AddressIsTheOffsetWithinTheSlot) {
    testCard c;
    c.addCardSoftSwitchR(5, softSwitchR{countingRead, nullptr, 0}, "FIVE");
    EXPECT_TRUE(c._ssr[5]);
    EXPECT_EQ(c._ssrName[5], "FIVE");
    softSwitchW w;
    w.fn = countingWrite;
    c.addCardSoftSwitchW(9, w, "NINE");
    EXPECT_TRUE(c._ssw[9]);
    EXPECT_EQ(c._sswName[9], "NINE");
    for (int i = 0; i < 16; i++) {
        EXPECT_EQ(bool(c._ssr[i]), i == 5) << i;
        EXPECT_EQ(bool(c._ssw[i]), i == 9) << i;
    }
}

// The lines a card pulls are its slot's own sources: one card letting go of IRQ leaves the
// other's held.
TEST(CardSlot, InterruptLinesAreTheSlotsOwnSources) {
    Apple2 a;
    a.cpu = std::make_unique<State>(NewNMOS6502(a.mmu.get()));
    auto two = plugCard(a, 2, 0);
    auto five = plugCard(a, 5, 0);
    two->port.setIrq(true);
    five->port.setIrq(true);
    EXPECT_EQ(a.cpu->irqLines, (1u << 2) | (1u << 5));
    two->port.setIrq(false);
    EXPECT_EQ(a.cpu->irqLines, 1u << 5);
    five->port.setNmi(true);
    EXPECT_EQ(a.cpu->nmiLines, 1u << 5);
    EXPECT_TRUE(a.cpu->nmiLatched);
    EXPECT_EQ(five->port.number(), 5);
    EXPECT_EQ(&five->port.memory(), static_cast<Memory*>(a.mmu.get()));
}

}  // namespace
