// The ThunderClock Plus (its uPD1990AC behind the card's soft switch) and the DS1216
// No-Slot-Clock in front of the main ROM or a slot ROM, with a fixed host time.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "cards/cardThunderClockPlus.h"
#include "cards/noSlotClock.h"
#include "common/errors.h"
#include "machine/apple2.h"
#include "system/mainApple.h"

namespace {

// Thursday 25 December 2026, 21:07:05.43.
hostTime christmas() {
    hostTime t;
    t.year = 2026;
    t.month = 12;
    t.day = 25;
    t.weekday = 4;
    t.hour = 21;
    t.minute = 7;
    t.second = 5;
    t.hundredths = 43;
    return t;
}
// Sunday 1 March 2026, 00:00:59.99.
hostTime sunday() {
    hostTime t;
    t.year = 2026;
    t.month = 3;
    t.day = 1;
    t.weekday = 0;
    t.hour = 0;
    t.minute = 0;
    t.second = 59;
    t.hundredths = 99;
    return t;
}

std::unique_ptr<Apple2> clockMachine(const std::vector<std::string>& extra) {
    std::vector<std::string> args = {"-disk2Slot",    "-1", "-memoryExpSlot", "-1",
                                     "-fastChipSlot", "-1", "-vidHDSlot",     "-1"};
    args.insert(args.end(), extra.begin(), extra.end());
    return MainApple(args);
}

// ---- uPD1990AC through the card's switch ----

struct thunderClock {
    Apple2& a;
    int slot;
    uint16_t reg() const { return uint16_t(0xC080 + 16 * slot); }
    cardThunderClockPlus& card() const {
        return *dynamic_cast<cardThunderClockPlus*>(a.cards[size_t(slot)].get());
    }
    void strobe(uint8_t command) const {
        a.mmu->Poke(reg(), uint8_t(command << 3 | 0x04));
        a.mmu->Poke(reg(), uint8_t(command << 3));
    }
    void pulse(uint8_t command) const {
        a.mmu->Poke(reg(), uint8_t(command << 3 | 0x02));
        a.mmu->Poke(reg(), uint8_t(command << 3));
    }
    // The 40 bits as the ProDOS driver takes them: bit 7, then a clock pulse.
    uint64_t read40() const {
        uint64_t v = 0;
        for (int i = 0; i < 40; i++) {
            uint8_t b = a.mmu->Peek(reg());
            EXPECT_EQ(b & 0x7F, 0);
            if (b & 0x80) v |= uint64_t(1) << i;
            pulse(1);
        }
        return v;
    }
};

TEST(MicroPD1990ac, TimeRegisterLayout) {
    EXPECT_EQ(microPD1990ac::timeRegister(christmas()), 0xC425210705ull);
    // Sunday is 0 on this chip; October is $A.
    hostTime t = sunday();
    t.month = 10;
    EXPECT_EQ(microPD1990ac::timeRegister(t), 0xA001000059ull);
}

TEST(ThunderClockPlus, ReadsTheHostTimeSecondsFirst) {
    auto a = clockMachine({});
    thunderClock tc{*a, 4};
    tc.card().chip.now = &christmas;
    tc.strobe(3);
    tc.strobe(1);
    EXPECT_EQ(tc.read40(), 0xC425210705ull);
    // The rotation is circular: forty pulses bring the register back.
    EXPECT_EQ(tc.card().chip.reg, 0xC425210705ull);
}

TEST(ThunderClockPlus, PulsesMoveTheRegisterOnlyUnderShift) {
    auto a = clockMachine({});
    thunderClock tc{*a, 4};
    tc.card().chip.now = &christmas;
    tc.strobe(3);
    for (int i = 0; i < 5; i++) tc.pulse(3);
    EXPECT_EQ(tc.card().chip.reg, 0xC425210705ull);
    tc.strobe(0);
    for (int i = 0; i < 5; i++) tc.pulse(0);
    EXPECT_EQ(tc.card().chip.reg, 0xC425210705ull);
    // Without a strobe edge the command stays: a held strobe latches nothing new.
    a->mmu->Poke(tc.reg(), 0x0C);  // command 1, strobe high
    a->mmu->Poke(tc.reg(), 0x0C | 0x02);
    EXPECT_EQ(tc.card().chip.reg, 0xC425210705ull >> 1 | (uint64_t(1) << 39));
    // Commands that set the time change nothing.
    tc.strobe(2);
    tc.strobe(1);
    EXPECT_EQ(tc.card().chip.command, 1);
    EXPECT_EQ(tc.card().chip.reg, 0xC425210705ull >> 1 | (uint64_t(1) << 39));
}

TEST(ThunderClockPlus, OneSwitchAndTheRomInBothAreas) {
    auto a = clockMachine({});
    EXPECT_EQ(a->io->softSwitchesRName[0xC0], "THUNDERCLOCKR");
    EXPECT_EQ(a->io->softSwitchesWName[0xC0], "THUNDERCLOCKW");
    for (int i = 1; i < 16; i++) {
        EXPECT_FALSE(a->io->softSwitchesR[0xC0 + i]) << i;
        EXPECT_FALSE(a->io->softSwitchesW[0xC0 + i]) << i;
    }
    // ProDOS's signature of a clock card.
    EXPECT_EQ(a->mmu->Peek(0xC400), 0x08);
    EXPECT_EQ(a->mmu->Peek(0xC402), 0x28);
    EXPECT_EQ(a->mmu->Peek(0xC404), 0x58);
    EXPECT_EQ(a->mmu->Peek(0xC406), 0x70);
    EXPECT_EQ(a->mmu->Peek(0xC800), 0x08);
    EXPECT_EQ(clockMachine({"-thunderClockCardSlot", "0"})->cards[4], nullptr);
    EXPECT_EQ(clockMachine({"-thunderClockCardSlot", "0"})->cards[0].get() != nullptr, true);
}

// ---- DS1216 ----

struct nscReader {
    std::function<uint8_t(uint16_t)> peek;
    uint16_t base;  // an address with A0 and A2 clear
    void knock() const {
        peek(uint16_t(base | 4));
        for (int step = 0; step < 64; step++) {
            bool bit = (nscPatternBytes[size_t(step / 8)] >> (step % 8)) & 1;
            peek(uint16_t(base | (bit ? 1 : 0)));
        }
    }
    uint64_t read64() const {
        uint64_t v = 0;
        for (int i = 0; i < 64; i++) {
            uint8_t b = peek(uint16_t(base | 4));
            EXPECT_LE(b, 1);
            if (b) v |= uint64_t(1) << i;
        }
        return v;
    }
};

std::shared_ptr<memoryRangeROM> countingRom() {
    auto bytes = std::make_shared<std::vector<uint8_t>>(0x100);
    for (int i = 0; i < 0x100; i++) (*bytes)[size_t(i)] = uint8_t(i ^ 0x5A);
    return newMemoryRangeROM(0xC400, bytes, "test ROM");
}

TEST(NoSlotClock, CaptureLayout) {
    EXPECT_EQ(noSlotClockDS1216::captureOf(christmas()), 0x2612250521070543ull);
    // Sunday is 1 on this chip.
    EXPECT_EQ(noSlotClockDS1216::captureOf(sunday()), 0x2603010100005999ull);
}

TEST(NoSlotClock, PatternThenTheTimeBitsThenTheRomAgain) {
    auto rom = countingRom();
    noSlotClockDS1216 nsc(rom);
    nsc.now = &christmas;
    nscReader r{[&](uint16_t x) { return nsc.peek(x); }, 0xC410};
    for (int i = 0; i < 0x100; i++) ASSERT_EQ(nsc.peek(uint16_t(0xC400 + i)), uint8_t(i ^ 0x5A));
    r.knock();
    EXPECT_EQ(nsc.state, noSlotClockDS1216::transfer);
    EXPECT_EQ(r.read64(), 0x2612250521070543ull);
    EXPECT_EQ(nsc.state, noSlotClockDS1216::idle);
    for (int i = 0; i < 0x100; i++) ASSERT_EQ(nsc.peek(uint16_t(0xC400 + i)), uint8_t(i ^ 0x5A));
    // Writes pass to the ROM and take no part in the protocol.
    nsc.poke(0xC411, 0);
    EXPECT_EQ(nsc.peek(0xC411), 0x11 ^ 0x5A);
}

TEST(NoSlotClock, AWrongStepLeavesItIdle) {
    auto rom = countingRom();
    noSlotClockDS1216 nsc(rom);
    nsc.now = &christmas;
    nsc.peek(0xC404);
    for (int step = 0; step < 64; step++) {
        bool bit = (nscPatternBytes[size_t(step / 8)] >> (step % 8)) & 1;
        if (step == 40) bit = !bit;
        uint16_t address = uint16_t(0xC420 | (bit ? 1 : 0));
        EXPECT_EQ(nsc.peek(address), uint8_t((address & 0xFF) ^ 0x5A)) << step;
        if (step == 40) {
            EXPECT_EQ(nsc.state, noSlotClockDS1216::idle);
        }
    }
    for (int i = 0; i < 64; i++) EXPECT_EQ(nsc.peek(0xC428), 0x28 ^ 0x5A);
}

TEST(NoSlotClock, WritesInTheTransferOnlyChangeTheCapture) {
    auto rom = countingRom();
    noSlotClockDS1216 nsc(rom);
    nsc.now = &christmas;
    nscReader r{[&](uint16_t x) { return nsc.peek(x); }, 0xC400};
    r.knock();
    // 64 writes of ones (A2 clear, A0 set) return 0 and end the transfer.
    for (int i = 0; i < 64; i++) EXPECT_EQ(nsc.peek(0xC401), 0);
    EXPECT_EQ(nsc.timeCapture, ~uint64_t(0));
    EXPECT_EQ(nsc.state, noSlotClockDS1216::idle);
    // The next recognition captures the host time again.
    r.knock();
    EXPECT_EQ(r.read64(), 0x2612250521070543ull);
}

TEST(NoSlotClock, OnTheMainRom) {
    auto plain = clockMachine({});
    auto a = clockMachine({"-nsc", "0"});
    auto nsc = std::dynamic_pointer_cast<noSlotClockDS1216>(a->mmu->physicalROM[0]);
    ASSERT_NE(nsc, nullptr);
    nsc->now = &sunday;
    for (int address = 0xD000; address <= 0xFFFF; address += 7) {
        ASSERT_EQ(a->mmu->Peek(uint16_t(address)), plain->mmu->Peek(uint16_t(address))) << address;
    }
    nscReader r{[&](uint16_t x) { return a->mmu->Peek(x); }, 0xF000};
    nsc->state = noSlotClockDS1216::idle;
    r.knock();
    EXPECT_EQ(r.read64(), 0x2603010100005999ull);
    EXPECT_EQ(a->mmu->Peek(0xFFFC), plain->mmu->Peek(0xFFFC));
}

TEST(NoSlotClock, OnACardRom) {
    auto a = clockMachine({"-nsc", "4"});
    auto nsc = std::dynamic_pointer_cast<noSlotClockDS1216>(a->mmu->cardsROM[4]);
    ASSERT_NE(nsc, nullptr);
    nsc->now = &christmas;
    EXPECT_EQ(a->mmu->Peek(0xC400), 0x08);
    nscReader r{[&](uint16_t x) { return a->mmu->Peek(x); }, 0xC400};
    nsc->state = noSlotClockDS1216::idle;
    r.knock();
    EXPECT_EQ(r.read64(), 0x2612250521070543ull);
    EXPECT_EQ(a->mmu->Peek(0xC402), 0x28);
}

TEST(NoSlotClock, AnEmptySlotStopsTheStartUp) {
    try {
        clockMachine({"-nsc", "5"});
        FAIL() << "no error";
    } catch (const startupError& e) {
        EXPECT_STREQ(e.what(), "No ROM available on the slot to add a no slot clock");
    }
}

TEST(HostTime, FieldsAreAlwaysAPossibleDate) {
    hostTime t = currentHostTime();
    EXPECT_GE(t.year, 2020);
    EXPECT_GE(t.month, 1);
    EXPECT_LE(t.month, 12);
    EXPECT_GE(t.day, 1);
    EXPECT_LE(t.day, 31);
    EXPECT_LE(t.weekday, 6);
    EXPECT_LE(t.hour, 23);
    EXPECT_LE(t.minute, 59);
    EXPECT_LE(t.second, 59);
    EXPECT_LE(t.hundredths, 99);
}

}  // namespace
