// The Mockingboard in a machine: the option, a 6502 program (built with cc65) that finds the
// card by its counting timer and plays a tone through the VIA's ports, the slot's reset, and
// the card in a machine state.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "cards/cardMockingboard.h"
#include "common/errors.h"
#include "harness/machineHarness.h"
#include "harness/testUtil.h"
#include "harness/toneSources.h"
#include "machine/apple2.h"
#include "system/machineState.h"
#include "system/mainApple.h"

namespace {

constexpr double cpuHz = 1022714.2857142857;

std::unique_ptr<Apple2> machineWith(const std::vector<std::string>& extra) {
    std::vector<std::string> args = {"-disk2Slot",    "-1", "-memoryExpSlot",        "-1",
                                     "-fastChipSlot", "-1", "-thunderClockCardSlot", "-1"};
    args.insert(args.end(), extra.begin(), extra.end());
    return MainApple(args);
}

cardMockingboard* mockingboardIn(Apple2& a, int slot) {
    return dynamic_cast<cardMockingboard*>(a.cards[size_t(slot)].get());
}

TEST(MockingboardOption, NoCardUnlessAsked) {
    auto a = machineWith({});
    for (auto& c : a->cards) EXPECT_EQ(dynamic_cast<cardMockingboard*>(c.get()), nullptr);
    auto b = machineWith({"-mockingboardSlot", "5"});
    ASSERT_NE(mockingboardIn(*b, 5), nullptr);
    EXPECT_THROW(machineWith({"-mockingboardSlot", "0"}), startupError);
    EXPECT_THROW(machineWith({"-mockingboardSlot", "8"}), startupError);
}

// The page is the card's on every access: two reads of T1C-L a few cycles apart differ.
TEST(MockingboardOption, SlotPageIsTheVias) {
    auto a = machineWith({"-mockingboardSlot", "4"});
    testutil::powerOn(*a);
    EXPECT_EQ(a->mmu->readPage[0xC4], nullptr);
    const uint8_t first = a->mmu->Peek(0xC404);
    a->cpu->cycles += 10;
    const uint8_t second = a->mmu->Peek(0xC484);
    a->cpu->cycles += 10;
    EXPECT_EQ(uint8_t(first - a->mmu->Peek(0xC404)), 20);
    EXPECT_EQ(uint8_t(second - a->mmu->Peek(0xC484)), 10);
    // $Cn00-$Cn7F repeats the first VIA's registers, $Cn80-$CnFF the second's.
    a->mmu->Poke(0xC403, 0x5A);
    EXPECT_EQ(a->mmu->Peek(0xC473), 0x5A);
    EXPECT_EQ(a->mmu->Peek(0xC483), 0x00);
}

// Finds the card as software does, resets the first chip through PB2, then plays a tone of
// period $40 (998.7 Hz) on channel A of the first chip, writing each register by latching its
// number and writing its value through port A.
const std::string toneProgram = "        .org $6000\n" + testutil::mockingboardPorts + R"(
        lda VT1CL
        ldx VT1CL
        sta $06
        stx $07
)" + testutil::mockingboardSetPorts +
                                testutil::mockingboardResetChip +
                                testutil::mockingboardToneWrites("done") + "done:   jmp done\n" +
                                testutil::mockingboardToneData;

TEST(MockingboardProgram, FindsTheCardAndPlaysATone) {
    if (!testutil::haveCc65()) GTEST_SKIP() << "cc65 (cl65) is not installed";
    const std::vector<uint8_t> program = testutil::assembleCc65(toneProgram.c_str());
    ASSERT_FALSE(program.empty()) << "cl65 could not build the program";

    auto a = machineWith({"-mockingboardSlot", "4"});
    cardMockingboard& card = *mockingboardIn(*a, 4);
    testutil::powerOn(*a);
    std::vector<uint8_t>& ram = *a->mmu->physicalMainRAM->data;
    std::copy(program.begin(), program.end(), ram.begin() + 0x6000);
    a->cpu->reg.setPC(0x6000);
    card.skipTo(a->cpu->GetCycles());
    const uint64_t start = a->cpu->GetCycles();
    testutil::runUntil(*a, start + uint64_t(cpuHz * 1.3), [] { return false; });

    // Timer 1 counted down by the 4 cycles of the first read.
    EXPECT_EQ(uint8_t(ram[6] - ram[7]), 4);
    std::vector<int16_t> samples(2 * 70000);
    const size_t frames = card.render(a->cpu->GetCycles(), samples.data(), 70000);
    ASSERT_GT(frames, 9600u + 48000u);
    int crossings = 0, rightPeak = 0;
    for (size_t i = 9600; i < 9600 + 48000; i++) {
        if (samples[2 * (i - 1)] < 0 && samples[2 * i] >= 0) crossings++;
        rightPeak = std::max(rightPeak, std::abs(int(samples[2 * i + 1])));
    }
    EXPECT_NEAR(crossings, cpuHz / (16 * 0x40), 1.5);
    EXPECT_EQ(rightPeak, 0);
}

// Timer 1 free-running at a period of 20480 cycles interrupts through the ROM's handler and
// $03FE: the program's handler counts 50 interrupts a second, on both processors, with the
// fixed and the chip's cycle counts.
const char* const timerProgram = R"(
        .org $6000
VIA     = $C400
        sei
        lda #<handler
        sta $03FE
        lda #>handler
        sta $03FF
        lda #$40        ; ACR: timer 1 free-running, PB7 off
        sta VIA + $0B
        lda #$FE        ; a latch of $4FFE: N + 2 = 20480 cycles a period
        sta VIA + $04
        lda #$4F
        sta VIA + $05   ; loads the counter and starts it
        lda #$C0        ; IER: timer 1
        sta VIA + $0E
        cli
loop:   jmp loop
handler:
        bit VIA + $04   ; reading T1C-L clears the flag
        inc $06
        bne done
        inc $07
done:   lda $45         ; the ROM kept A there
        rti
)";

TEST(MockingboardProgram, TimerInterruptsAtItsRate) {
    if (!testutil::haveCc65()) GTEST_SKIP() << "cc65 (cl65) is not installed";
    const std::vector<uint8_t> program = testutil::assembleCc65(timerProgram);
    ASSERT_FALSE(program.empty()) << "cl65 could not build the program";
    for (const char* model : {"2plus", "2enh"}) {
        for (const char* cycles : {"-exactCycles=false", "-exactCycles=true"}) {
            SCOPED_TRACE(std::string(model) + " " + cycles);
            auto a = machineWith({"-model", model, cycles, "-mockingboardSlot", "4"});
            testutil::powerOn(*a);
            std::vector<uint8_t>& ram = *a->mmu->physicalMainRAM->data;
            std::copy(program.begin(), program.end(), ram.begin() + 0x6000);
            ram[6] = ram[7] = 0;
            a->cpu->reg.setPC(0x6000);
            const uint8_t sp = a->cpu->reg.getSP();
            const uint64_t start = a->cpu->GetCycles();
            testutil::runUntil(*a, start + uint64_t(cpuHz), [] { return false; });
            const int count = ram[6] | ram[7] << 8;
            EXPECT_NEAR(count, cpuHz / 20480, 1.0);
            // Each handler returned: the loop runs with the stack as it was.
            EXPECT_EQ(a->cpu->reg.getSP(), sp);
            EXPECT_GE(a->cpu->reg.getPC(), 0x6000);
            EXPECT_LE(a->cpu->reg.getPC(), 0x6022);
        }
    }
}

// The slot's reset clears both VIAs and both chips; the timers keep counting.
TEST(MockingboardMachine, ResetClearsViasAndChips) {
    auto a = machineWith({"-mockingboardSlot", "4"});
    cardMockingboard& card = *mockingboardIn(*a, 4);
    testutil::powerOn(*a);
    for (uint16_t base : {0xC400, 0xC480}) {
        a->mmu->Poke(uint16_t(base + 3), 0xFF);  // DDRA
        a->mmu->Poke(uint16_t(base + 2), 0x07);  // DDRB
        a->mmu->Poke(uint16_t(base + 1), 0x08);  // register 8
        a->mmu->Poke(uint16_t(base + 0), 0x07);
        a->mmu->Poke(uint16_t(base + 0), 0x04);
        a->mmu->Poke(uint16_t(base + 1), 0x0F);
        a->mmu->Poke(uint16_t(base + 0), 0x06);
        a->mmu->Poke(uint16_t(base + 0), 0x04);
        a->mmu->Poke(uint16_t(base + 14), 0xC0);  // IER
    }
    EXPECT_EQ(card.chip[0].read(8), 0x0F);
    EXPECT_EQ(card.chip[1].read(8), 0x0F);
    const uint64_t before = a->cpu->GetCycles();
    const uint16_t t2 = card.via[1].timer2(before);
    a->executeCommand(cmdReset);
    const uint64_t after = a->cpu->GetCycles() + 100;
    for (int i = 0; i < 2; i++) {
        EXPECT_EQ(card.chip[size_t(i)].read(8), 0x00);
        EXPECT_EQ(card.via[size_t(i)].read(3, after), 0x00);
        EXPECT_EQ(card.via[size_t(i)].read(14, after), 0x80);
    }
    EXPECT_EQ(card.via[1].timer2(after), uint16_t(t2 - (after - before)));
}

// A state holds both VIAs and both chips; the machine built from it plays on the same
// samples.
TEST(MockingboardMachine, StateKeepsViasChipsAndSound) {
    auto a = machineWith({"-mockingboardSlot", "4"});
    cardMockingboard& card = *mockingboardIn(*a, 4);
    testutil::powerOn(*a);
    auto poke = [&](uint16_t address, uint8_t value) {
        a->mmu->Poke(address, value);
        a->cpu->cycles += 4;
    };
    auto set = [&](uint16_t base, uint8_t reg, uint8_t value) {
        poke(uint16_t(base + 1), reg);
        poke(base, 0x07);
        poke(base, 0x04);
        poke(uint16_t(base + 1), value);
        poke(base, 0x06);
        poke(base, 0x04);
    };
    for (uint16_t base : {0xC400, 0xC480}) {
        poke(uint16_t(base + 3), 0xFF);
        poke(uint16_t(base + 2), 0x07);
        poke(base, 0x04);
    }
    set(0xC400, 0, 0x80);
    set(0xC400, 7, 0x3E);
    set(0xC400, 8, 0x0C);
    set(0xC480, 4, 0x33);
    set(0xC480, 7, 0x3B);
    set(0xC480, 10, 0x10);
    set(0xC480, 11, 0x20);
    set(0xC480, 13, 0x0E);
    poke(0xC48B, 0x40);  // the second VIA's timer 1 free-running, its interrupt enabled
    poke(0xC48E, 0xC0);
    poke(0xC484, 0x10);
    poke(0xC485, 0x27);
    // The chips sound for a while; the state is taken where the render stands.
    a->cpu->cycles += 50000;
    std::vector<int16_t> before(2 * 4000);
    ASSERT_GT(card.render(a->cpu->GetCycles(), before.data(), 4000), 2000u);
    card.skipTo(a->cpu->GetCycles());

    const std::vector<uint8_t> state = EncodeMachineState(*a);
    std::unique_ptr<Apple2> b = NewMachineFromState(state);
    cardMockingboard* restored = mockingboardIn(*b, 4);
    ASSERT_NE(restored, nullptr);
    EXPECT_EQ(b->cpu->GetCycles(), a->cpu->GetCycles());
    for (int i = 0; i < 2; i++)
        EXPECT_EQ(restored->chip[size_t(i)].regs, card.chip[size_t(i)].regs);
    const uint64_t now = a->cpu->GetCycles();
    EXPECT_EQ(restored->nextIrqChange(now), card.nextIrqChange(now));
    for (uint64_t later : {now + 1, now + 9999, now + 123456}) {
        EXPECT_EQ(restored->via[1].timer1(later), card.via[1].timer1(later));
        EXPECT_EQ(restored->via[0].timer2(later), card.via[0].timer2(later));
    }
    std::vector<int16_t> x(2 * 20000), y(2 * 20000);
    const uint64_t until = now + 400000;
    EXPECT_EQ(card.render(until, x.data(), 20000), restored->render(until, y.data(), 20000));
    EXPECT_EQ(x, y);

    // A machine without the card refuses the state.
    auto other = machineWith({});
    EXPECT_THROW(ApplyMachineState(*other, state), stateError);
}

}  // namespace
