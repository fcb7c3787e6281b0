// Running instructions in batches, PC kept in a register between them, does exactly what
// running them one by one does.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/errors.h"
#include "core6502/cmos65c02.h"
#include "core6502/nmos6502.h"
#include "flatMemory.h"

namespace {

// Two banks of page $20 exchanged by any write to $C000 or $C002 or read of $C001, as a
// soft switch would; page $C0 goes through the virtual operations, but for $C002, a quiet
// write that the batch calls without Poke (as the IIe's INTCXROM switch).
class bankedMemory : public flatMemory {
  public:
    bankedMemory() : other(256) {
        unmap(0xC0);
        bank = ram.data() + 0x2000;
        quiet[0x02] = {[](void* ctx, int, uint8_t) { static_cast<bankedMemory*>(ctx)->swap(); },
                       this, 0};
        quietPage = 0xC0;
        quietWrites = quiet.data();
    }
    void Poke(uint16_t a, uint8_t v) override {
        if (a == 0xC000 || a == 0xC002) swap();
        flatMemory::Poke(a, v);
    }
    uint8_t Peek(uint16_t a) override {
        if (a == 0xC001) swap();
        return flatMemory::Peek(a);
    }
    void swap() {
        swapped = !swapped;
        uint8_t* p = swapped ? other.data() : bank;
        readPage[0x20] = p;
        writePage[0x20] = p;
    }
    std::vector<uint8_t> other;
    uint8_t* bank;
    bool swapped = false;
    std::array<quietWrite, 256> quiet{};
};

// A program that takes every kind of path: JSR/RTS, BRK/RTI, taken and untaken branches,
// an instruction across a page boundary, code in a page without direct access, and a
// write that changes the page map under the running code.
void loadMixedProgram(bankedMemory& m) {
    m.ram[0xFFFE] = 0x00;  // BRK vector: $0500
    m.ram[0xFFFF] = 0x05;
    m.load(0x0300, {
                       0xA2, 0x05,        // LDX #5
                       0x20, 0x00, 0x04,  // JSR $0400
                       0xCA,              // DEX
                       0xD0, 0xFA,        // BNE $0302
                       0x00, 0xEA,        // BRK, signature
                       0x4C, 0xFD, 0x06,  // JMP $06FD
                   });
    m.load(0x0400, {0xE6, 0x10, 0x60});  // INC $10 ; RTS
    m.load(0x0500, {0xC8, 0x40});        // INY ; RTI
    m.load(0x06FD, {0xA9, 0x11,          // LDA #$11
                    0x8D, 0x11, 0x00,    // STA $0011, across $06FF/$0700
                    0x4C, 0x00, 0x20});  // JMP $2000
    m.load(0x2000, {0x8D, 0x00, 0xC0});  // STA $C000: the next byte comes from the other bank
    m.other[0x03] = 0x4C;                // JMP $C010
    m.other[0x04] = 0x10;
    m.other[0x05] = 0xC0;
    m.load(0xC010, {0xE8, 0x8D, 0x00, 0xC0, 0x4C, 0x00, 0x03});  // INX ; STA $C000 ; JMP $0300
}

struct snapshot {
    registers reg;
    uint64_t cycles;
    std::vector<uint8_t> ram;
    bool operator==(const snapshot& o) const {
        return std::equal(reg.data, reg.data + 7, o.reg.data) && cycles == o.cycles && ram == o.ram;
    }
};

snapshot take(const State& s, const flatMemory& m) {
    return {s.reg, s.GetCycles(), m.ram};
}

TEST(Batch, SameStateAsSingleStepsAfterEveryBatch) {
    for (bool cmos : {false, true}) {
        SCOPED_TRACE(cmos ? "65C02" : "NMOS");
        bankedMemory one, many;
        loadMixedProgram(one);
        loadMixedProgram(many);
        State a = cmos ? NewCMOS65c02(&one) : NewNMOS6502(&one);
        State b = cmos ? NewCMOS65c02(&many) : NewNMOS6502(&many);
        for (State* s : {&a, &b}) {
            s->reg.setPC(0x0300);
            s->reg.setSP(0xFF);
        }
        // Batch sizes that end anywhere in the program's loop.
        for (int n : {1, 2, 3, 7, 13, 50, 1, 100, 999}) {
            for (int i = 0; i < n; i++) a.ExecuteInstruction();
            b.ExecuteInstructions(n);
            ASSERT_TRUE(take(a, one) == take(b, many)) << "after a batch of " << n;
            EXPECT_EQ(one.other, many.other);
            EXPECT_EQ(one.swapped, many.swapped);
        }
        // Every part of the program ran, many times.
        EXPECT_GT(one.ram[0x10], 50);
        EXPECT_EQ(one.ram[0x11], 0x11);
        EXPECT_GT(a.reg.getY(), 10);
    }
}

// A read through Peek or a write through Poke in the middle of a batch changes the page the
// code runs in: the next instruction comes from the bank now mapped, not from the buffer the
// batch was fetching from.
TEST(Batch, AnAccessThatRemapsTheRunningPageIsSeenByTheNextFetch) {
    struct access {
        const char* name;
        uint8_t opcode, low;
    };
    for (const access& k : {access{"LDA $C001", 0xAD, 0x01}, access{"STA $C000", 0x8D, 0x00},
                            access{"STA $C002 (quiet)", 0x8D, 0x02}}) {
        for (bool cmos : {false, true}) {
            SCOPED_TRACE(std::string(k.name) + (cmos ? " 65C02" : " NMOS"));
            bankedMemory one, many;
            for (bankedMemory* m : {&one, &many}) {
                // Both banks: the swap; then INC $10 in one, INC $11 in the other, and
                // JMP $2000.
                m->load(0x2000, {k.opcode, k.low, 0xC0, 0xE6, 0x10, 0x4C, 0x00, 0x20});
                const std::vector<uint8_t> other = {k.opcode, k.low, 0xC0, 0xE6,
                                                    0x11,     0x4C,  0x00, 0x20};
                std::copy(other.begin(), other.end(), m->other.begin());
            }
            State a = cmos ? NewCMOS65c02(&one) : NewNMOS6502(&one);
            State b = cmos ? NewCMOS65c02(&many) : NewNMOS6502(&many);
            a.reg.setPC(0x2000);
            b.reg.setPC(0x2000);
            for (int i = 0; i < 302; i++) a.ExecuteInstruction();
            b.ExecuteInstructions(302);
            ASSERT_TRUE(take(a, one) == take(b, many));
            // 100 rounds of three instructions, taking turns between the banks, then the swap
            // and the INC of the other bank: the one after a swap comes from the new bank.
            EXPECT_EQ(many.ram[0x10], 50);
            EXPECT_EQ(many.ram[0x11], 51);
        }
    }
}

// Code that rewrites itself in its own page: the batch reads each instruction from memory
// as it is when the instruction starts, the operand of the next one, its opcode, and an
// opcode of another length (NOP and LDA #), as single steps do.
TEST(Batch, CodeThatRewritesItsOwnPageRunsAsInSingleSteps) {
    struct program {
        const char* name;
        std::vector<uint8_t> bytes;  // at $2000
    };
    const program programs[] = {
        // LDA #$99 ; STA $2006 ; LDX #$00 (its operand just written) ; INC $2001 ; JMP $2000
        {"operand", {0xA9, 0x99, 0x8D, 0x06, 0x20, 0xA2, 0x00, 0xEE, 0x01, 0x20, 0x4C, 0x00, 0x20}},
        // LDA $2008 ; EOR #$02 ; STA $2008 ; INX or NOP ; JMP $2000
        {"opcode", {0xAD, 0x08, 0x20, 0x49, 0x02, 0x8D, 0x08, 0x20, 0xE8, 0x4C, 0x00, 0x20}},
        // LDA $2008 ; EOR #$43 ; STA $2008 ; NOP, INX or LDA #$E8 ; JMP $2000
        {"length", {0xAD, 0x08, 0x20, 0x49, 0x43, 0x8D, 0x08, 0x20, 0xEA, 0xE8, 0x4C, 0x00, 0x20}},
    };
    for (const program& p : programs) {
        for (bool cmos : {false, true}) {
            SCOPED_TRACE(std::string(p.name) + (cmos ? " 65C02" : " NMOS"));
            flatMemory one, many;
            one.load(0x2000, p.bytes);
            many.load(0x2000, p.bytes);
            State a = cmos ? NewCMOS65c02(&one) : NewNMOS6502(&one);
            State b = cmos ? NewCMOS65c02(&many) : NewNMOS6502(&many);
            a.reg.setPC(0x2000);
            b.reg.setPC(0x2000);
            for (int n : {1, 2, 3, 5, 8, 13, 100, 1000}) {
                for (int i = 0; i < n; i++) a.ExecuteInstruction();
                b.ExecuteInstructions(n);
                ASSERT_TRUE(take(a, one) == take(b, many)) << "after a batch of " << n;
            }
            EXPECT_NE(a.reg.getX(), 0);
        }
    }
}

// A device whose next event moved in an access (endBatch) ends the batch after that
// instruction, so that the caller asks the devices again; the count is exact.
TEST(Batch, EndBatchReturnsAfterTheInstruction) {
    class endingMemory : public flatMemory {
      public:
        endingMemory() { unmap(0xC0); }
        uint8_t Peek(uint16_t a) override {
            if (a == 0xC080 && cpu) cpu->endBatch();
            return flatMemory::Peek(a);
        }
        void Poke(uint16_t a, uint8_t v) override {
            if (a == 0xC080 && cpu) cpu->endBatch();
            flatMemory::Poke(a, v);
        }
        State* cpu = nullptr;
    };
    for (uint8_t opcode : {uint8_t(0xAD), uint8_t(0x8D), uint8_t(0xEE)}) {  // LDA, STA, INC
        for (bool cmos : {false, true}) {
            SCOPED_TRACE(testing::Message() << "opcode " << int(opcode) << (cmos ? " 65C02" : ""));
            endingMemory m;
            // INX ; the access to $C080 ; INX ; JMP $0204
            m.load(0x0200, {0xE8, opcode, 0x80, 0xC0, 0xE8, 0x4C, 0x04, 0x02});
            State s = cmos ? NewCMOS65c02(&m) : NewNMOS6502(&m);
            m.cpu = &s;
            s.reg.setPC(0x0200);
            EXPECT_EQ(s.ExecuteInstructionsUntil(100, stopAtCycle{UINT64_MAX}), 2);
            EXPECT_EQ(s.reg.getPC(), 0x0204);
            EXPECT_EQ(s.ExecuteInstructionsUntil(100, stopAtCycle{UINT64_MAX}), 100);
        }
    }
}

TEST(Batch, UntilStopsAfterTheInstructionThatMadeItHold) {
    flatMemory m;
    // $0200: INX ; BNE $0200 ; INY ; JMP $0200
    m.load(0x0200, {0xE8, 0xD0, 0xFD, 0xC8, 0x4C, 0x00, 0x02});
    State s = NewNMOS6502(&m);
    s.reg.setPC(0x0200);
    // PC and the cycle count are up to date in State when stop() looks at them.
    int seen = 0;
    const int ran = s.ExecuteInstructionsUntil(10000, [&] {
        seen++;
        EXPECT_EQ(s.GetCycles(), uint64_t(2 * seen));
        return s.reg.getPC() == 0x0203;
    });
    EXPECT_EQ(ran, 512);  // 256 INX and 256 BNE, the last one not taken
    EXPECT_EQ(seen, ran);
    EXPECT_EQ(s.reg.getX(), 0);
    EXPECT_EQ(s.reg.getY(), 0);
    // Never holding: exactly n instructions. (The stop at a cycle count is compiled once for
    // the whole program; every other stop type compiles the interpreter again.)
    EXPECT_EQ(s.ExecuteInstructionsUntil(3, stopAtCycle{UINT64_MAX}), 3);
    EXPECT_EQ(s.reg.getPC(), 0x0201);
    EXPECT_EQ(s.reg.getY(), 1);
    EXPECT_EQ(s.ExecuteInstructionsUntil(0, stopAtCycle{0}), 0);
    EXPECT_EQ(s.reg.getPC(), 0x0201);
}

TEST(Batch, UnknownOpcodeStopsWithPCOnItAndTheCyclesBefore) {
    flatMemory m;
    m.load(0x0300, {0xEA, 0xEA, 0x03});  // NOP ; NOP ; undefined on the NMOS part
    State s = NewNMOS6502(&m);
    s.reg.setPC(0x0300);
    try {
        s.ExecuteInstructions(10);
        ADD_FAILURE() << "no stop";
    } catch (const programStop& e) {
        EXPECT_STREQ(e.what(), "Unknown opcode 0x03\n");
    }
    EXPECT_EQ(s.reg.getPC(), 0x0302);
    EXPECT_EQ(s.GetCycles(), 4u);
}

TEST(Batch, TheTraceSeesEveryInstruction) {
    flatMemory m;
    m.load(0x0300, {0xA9, 0x00, 0xD0, 0x80, 0xE8});  // LDA #$00 ; BNE *-80 ; INX
    State s = NewNMOS6502(&m);
    s.reg.setPC(0x0300);
    s.SetTrace(true);
    testing::internal::CaptureStdout();
    s.ExecuteInstructions(3);
    std::fflush(stdout);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 3) << out;
    EXPECT_NE(out.find("0x0304 INX"), std::string::npos) << out;
    EXPECT_EQ(s.reg.getPC(), 0x0305);
}

// The functional suite's image, a long stretch run both ways.
TEST(Batch, FunctionalSuiteImageSameAsSingleSteps) {
    const std::string path =
        std::string(VANTOR_SOURCE_DIR "/../shared/testdata/cpu/6502_functional_test.bin");
    std::ifstream in(path, std::ios::binary);
    if (!in) GTEST_SKIP() << "test image " << path << " not found";
    std::vector<uint8_t> image((std::istreambuf_iterator<char>(in)), {});
    if (image.size() != 65536)
        FAIL() << path << " is " << image.size() << " bytes, not 65536: a damaged copy";
    flatMemory one, many;
    one.ram = image;
    many.ram = image;
    one.mapAll();
    many.mapAll();
    State a = NewNMOS6502(&one);
    State b = NewNMOS6502(&many);
    a.reg.setPC(0x0400);
    b.reg.setPC(0x0400);
    for (int batch = 0; batch < 20; batch++) {
        for (int i = 0; i < 10007; i++) a.ExecuteInstruction();
        b.ExecuteInstructions(10007);
        ASSERT_TRUE(take(a, one) == take(b, many)) << "batch " << batch;
    }
}

TEST(OpcodeEntries, LengthMustBeThatOfTheMode) {
    opcodeTable t{};
    try {
        addOpcodes(t, "LDA", buildOpLoad(regA), {{amAbsolute, 0xAD, 2, 4}});
        ADD_FAILURE() << "no stop";
    } catch (const programStop& e) {
        EXPECT_STREQ(e.what(), "Assert failed. Bad opcode entry 0xad");
    }
    addOpcodes(t, "LDA", buildOpLoad(regA), {{amAbsolute, 0xAD, 3, 4}});
    EXPECT_EQ(t[0xAD].bytes, 3);
}

}  // namespace
