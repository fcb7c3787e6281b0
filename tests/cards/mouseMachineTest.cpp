// The mouse card in a machine: the option, the firmware's entry points called as software
// calls them (a 6502 program built with cc65 finds the slot by the ID bytes and calls each
// entry through the offset table), the clamping, the interrupts through the monitor's IRQ
// handler and $03FE, the reset, and the card in a machine state.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "cards/cardMouse.h"
#include "common/errors.h"
#include "harness/machineHarness.h"
#include "harness/testUtil.h"
#include "machine/apple2.h"
#include "system/machineState.h"
#include "system/mainApple.h"

namespace {

constexpr double cpuHz = 1022714.2857142857;

std::unique_ptr<Apple2> machineWith(const std::vector<std::string>& extra) {
    std::vector<std::string> args = {"-disk2Slot",    "-1", "-memoryExpSlot",        "-1",
                                     "-fastChipSlot", "-1", "-thunderClockCardSlot", "-1",
                                     "-vidHDSlot",    "-1"};
    args.insert(args.end(), extra.begin(), extra.end());
    return MainApple(args);
}

cardMouse* mouseIn(Apple2& a, int slot) {
    return dynamic_cast<cardMouse*>(a.cards[size_t(slot)].get());
}


TEST(MouseOption, NoCardUnlessAskedOneCardASlot) {
    auto a = machineWith({});
    for (auto& c : a->cards) EXPECT_EQ(dynamic_cast<cardMouse*>(c.get()), nullptr);
    auto b = machineWith({"-mouseSlot", "4"});
    ASSERT_NE(mouseIn(*b, 4), nullptr);
    EXPECT_THROW(machineWith({"-mouseSlot", "0"}), startupError);
    EXPECT_THROW(machineWith({"-mouseSlot", "8"}), startupError);
    EXPECT_THROW(machineWith({"-mouseSlot", "4", "-mockingboardSlot", "4"}), startupError);
    EXPECT_THROW(MainApple({"-mouseSlot", "6"}), startupError);  // the Disk II's slot
}

// The bytes software identifies the card by, in every slot.
TEST(MouseOption, IdentificationBytes) {
    for (int slot : {2, 4, 7}) {
        auto a = machineWith({"-mouseSlot", std::to_string(slot)});
        testutil::powerOn(*a);
        const uint16_t base = uint16_t(0xC000 + 0x100 * slot);
        for (auto [offset, value] : std::vector<std::pair<int, int>>{
                 {0x05, 0x38}, {0x07, 0x18}, {0x0B, 0x01}, {0x0C, 0x20}, {0xFB, 0xD6}})
            EXPECT_EQ(a->mmu->Peek(uint16_t(base + offset)), value) << slot << " " << offset;
    }
}

// Finds the card by its ID bytes, stores the bytes of $0A-$0D in the screen holes ($09 = 1:
// the slot's position, 2: the bounds of CLAMPMOUSE) and calls the entry whose offset is at
// $Cn00 + ($07) with A = ($08), X = $Cn and Y = $n0; the carry goes to $0E, the slot's
// page to $06.
const char* const callProgram = R"(
        .org $6000
        sei
        lda #$00
        sta $00
        ldx #$C7
find:   stx $01
        ldy #$05
        lda ($00),y
        cmp #$38
        bne next
        ldy #$07
        lda ($00),y
        cmp #$18
        bne next
        ldy #$0B
        lda ($00),y
        cmp #$01
        bne next
        ldy #$0C
        lda ($00),y
        cmp #$20
        bne next
        ldy #$FB
        lda ($00),y
        cmp #$D6
        beq found
next:   dex
        cpx #$C0
        bne find
        stx $06
        jmp done
found:  stx $06
        txa
        and #$07
        tax
        lda $09
        beq call
        cmp #$01
        bne clamp
        lda $0A
        sta $0478,x
        lda $0B
        sta $0578,x
        lda $0C
        sta $04F8,x
        lda $0D
        sta $05F8,x
        jmp call
clamp:  lda $0A
        sta $0478
        lda $0B
        sta $04F8
        lda $0C
        sta $0578
        lda $0D
        sta $05F8
call:   ldy $07
        lda ($00),y
        sta $02
        lda $06
        sta $03
        asl
        asl
        asl
        asl
        tay
        ldx $06
        lda $08
        jsr go
        lda #$00
        rol
        sta $0E
done:   jmp done
go:     jmp ($0002)
)";

enum entry : uint8_t {
    SETMOUSE = 0x12,
    SERVEMOUSE,
    READMOUSE,
    CLEARMOUSE,
    POSMOUSE,
    CLAMPMOUSE,
    HOMEMOUSE,
    INITMOUSE,
};

enum holes : uint8_t { none = 0, position = 1, bounds = 2 };

struct call {
    const char* what;
    // The host's mouse before the call: moved to (hostX, hostY) unless hostX is -1.
    int hostX, hostY;
    bool button;
    entry e;
    uint8_t a;
    holes kind;
    int first, second;  // X and Y, or the low and the high bound
    // After the call.
    bool carry;
    int x, y;
    uint8_t status, mode;
};

// One machine runs the whole table, each call where the one before left the card.
const call calls[] = {
    {"init", -1, 0, false, INITMOUSE, 0, none, 0, 0, false, 0, 0, 0x00, 0x00},
    {"a mode above $0F refused", -1, 0, false, SETMOUSE, 0x10, none, 0, 0, true, 0, 0, 0, 0},
    {"a mouse that is off does not move", 40, 40, false, READMOUSE, 0, none, 0, 0, false, 0, 0,
     0x00, 0x00},
    {"mouse on", -1, 0, false, SETMOUSE, 0x01, none, 0, 0, false, 0, 0, 0x00, 0x01},
    {"moved", 300, 200, false, READMOUSE, 0, none, 0, 0, false, 300, 200, 0x20, 0x01},
    {"still", -1, 0, false, READMOUSE, 0, none, 0, 0, false, 300, 200, 0x00, 0x01},
    {"button down", -1, 0, true, READMOUSE, 0, none, 0, 0, false, 300, 200, 0x80, 0x01},
    {"button held", -1, 0, true, READMOUSE, 0, none, 0, 0, false, 300, 200, 0xC0, 0x01},
    {"button up", -1, 0, false, READMOUSE, 0, none, 0, 0, false, 300, 200, 0x40, 0x01},
    {"clamp X", -1, 0, false, CLAMPMOUSE, 0, bounds, 100, 250, false, 250, 200, 0x40, 0x01},
    {"clamp Y", -1, 0, false, CLAMPMOUSE, 1, bounds, 50, 150, false, 250, 150, 0x40, 0x01},
    {"a move past the bounds", 10, 1000, false, READMOUSE, 0, none, 0, 0, false, 100, 150, 0x20,
     0x01},
    {"pos", -1, 0, false, POSMOUSE, 0, position, 210, 120, false, 210, 120, 0x20, 0x01},
    {"pos outside the bounds", -1, 0, false, POSMOUSE, 0, position, 500, -3, false, 250, 50, 0x20,
     0x01},
    {"home", -1, 0, false, HOMEMOUSE, 0, none, 0, 0, false, 100, 50, 0x20, 0x01},
    {"negative bounds", -1, 0, false, CLAMPMOUSE, 0, bounds, -20, 600, false, 100, 50, 0x20, 0x01},
    {"clear inside the bounds", -1, 0, false, CLEARMOUSE, 0, none, 0, 0, false, 0, 50, 0x20, 0x01},
    {"the program's positions are no moves", -1, 0, false, READMOUSE, 0, none, 0, 0, false, 0, 50,
     0x00, 0x01},
    {"a negative position", -30, 60, false, READMOUSE, 0, none, 0, 0, false, -20, 60, 0x20, 0x01},
    {"neither X nor Y", -1, 0, false, CLAMPMOUSE, 2, none, 0, 0, true, -20, 60, 0x20, 0x01},
    {"no interrupt to serve", -1, 0, false, SERVEMOUSE, 0, none, 0, 0, true, -20, 60, 0x20, 0x01},
    {"init again", -1, 0, false, INITMOUSE, 0, none, 0, 0, false, 0, 0, 0x00, 0x00},
    {"on again", -1, 0, false, SETMOUSE, 0x01, none, 0, 0, false, 0, 0, 0x00, 0x01},
    {"the bounds are 0-1023 again", 2000, 1500, false, READMOUSE, 0, none, 0, 0, false, 1023, 1023,
     0x20, 0x01},
};

TEST(MouseFirmware, EntryPointsFromTheOffsetTable) {
    if (!testutil::haveCc65()) GTEST_SKIP() << "cc65 (cl65) is not installed";
    const std::vector<uint8_t> program = testutil::assembleCc65(callProgram);
    ASSERT_FALSE(program.empty()) << "cl65 could not build the program";
    for (int slot : {2, 5}) {
        SCOPED_TRACE("slot " + std::to_string(slot));
        auto a = machineWith({"-mouseSlot", std::to_string(slot)});
        cardMouse& card = *mouseIn(*a, slot);
        testutil::powerOn(*a);
        std::vector<uint8_t>& ram = *a->mmu->physicalMainRAM->data;
        std::copy(program.begin(), program.end(), ram.begin() + 0x6000);
        const size_t n = size_t(slot);
        for (const call& c : calls) {
            SCOPED_TRACE(c.what);
            if (c.hostX != -1) card.moveTo(c.hostX, c.hostY);
            card.press(c.button);
            ram[7] = c.e;
            ram[8] = c.a;
            ram[9] = c.kind;
            ram[0x0A] = uint8_t(c.first);
            ram[0x0B] = uint8_t(c.first >> 8);
            ram[0x0C] = uint8_t(c.second);
            ram[0x0D] = uint8_t(c.second >> 8);
            ram[0x0E] = 0xFF;
            a->cpu->reg.setPC(0x6000);
            testutil::runUntil(*a, a->cpu->GetCycles() + 20000, [] { return false; });
            ASSERT_EQ(ram[6], 0xC0 + slot) << "the card was not found";
            EXPECT_EQ(ram[0x0E], c.carry ? 1 : 0);
            EXPECT_EQ(int16_t(ram[0x0478 + n] | ram[0x0578 + n] << 8), c.x);
            EXPECT_EQ(int16_t(ram[0x04F8 + n] | ram[0x05F8 + n] << 8), c.y);
            EXPECT_EQ(ram[0x0778 + n], c.status);
            EXPECT_EQ(ram[0x07F8 + n], c.mode);
            EXPECT_EQ(card.mode, c.mode);
        }
    }
}

// SETMOUSE with the mode of $08, then a handler at $03FE that calls SERVEMOUSE and READMOUSE
// and counts the interrupts it was given in $06/$07; $09 gathers the status's cause bits.
const char* const irqProgram = R"(
        .org $6000
        sei
        lda #<handler
        sta $03FE
        lda #>handler
        sta $03FF
        lda #$C4
        sta $03
        lda $C419       ; INITMOUSE
        sta $02
        jsr call
        lda $C412       ; SETMOUSE
        sta $02
        lda $08
        jsr call
        cli
loop:   jmp loop
handler:
        lda $C413       ; SERVEMOUSE
        sta $02
        jsr call
        bcs notours
        inc $06
        bne :+
        inc $07
:       lda $077C
        and #$0E
        ora $09
        sta $09
        lda $C414       ; READMOUSE
        sta $02
        jsr call
notours:
        lda $45         ; the ROM kept A there
        rti
call:   ldx #$C4
        ldy #$40
        jmp ($0002)
)";

struct irqCase {
    const char* what;
    uint8_t mode;
    // Each tenth of a second the host moves the mouse (by one) or presses or releases its
    // button.
    bool moves, clicks;
    int count;
    uint8_t causes;
};

const irqCase irqCases[] = {
    {"vertical blanking, 60 a second", 0x08, false, false, 60, 0x08},
    {"vertical blanking with the mouse on", 0x09, true, true, 60, 0x08},
    {"moves, none", 0x03, false, false, 0, 0x00},
    {"moves, ten", 0x03, true, false, 10, 0x02},
    {"a move with the mouse off", 0x02, true, false, 0, 0x00},
    {"button, ten changes", 0x05, false, true, 10, 0x04},
    {"all of them", 0x0F, true, true, 60, 0x0E},
};

class MouseInterrupts : public ::testing::TestWithParam<irqCase> {};

TEST_P(MouseInterrupts, ComeAtTheirRate) {
    if (!testutil::haveCc65()) GTEST_SKIP() << "cc65 (cl65) is not installed";
    const std::vector<uint8_t> program = testutil::assembleCc65(irqProgram);
    ASSERT_FALSE(program.empty()) << "cl65 could not build the program";
    const irqCase& c = GetParam();
    for (const char* model : {"2plus", "2enh"}) {
        SCOPED_TRACE(model);
        auto a = machineWith({"-model", model, "-mouseSlot", "4"});
        cardMouse& card = *mouseIn(*a, 4);
        testutil::powerOn(*a);
        std::vector<uint8_t>& ram = *a->mmu->physicalMainRAM->data;
        std::copy(program.begin(), program.end(), ram.begin() + 0x6000);
        ram[6] = ram[7] = ram[9] = 0;
        ram[8] = c.mode;
        a->cpu->reg.setPC(0x6000);
        const uint64_t start = a->cpu->GetCycles();
        for (int tenth = 1; tenth <= 10; tenth++) {
            if (c.moves) card.move(1, 0);
            if (c.clicks) card.press(tenth % 2 == 1);
            testutil::runUntil(*a, start + uint64_t(cpuHz * tenth / 10), [] { return false; });
        }
        EXPECT_NEAR(ram[6] | ram[7] << 8, c.count, 1);
        EXPECT_EQ(ram[9], c.causes);
        // Without an interrupt enabled the card is no timed event.
        EXPECT_EQ(a->events.empty(), (c.mode & 0x0E) == 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, MouseInterrupts, ::testing::ValuesIn(irqCases),
                         [](const auto& info) { return std::to_string(info.index); });

// With no interrupt enabled the card asks for no timed event; the run loop stays on its
// plain path.
TEST(MouseMachine, IdleAddsNoTimedEvent) {
    auto a = machineWith({"-mouseSlot", "4"});
    cardMouse& card = *mouseIn(*a, 4);
    testutil::powerOn(*a);
    EXPECT_TRUE(a->events.empty());
    a->mmu->Poke(0xC0C5, 0x01);  // mouse on
    EXPECT_TRUE(a->events.empty());
    a->mmu->Poke(0xC0C5, 0x09);
    EXPECT_FALSE(a->events.empty());
    EXPECT_EQ(card.nextEvent(a->cpu->GetCycles()) % cardMouse::frameCycles, 0u);
    a->mmu->Poke(0xC0C5, 0x01);
    EXPECT_TRUE(a->events.empty());
}

// The slot's reset turns the mouse off and releases IRQ.
TEST(MouseMachine, ResetTurnsItOff) {
    auto a = machineWith({"-mouseSlot", "4"});
    cardMouse& card = *mouseIn(*a, 4);
    testutil::powerOn(*a);
    a->mmu->Poke(0xC0C5, 0x09);
    testutil::runUntil(*a, a->cpu->GetCycles() + 40000, [] { return false; });
    EXPECT_NE(a->cpu->irqLines & (1u << 4), 0u);
    a->executeCommand(cmdReset);
    EXPECT_EQ(card.mode, 0);
    EXPECT_EQ(a->cpu->irqLines & (1u << 4), 0u);
    EXPECT_TRUE(a->events.empty());
}

// A state holds the position, the bounds, the mode and a pending interrupt.
TEST(MouseMachine, StateKeepsTheCard) {
    auto a = machineWith({"-mouseSlot", "4"});
    cardMouse& card = *mouseIn(*a, 4);
    testutil::powerOn(*a);
    auto poke = [&](uint8_t reg, uint8_t v) { a->mmu->Poke(uint16_t(0xC0C0 + reg), v); };
    poke(5, 0x09);
    poke(0, 10);
    poke(1, 0);
    poke(2, 200);
    poke(3, 0);
    poke(7, 3);  // clamp X to 10-200
    card.moveTo(150, 77);
    card.press(true);
    poke(7, 0);  // read
    testutil::runUntil(*a, a->cpu->GetCycles() + 40000, [] { return false; });
    ASSERT_TRUE(card.irqHeld);

    const std::vector<uint8_t> state = EncodeMachineState(*a);
    std::unique_ptr<Apple2> b = NewMachineFromState(state);
    cardMouse* restored = mouseIn(*b, 4);
    ASSERT_NE(restored, nullptr);
    EXPECT_EQ(restored->x, 150);
    EXPECT_EQ(restored->y, 77);
    EXPECT_EQ(restored->minX, 10);
    EXPECT_EQ(restored->maxX, 200);
    EXPECT_EQ(restored->mode, 0x09);
    EXPECT_EQ(restored->status, card.status);
    EXPECT_TRUE(restored->button);
    EXPECT_EQ(restored->causes, 0x08);
    EXPECT_NE(b->cpu->irqLines & (1u << 4), 0u);
    EXPECT_FALSE(b->events.empty());
    const uint64_t now = b->cpu->GetCycles();
    EXPECT_EQ(restored->nextEvent(now), card.nextEvent(now));

    auto other = machineWith({});
    EXPECT_THROW(ApplyMachineState(*other, state), stateError);
}

}  // namespace
