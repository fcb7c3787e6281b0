// The batch interpreter against the opcode tables: every defined opcode of the models (the
// NMOS part with its undocumented opcodes too, and each with the chip's timing), from random
// registers and memory, gives the same registers, memory and cycle count through the interpreter
// (direct pages) as through the table's action (no direct page, every access through the virtual
// operations).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>

#include "core6502/cmos65c02.h"
#include "core6502/nmos6502.h"
#include "flatMemory.h"

namespace {

struct model {
    const char* name;
    State (*make)(Memory*);
};

template <State (*Make)(Memory*)>
State withExactCycles(Memory* m) {
    State s = Make(m);
    enableExactCycles(s);
    return s;
}

class InterpreterAgainstTable : public testing::TestWithParam<model> {};

std::string describe(const State& s) {
    return s.reg.String() + ", cycles " + std::to_string(s.GetCycles());
}

TEST_P(InterpreterAgainstTable, EveryOpcodeFromRandomStates) {
    const model& mdl = GetParam();
    std::mt19937 random(1234);
    std::vector<uint8_t> image(65536);
    for (uint8_t& b : image) b = uint8_t(random());
    flatMemory direct, slow(false);
    State probe = mdl.make(&direct);
    for (int code = 0; code < 256; code++) {
        if ((*probe.opcodes)[size_t(code)].cycles == 0) continue;
        for (int round = 0; round < 8; round++) {
            // New pointers in page zero, a new stack, operands and BRK vector.
            for (int i = 0; i < 0x200; i++) image[size_t(i)] = uint8_t(random());
            const uint16_t pc = uint16_t(random());
            image[pc] = uint8_t(code);
            image[uint16_t(pc + 1)] = uint8_t(random());
            image[uint16_t(pc + 2)] = uint8_t(random());
            image[0xFFFE] = uint8_t(random());
            direct.ram = image;
            direct.mapAll();
            slow.ram = image;
            State a = mdl.make(&direct);
            State b = mdl.make(&slow);
            for (State* s : {&a, &b}) {
                s->reg.setPC(pc);
                s->reg.setA(image[0]);
                s->reg.setX(image[1]);
                s->reg.setY(image[2]);
                s->reg.setSP(image[3]);
                s->reg.setP(image[4]);
                s->cycles = 1000;
            }
            ASSERT_TRUE(a.interpreted());
            a.ExecuteInstructions(1);
            b.ExecuteInstruction();
            char where[64];
            std::snprintf(where, sizeof where, "opcode $%02X at $%04X, round %d", code, pc, round);
            ASSERT_EQ(describe(a), describe(b)) << where;
            ASSERT_TRUE(direct.ram == slow.ram) << where;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Models, InterpreterAgainstTable,
    testing::Values(model{"NMOS", &NewNMOS6502}, model{"Console", &NewNMOS6502Console},
                    model{"Undocumented", &NewNMOS6502Undocumented}, model{"CMOS", &NewCMOS65c02},
                    model{"NMOSExactCycles", &withExactCycles<NewNMOS6502>},
                    model{"UndocumentedExactCycles", &withExactCycles<NewNMOS6502Undocumented>},
                    model{"CMOSExactCycles", &withExactCycles<NewCMOS65c02>}),
    [](const testing::TestParamInfo<model>& i) { return std::string(i.param.name); });

// An instruction that needs the virtual operations leaves the batch to the table's action
// and the batch goes on after it; instructions across two direct pages stay in the batch.
TEST(Interpreter, SlowAccessesAndPageCrossingsInABatch) {
    flatMemory m;
    m.unmap(0xC0);
    m.logging = true;
    // $02FE: LDA $C000 (across $02/$03) ; STA $C010 ; INX ; JMP $02FE
    m.load(0x02FE, {0xAD, 0x00, 0xC0, 0x8D, 0x10, 0xC0, 0xE8, 0x4C, 0xFE, 0x02});
    m.ram[0xC000] = 0x41;
    State s = NewNMOS6502(&m);
    s.reg.setPC(0x02FE);
    s.ExecuteInstructions(8);
    EXPECT_EQ(s.reg.getX(), 2);
    EXPECT_EQ(s.reg.getA(), 0x41);
    EXPECT_EQ(s.reg.getPC(), 0x02FE);
    EXPECT_EQ(s.GetCycles(), 2u * (4 + 4 + 2 + 3));
    EXPECT_EQ(m.count('r', 0xC000), 2);
    EXPECT_EQ(m.count('w', 0xC010), 2);
}

struct busCase {
    const char* name;
    State (*make)(Memory*);
    std::vector<memoryAccess> bus;  // of the I/O pages, with the cycle of each access
};

class ChipsBus : public testing::TestWithParam<busCase> {};

// With the chip's timing a soft switch sees each access at its cycle, the NMOS part's reads
// of an indexed address before its page is fixed and its write of the unmodified byte, and
// the 65C02's second read of a read-modify-write: in the batch as through the table.
TEST_P(ChipsBus, ReachesTheIOPagesAtItsCycles) {
    for (bool batch : {true, false}) {
        flatMemory m;
        m.unmap(0xC0);
        m.unmap(0xC1);
        // LDA $C030 ; STA $C0F0,X ; LDA $C0F0,X ; INC $C030 ; LDA ($80),Y
        m.load(0x0300, {0xAD, 0x30, 0xC0, 0x9D, 0xF0, 0xC0, 0xBD, 0xF0, 0xC0, 0xEE, 0x30, 0xC0,
                        0xB1, 0x80});
        m.load(0x0080, {0xF8, 0xC0});
        State s = GetParam().make(&m);
        if (!batch) s.fastModel = cpuModelNone;  // every instruction through the table
        s.reg.setPC(0x0300);
        s.reg.setX(0x20);
        s.reg.setY(0x10);
        m.clock = &s.cycles;
        m.logging = true;
        s.ExecuteInstructions(5);
        EXPECT_EQ(s.reg.getPC(), 0x030E);
        EXPECT_EQ(s.GetCycles(), 26u);
        ASSERT_EQ(m.log.size(), GetParam().bus.size()) << (batch ? "batch" : "table");
        for (size_t i = 0; i < m.log.size(); i++) {
            const memoryAccess& got = m.log[i];
            const memoryAccess& want = GetParam().bus[i];
            EXPECT_EQ(got.kind, want.kind) << i;
            EXPECT_EQ(got.address, want.address) << i;
            EXPECT_EQ(got.cycle, want.cycle) << i;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Models, ChipsBus,
                         testing::Values(busCase{"NMOS",
                                                 &withExactCycles<NewNMOS6502>,
                                                 {{'r', 0xC030, 0, 3},
                                                  {'r', 0xC010, 0, 7},
                                                  {'w', 0xC110, 0, 8},
                                                  {'r', 0xC010, 0, 12},
                                                  {'r', 0xC110, 0, 13},
                                                  {'r', 0xC030, 0, 17},
                                                  {'w', 0xC030, 0, 18},
                                                  {'w', 0xC030, 1, 19},
                                                  {'r', 0xC008, 0, 24},
                                                  {'r', 0xC108, 0, 25}}},
                                         busCase{"CMOS",
                                                 &withExactCycles<NewCMOS65c02>,
                                                 {{'r', 0xC030, 0, 3},
                                                  {'w', 0xC110, 0, 8},
                                                  {'r', 0xC110, 0, 13},
                                                  {'r', 0xC030, 0, 17},
                                                  {'r', 0xC030, 0, 18},
                                                  {'w', 0xC030, 1, 19},
                                                  {'r', 0xC108, 0, 25}}}),
                         [](const testing::TestParamInfo<busCase>& i) {
                             return std::string(i.param.name);
                         });

}  // namespace
