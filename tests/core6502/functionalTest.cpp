// The public 6502 and 65C02 functional test suites: each image fills the 64 KB address
// space and loops on a JMP * at the failing check, or at its success address. Each runs one
// instruction at a time and in batches through the interpreter.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core6502/cmos65c02.h"
#include "core6502/nmos6502.h"
#include "flatMemory.h"

namespace {

struct suite {
    const char* file;
    bool cmos;
    uint16_t success;
    bool batched;
};

class FunctionalSuite : public testing::TestWithParam<suite> {};

TEST_P(FunctionalSuite, ReachesTheSuccessLoop) {
    const suite& t = GetParam();
    const std::string path = std::string(VANTOR_SOURCE_DIR "/../shared/testdata/cpu/") + t.file;
    std::ifstream in(path, std::ios::binary);
    if (!in) GTEST_SKIP() << "test image " << path << " not found";
    std::vector<uint8_t> image((std::istreambuf_iterator<char>(in)), {});
    if (image.size() != 65536)
        FAIL() << path << " is " << image.size() << " bytes, not 65536: a damaged copy";

    flatMemory m;
    m.ram = image;
    m.mapAll();
    State s = t.cmos ? NewCMOS65c02(&m) : NewNMOS6502(&m);
    s.reg.setPC(0x0400);
    // Both suites finish in well under 100 million instructions.
    uint16_t last = s.reg.getPC();
    long executed = 0;
    if (t.batched) {
        // The suites end in a jump to itself, which is still there when a batch ends; one
        // more instruction then leaves PC where it was. (Batches without a stop: the
        // interpreter is compiled again for every other stop type.)
        while (executed < 100000000) {
            s.ExecuteInstructions(4096);
            last = s.reg.getPC();
            s.ExecuteInstructions(1);
            executed += 4097;
            if (s.reg.getPC() == last) break;
        }
    } else {
        for (; executed < 100000000; executed++) {
            s.ExecuteInstruction();
            const uint16_t pc = s.reg.getPC();
            if (pc == last) break;
            last = pc;
        }
    }
    char where[8];
    std::snprintf(where, sizeof where, "$%04X", last);
    EXPECT_EQ(last, t.success) << t.file << " stopped at " << where << " after " << executed
                               << " instructions";
}

INSTANTIATE_TEST_SUITE_P(Images, FunctionalSuite,
                         testing::Values(suite{"6502_functional_test.bin", false, 0x3469, false},
                                         suite{"65C02_extended_opcodes_test.bin", true, 0x24F1, false},
                                         suite{"6502_functional_test.bin", false, 0x3469, true},
                                         suite{"65C02_extended_opcodes_test.bin", true, 0x24F1, true}),
                         [](const testing::TestParamInfo<suite>& i) {
                             return std::string(i.param.cmos ? "CMOS65c02" : "NMOS6502") +
                                    (i.param.batched ? "Batched" : "");
                         });

}  // namespace
