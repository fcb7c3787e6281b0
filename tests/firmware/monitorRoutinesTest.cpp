// Monitor routines that disk operating systems call, run on our ROMs from the monitor's
// prompt: INSDS2 gives every opcode the length the processor itself gives it, AUXMOVE
// copies between main and auxiliary memory both ways, and XFER jumps with the banks its
// flags choose and the registers unchanged.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core6502/cmos65c02.h"
#include "core6502/nmos6502.h"
#include "firmwareTestUtil.h"
#include "system/mainApple.h"

namespace {

// A machine at the monitor's prompt, with `program` at $0300 about to run.
std::unique_ptr<Apple2> atProgram(const char* model, const std::vector<uint8_t>& program) {
    auto a = MainApple({"-model", model, "-disk", "", "-mhz", "0"});
    if (!a) return a;
    fwtest::powerOn(*a);
    if (!fwtest::runUntilText(*a, 40'000'000, "NO BOOTABLE DISK FOUND")) return nullptr;
    auto& ram = *a->mmu->physicalMainRAM->data;
    std::copy(program.begin(), program.end(), ram.begin() + 0x300);
    a->cpu->reg.setPC(0x0300);
    return a;
}

void run(Apple2& a, uint64_t cycles) {
    State& cpu = *a.cpu;
    cpu.ExecuteInstructionsUntil(100'000'000, stopAtCycle{cpu.GetCycles() + cycles});
}

class OwnInsds2 : public testing::TestWithParam<const char*> {};

TEST_P(OwnInsds2, GivesEveryOpcodeTheProcessorsLength) {
    // Each opcode's LENGTH into $1000 + opcode.
    auto a = atProgram(GetParam(), {
                                       0xA2, 0x00,        // $0300 LDX #$00
                                       0x8A,              // $0302 TXA
                                       0x20, 0x8E, 0xF8,  // JSR INSDS2
                                       0xA5, 0x2F,        // LDA $2F
                                       0x9D, 0x00, 0x10,  // STA $1000,X
                                       0xE8,              // INX
                                       0xD0, 0xF4,        // BNE $0302
                                       0x4C, 0x0E, 0x03,  // $030E JMP $030E
                                   });
    ASSERT_TRUE(a);
    run(*a, 500'000);
    ASSERT_EQ(a->cpu->reg.getPC(), 0x030E);
    const bool cmos = std::string(GetParam()) == "2enh";
    const opcodeTable table = cmos ? build65c02Table() : opcodesNMOS6502();
    const auto& ram = *a->mmu->physicalMainRAM->data;
    for (int op = 0; op < 256; op++) {
        // Instructions of the processor; the NOPs that stand in for undefined opcodes, the
        // Rockwell bit instructions and WAI and STP are not the enhanced //e's.
        const std::string name = table[op].name;
        const bool none = table[op].cycles == 0 || (name == "NOP" && op != 0xEA) ||
                          name.rfind("BB", 0) == 0 || name.rfind("RMB", 0) == 0 ||
                          name.rfind("SMB", 0) == 0 || name == "WAI" || name == "STP" ||
                          name == "XCE";
        // BRK is listed as one byte, though the processor steps over two.
        const int want = none || op == 0x00 ? 0 : table[op].bytes - 1;
        EXPECT_EQ(ram[0x1000 + op], want) << "opcode $" << std::hex << op << " " << name;
    }
}

INSTANTIATE_TEST_SUITE_P(Models, OwnInsds2, testing::Values("2plus", "2e", "2enh"),
                         [](const testing::TestParamInfo<const char*>& i) {
                             return std::string(i.param);
                         });

class OwnAuxRoutines : public testing::TestWithParam<const char*> {};

// $2000-$20FF of main memory to $4000 of auxiliary memory, and that back to $5000 of main
// memory; X and Y are kept.
TEST_P(OwnAuxRoutines, AuxmoveCopiesBothWays) {
    auto a = atProgram(GetParam(), {
                                       0xA2, 0x5A,        // $0300 LDX #$5A
                                       0xA0, 0xA5,        // LDY #$A5
                                       0xA9, 0x00,        // LDA #$00
                                       0x85, 0x3C,        // STA A1L
                                       0x85, 0x42,        // STA A4L
                                       0xA9, 0xFF,        // LDA #$FF
                                       0x85, 0x3E,        // STA A2L
                                       0xA9, 0x20,        // LDA #$20
                                       0x85, 0x3D,        // STA A1H
                                       0x85, 0x3F,        // STA A2H
                                       0xA9, 0x40,        // LDA #$40
                                       0x85, 0x43,        // STA A4H
                                       0x38,              // SEC: to auxiliary memory
                                       0x20, 0x11, 0xC3,  // JSR AUXMOVE
                                       0xA9, 0x00,        // LDA #$00
                                       0x85, 0x3C,        // STA A1L
                                       0x85, 0x42,        // STA A4L
                                       0xA9, 0x40,        // LDA #$40
                                       0x85, 0x3D,        // STA A1H
                                       0x85, 0x3F,        // STA A2H
                                       0xA9, 0x50,        // LDA #$50
                                       0x85, 0x43,        // STA A4H
                                       0x18,              // CLC: to main memory
                                       0x20, 0x11, 0xC3,  // JSR AUXMOVE
                                       0x86, 0x10,        // STX $10
                                       0x84, 0x11,        // STY $11
                                       0x4C, 0x34, 0x03,  // $0334 JMP $0334
                                   });
    ASSERT_TRUE(a);
    auto& main = *a->mmu->physicalMainRAM->data;
    auto& aux = *a->mmu->physicalExtRAM[0]->data;
    for (int i = 0; i < 256; i++) main[0x2000 + i] = uint8_t(i * 7 + 3);
    main[0x2100] = 0xEE;  // one past the end: not copied
    run(*a, 100'000);
    ASSERT_EQ(a->cpu->reg.getPC(), 0x0334);
    for (int i = 0; i < 256; i++) {
        ASSERT_EQ(aux[0x4000 + i], uint8_t(i * 7 + 3)) << i;
        ASSERT_EQ(main[0x5000 + i], uint8_t(i * 7 + 3)) << i;
        ASSERT_EQ(main[0x4000 + i], 0) << i;
    }
    EXPECT_NE(aux[0x4100], 0xEE);
    EXPECT_NE(main[0x5100], 0xEE);
    EXPECT_EQ(main[0x10], 0x5A);
    EXPECT_EQ(main[0x11], 0xA5);
}

// XFER with each choice of banks: the program at $0340 of the chosen 48 KB bank runs with
// A, X, Y, carry and overflow as they were, and writes into the chosen page zero.
TEST_P(OwnAuxRoutines, XferJumpsWithTheChosenBanks) {
    for (int carry = 0; carry < 2; carry++) {
        for (int overflow = 0; overflow < 2; overflow++) {
            SCOPED_TRACE("carry " + std::to_string(carry) + ", overflow " +
                         std::to_string(overflow));
            auto a = atProgram(GetParam(), {
                                               0xA9, 0x40,        // $0300 LDA #$40
                                               0x8D, 0xED, 0x03,  // STA $03ED
                                               0xA9, 0x03,        // LDA #$03
                                               0x8D, 0xEE, 0x03,  // STA $03EE
                                               0xB8,              // CLV
                                               0xEA, 0xEA, 0xEA,  // $030B BIT $0330 for V
                                               0x18,              // $030E CLC, or SEC
                                               0xA9, 0x11,        // LDA #$11
                                               0xA2, 0x22,        // LDX #$22
                                               0xA0, 0x33,        // LDY #$33
                                               0x4C, 0x14, 0xC3,  // JMP XFER
                                           });
            ASSERT_TRUE(a);
            auto& main = *a->mmu->physicalMainRAM->data;
            auto& aux = *a->mmu->physicalExtRAM[0]->data;
            if (overflow) {
                main[0x30B] = 0x2C;
                main[0x30C] = 0x30;
                main[0x30D] = 0x03;
                main[0x330] = 0x40;  // bit 6: V set
            }
            if (carry) main[0x30E] = 0x38;
            // The same program in both banks but for the mark it leaves in $14.
            const std::vector<uint8_t> target = {
                0x85, 0x10,        // $0340 STA $10
                0x86, 0x11,        // STX $11
                0x84, 0x12,        // STY $12
                0x08,              // PHP
                0x68,              // PLA
                0x85, 0x13,        // STA $13
                0xA9, 0x55,        // $034A LDA #mark
                0x85, 0x14,        // STA $14
                0x4C, 0x4E, 0x03,  // $034E JMP $034E
            };
            std::copy(target.begin(), target.end(), main.begin() + 0x340);
            std::copy(target.begin(), target.end(), aux.begin() + 0x340);
            aux[0x34B] = 0xAA;
            run(*a, 100'000);
            ASSERT_EQ(a->cpu->reg.getPC(), 0x034E);
            const auto& zp = overflow ? aux : main;
            EXPECT_EQ(zp[0x10], 0x11);
            EXPECT_EQ(zp[0x11], 0x22);
            EXPECT_EQ(zp[0x12], 0x33);
            EXPECT_EQ(zp[0x13] & 0x01, carry);
            EXPECT_EQ((zp[0x13] >> 6) & 0x01, overflow);
            EXPECT_EQ(zp[0x14], carry ? 0xAA : 0x55);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Models, OwnAuxRoutines, testing::Values("2e", "2enh"),
                         [](const testing::TestParamInfo<const char*>& i) {
                             return std::string(i.param);
                         });

}  // namespace
