// The instruction text of every addressing mode, the register dump and the trace line.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core6502/addressing.h"
#include "core6502/cmos65c02.h"
#include "core6502/nmos6502.h"
#include "flatMemory.h"

namespace {

// One instruction as raw bytes, opcode first and operands low byte first, with the text expected
// for it. The flag picks which processor's table decodes it, since some opcodes, such as 0xB2, are
// tested only as 65C02 instructions.
struct textCase {
    bool cmos;
    std::vector<uint8_t> line;
    const char* text;
};

// Branch operands are signed and printed in hex: 0xFB is 251 - 256 = -5, and 0x80 is -128, printed
// as -80. That last case matters because +128 does not fit in a signed byte. The BBR and BBS rows
// carry a zero page address and then such an offset.
const textCase textCases[] = {
    {false, {0xEA}, "NOP"},
    {false, {0xE8}, "INX"},
    {false, {0x88}, "DEY"},
    {false, {0x0A}, "ASL A"},
    {false, {0xA9, 0x0F}, "LDA #$0f"},
    {false, {0xA5, 0x10}, "LDA $10"},
    {false, {0xB5, 0xF0}, "LDA $f0,X"},
    {false, {0xB6, 0x10}, "LDX $10,Y"},
    {false, {0xD0, 0x80}, "BNE *-80"},
    {false, {0xD0, 0x10}, "BNE *+10"},
    {false, {0xD0, 0xFB}, "BNE *-5"},
    {false, {0xF0, 0x00}, "BEQ *+0"},
    {false, {0xAD, 0x34, 0x12}, "LDA $1234"},
    {false, {0xBD, 0xCD, 0xAB}, "LDA $abcd,X"},
    {false, {0xB9, 0x00, 0x20}, "LDA $2000,Y"},
    {false, {0x6C, 0xFF, 0x12}, "JMP ($12ff)"},
    {false, {0xA1, 0x10}, "LDA ($10,X)"},
    {false, {0xB1, 0x10}, "LDA ($10),Y"},
    {true, {0xB2, 0x10}, "LDA ($10)"},
    {true, {0x7C, 0x00, 0x20}, "JMP ($2000,X)"},
    {true, {0x8F, 0x10, 0x05}, "BBS0 $10 +5"},
    {true, {0x0F, 0x10, 0xFB}, "BBR0 $10 -5"},
    {true, {0xBF, 0x10, 0x80}, "BBS3 $10 -80"},
    {true, {0x1A}, "INC A"},
    {true, {0x44, 0x12}, "NOP #$12"},
    {true, {0x5C, 0x34, 0x12}, "NOP $1234"},
};

TEST(LineString, EveryAddressingMode) {
    flatMemory m;
    State n = NewNMOS6502(&m);
    State c = NewCMOS65c02(&m);
    for (const textCase& t : textCases) {
        // Three bytes hold the longest instruction in the table; operand bytes a shorter one lacks
        // stay zero.
        uint8_t line[3] = {};
        for (size_t i = 0; i < t.line.size(); i++) line[i] = t.line[i];
        const opcode& op = (*(t.cmos ? c : n).opcodes)[line[0]];
        EXPECT_EQ(lineString(line, op), t.text);
    }
    // A mode number outside the known ones must still give text: the name followed directly by the
    // fallback, with no space.
    opcode odd;
    odd.name = "ODD";
    odd.addressMode = 99;
    const uint8_t line[3] = {};
    EXPECT_EQ(lineString(line, odd), "ODDUNKNOWN MODE");
}

TEST(RegistersString, ShowsAllRegistersAndTheFlagBits) {
    // The initialisers give P before SP and PC, while the expected text prints P last.
    struct row {
        uint8_t a, x, y, p, sp;
        uint16_t pc;
        const char* text;
    };
    // The character after A ignores bit 7, so 0xC1 shows as A just like 0x41, and zero shows as @.
    // The flag digits run from bit 7 down: 0xA5 gives 10100101.
    const row rows[] = {
        {0x00, 0, 0, 0, 0, 0,
         "A: 0x00(@), X: 0x00, Y: 0x00, SP: 0x00, PC: 0x0000, P: 0x00, (NV-BDIZC): 00000000"},
        {0x41, 0x0A, 0xB0, 0xA5, 0xFF, 0xFA62,
         "A: 0x41(A), X: 0x0a, Y: 0xb0, SP: 0xff, PC: 0xfa62, P: 0xa5, (NV-BDIZC): 10100101"},
        {0xC1, 1, 2, 0xFF, 0x80, 0x0300,
         "A: 0xc1(A), X: 0x01, Y: 0x02, SP: 0x80, PC: 0x0300, P: 0xff, (NV-BDIZC): 11111111"},
        {0xFF, 0, 0, 0x30, 0, 0x10,
         "A: 0xff(\x7f), X: 0x00, Y: 0x00, SP: 0x00, PC: 0x0010, P: 0x30, (NV-BDIZC): 00110000"},
    };
    for (const row& r : rows) {
        registers g;
        g.setA(r.a);
        g.setX(r.x);
        g.setY(r.y);
        g.setP(r.p);
        g.setSP(r.sp);
        g.setPC(r.pc);
        EXPECT_EQ(g.String(), r.text);
    }
}

// Prints what the program writes to $C0xx, as a soft switch trace would.
class printingMemory : public flatMemory {
  public:
    // Poke tests no address itself, so what gets printed depends on this page being unmapped.
    printingMemory() { unmap(0xC0); }
    void Poke(uint16_t a, uint8_t v) override {
        std::printf("poke %04x\n", a);
        flatMemory::Poke(a, v);
    }
};

// The caller sets PC and the trace flag first. Googletest allows one stdout capture at a time, so
// calls must not nest.
std::string runTraced(State& s, int steps) {
    testing::internal::CaptureStdout();
    for (int i = 0; i < steps; i++) s.ExecuteInstruction();
    std::fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

TEST(Trace, PrintsOneLineAroundEachInstruction) {
    printingMemory m;
    // LDA #$00 ; BNE *-80 (not taken) ; STA $C030
    m.load(0x0300, {0xA9, 0x00, 0xD0, 0x80, 0x8D, 0x30, 0xC0});
    State s = NewNMOS6502(&m);
    s.reg.setPC(0x0300);
    s.SetTrace(true);
    EXPECT_TRUE(s.GetTrace());
    // The instruction text comes out before execution and the registers after it, so the poke line
    // lands between the two halves. LDA #$00 sets Z (P = 0x02), which is why BNE falls through to
    // $0304.
    EXPECT_EQ(runTraced(s, 3),
              "0x0300 LDA #$00     : A: 0x00(@), X: 0x00, Y: 0x00, SP: 0x00, PC: 0x0302, P: 0x02, "
              "(NV-BDIZC): 00000010, [a900]\n"
              "0x0302 BNE *-80     : A: 0x00(@), X: 0x00, Y: 0x00, SP: 0x00, PC: 0x0304, P: 0x02, "
              "(NV-BDIZC): 00000010, [d080]\n"
              "0x0304 STA $c030    : poke c030\n"
              "A: 0x00(@), X: 0x00, Y: 0x00, SP: 0x00, PC: 0x0307, P: 0x02, "
              "(NV-BDIZC): 00000010, [8d30c0]\n");
}

TEST(Trace, ShowsTheRegistersAfterTheInstruction) {
    flatMemory m;
    m.load(0xFA62, {0xE8, 0x20, 0x00, 0x10});  // INX ; JSR $1000
    State s = NewCMOS65c02(&m);
    s.reg.setPC(0xFA62);
    s.reg.setSP(0xFF);
    s.SetTrace(true);
    // JSR pushes a two-byte return address, taking SP from 0xff to 0xfd, and PC already shows the
    // target.
    EXPECT_EQ(runTraced(s, 2),
              "0xfa62 INX          : A: 0x00(@), X: 0x01, Y: 0x00, SP: 0xff, PC: 0xfa63, P: 0x00, "
              "(NV-BDIZC): 00000000, [e8]\n"
              "0xfa63 JSR $1000    : A: 0x00(@), X: 0x01, Y: 0x00, SP: 0xfd, PC: 0x1000, P: 0x00, "
              "(NV-BDIZC): 00000000, [200010]\n");
}

TEST(Trace, OffPrintsNothing) {
    flatMemory m;
    m.load(0x0300, {0xEA, 0xEA});
    State s = NewNMOS6502(&m);
    s.reg.setPC(0x0300);
    EXPECT_FALSE(s.GetTrace());
    EXPECT_EQ(runTraced(s, 1), "");
    // Switching on and off again must leave no trace behind; the second NOP is run for this.
    s.SetTrace(true);
    s.SetTrace(false);
    EXPECT_EQ(runTraced(s, 1), "");
}

TEST(Trace, NeverPrintedByTheConsoleProcessor) {
    flatMemory m;
    m.load(0x0300, {0xA9, 0x41, 0xEA});
    State s = NewNMOS6502Console(&m);
    s.reg.setPC(0x0300);
    s.SetTrace(true);
    EXPECT_EQ(runTraced(s, 2), "");
    // A and the cycle count (2 for LDA immediate, 2 for NOP) prove that both instructions ran, so
    // the empty output does not come from an idle processor.
    EXPECT_EQ(s.reg.getA(), 0x41);
    EXPECT_EQ(s.GetCycles(), 4u);
}

}  // namespace
