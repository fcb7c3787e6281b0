// The debugger's commands on a small cc65-built program: breakpoints, stepping, memory and
// symbols, and the bad input that changes nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

#include "common/errors.h"
#include "debugger/debugger.h"
#include "debugger/fileBytes.h"
#include "system/mainApple.h"
#include "tests/debugger/debuggerTestUtil.h"

namespace {

class DebuggerProgram : public ::testing::Test {
  protected:
    void SetUp() override {
        REQUIRE_CC65();
        ASSERT_TRUE(dbgtest::buildProgram(dir));
        a = MainApple({"-model", "2enh", "-mhz", "0"});
        a->mmu->remap();
        a->cpu->Reset();
        d = std::make_unique<debugger>(*a);
        d->symbols.load(dir.file("prog.lbl"));
        d->symbols.load(dir.file("prog.dbg"));
        // The firmware up to its prompt, then the program in place.
        d->runUntilCycle(500000);
        std::vector<uint8_t> bytes;
        ASSERT_EQ(readFileBytes(dir.file("prog.bin"), 4096, bytes), "");
        for (size_t i = 0; i < bytes.size(); i++) a->mmu->Poke(uint16_t(0x6000 + i), bytes[i]);
        a->cpu->reg.setPC(0x6000);
        d->hold();
    }
    // The answer of a command, which must end with "ok".
    std::string ok(const std::string& command) {
        std::string answer = d->execute(command);
        EXPECT_TRUE(answer.size() >= 3 && answer.compare(answer.size() - 3, 3, "ok\n") == 0)
            << command << " -> " << answer;
        return answer;
    }
    void runAWhile() {
        d->resume();
        d->runUntilCycle(a->cpu->GetCycles() + 100000);
    }

    testutil::tempFolder dir;
    std::unique_ptr<Apple2> a;
    std::unique_ptr<debugger> d;
};

struct commandCase {
    const char* setup;    // commands run first, ';' between them, then the machine runs
    const char* command;  // the command looked at
    const char* wanted;   // a part of its answer
};

class DebuggerCommands : public DebuggerProgram,
                         public ::testing::WithParamInterface<commandCase> {};

TEST_P(DebuggerCommands, Answer) {
    const commandCase& c = GetParam();
    std::string setup = c.setup;
    bool runs = false;
    size_t start = 0;
    while (start < setup.size()) {
        size_t end = setup.find(';', start);
        if (end == std::string::npos) end = setup.size();
        std::string one = setup.substr(start, end - start);
        if (one == "run") {
            runAWhile();
            runs = true;
        } else {
            ok(one);
        }
        start = end + 1;
    }
    (void)runs;
    std::string answer = ok(c.command);
    EXPECT_NE(answer.find(c.wanted), std::string::npos) << c.command << " -> " << answer;
}

INSTANTIATE_TEST_SUITE_P(
    Table, DebuggerCommands,
    ::testing::Values(
        commandCase{"", "regs", "PC: 0x6000"},
        commandCase{"", "dis start 2", "$6000 A2 00    start:    LDX #$00  ; prog.s:1"},
        commandCase{"", "dis loop+3 2", "BNE $6002 loop"},
        commandCase{"break sub", "list", "1 on  at $6010 sub, hits 0"},
        commandCase{"break sub;run", "regs", "PC: 0x6010"},
        commandCase{"break sub;run", "list", "hits 1"},
        commandCase{"break loop if X == 3;run", "regs", "X: 0x03"},
        commandCase{"break loop if [$24] == 3 && A != 1;run", "regs", "X: 0x03"},
        commandCase{"break-write $24 == 2;run", "regs", "X: 0x02"},
        commandCase{"break-write 0300;run", "regs", "PC: 0x600f"},
        commandCase{"break-op RTS;run", "regs", "PC: 0x6012"},
        commandCase{"break-op 8D;run", "regs", "PC: 0x600c"},
        commandCase{"step 3", "regs", "PC: 0x6005"},
        commandCase{"run-to sub;run", "regs", "PC: 0x6010"},
        commandCase{"break $6009;run;next;run", "regs", "A: 0x42(B), X: 0x05"},
        commandCase{"break sub;run;finish;run", "regs", "PC: 0x600c"},
        commandCase{"set A 7F;set PC loop", "regs", "A: 0x7f("},
        commandCase{"set PC loop", "regs", "PC: 0x6002"},
        commandCase{"poke main:$0300 12 34", "mem main:300 2", "main:$0300: 12 34"},
        commandCase{"poke aux:$0400 C1", "mem aux:400 1", "aux:$0400: C1"},
        commandCase{"poke lc2:$D000 99;poke lc1:$D000 88", "mem lc2:D000 1", "lc2:$D000: 99"},
        commandCase{"step 3", "history 3", "$6002 E8       loop:     INX"},
        commandCase{"", "stack", "S=$"}, commandCase{"", "switches", "80STORE off"},
        commandCase{"", "help", "break-write ADDR[-ADDR] [== VALUE]"},
        commandCase{"break-switch SPEAKER;disable 1", "list", "1 off soft switch SPEAKER"}));

// Bad input: an error line, and nothing changed.
class DebuggerRefusals : public DebuggerProgram,
                         public ::testing::WithParamInterface<const char*> {};

TEST_P(DebuggerRefusals, ChangeNothing) {
    const std::string before = d->registersLine() + ok("list") + ok("mem main:300 4");
    std::string answer = d->execute(GetParam());
    EXPECT_EQ(answer.rfind("error: ", 0), 0u) << GetParam() << " -> " << answer;
    EXPECT_EQ(answer.find('\n'), answer.size() - 1) << answer;
    EXPECT_EQ(d->registersLine() + ok("list") + ok("mem main:300 4"), before) << GetParam();
}

INSTANTIATE_TEST_SUITE_P(Table, DebuggerRefusals,
                         ::testing::Values("frobnicate", "break", "break nowhere", "break 10000",
                                           "break loop if X ==", "break loop if Q == 1",
                                           "break-write 24 == 100", "break-read 30-20",
                                           "break-switch NOSUCH", "break-op XYZ", "delete 9",
                                           "step 0", "set Q 1", "set A 100", "mem bank9:300",
                                           "mem rw999:300", "poke main:300 12 XX",
                                           "poke main:BFFF 1 2", "poke $C000 1", "dis start 0",
                                           "trace /no/such/dir/x"));

// Reading the I/O page and $CFFF through the debugger touches no soft switch.
TEST_F(DebuggerProgram, ReadingTheIoPageChangesNothing) {
    ASSERT_FALSE(a->io->isSoftSwitchActive(ioFlagSecondPage));
    const bool c8 = a->mmu->intC8ROMActive;
    const int slot = a->mmu->activeSlot;
    ok("mem C000 256");
    ok("mem CF00 256");
    ok("mem C054 1");
    EXPECT_FALSE(a->io->isSoftSwitchActive(ioFlagSecondPage));
    EXPECT_TRUE(a->io->isSoftSwitchActive(ioFlagText));
    EXPECT_EQ(a->mmu->intC8ROMActive, c8);
    EXPECT_EQ(a->mmu->activeSlot, slot);
}

// A memory breakpoint takes its pages out of the direct map, and only them.
TEST_F(DebuggerProgram, WatchedPagesLeaveTheDirectMap) {
    ASSERT_NE(a->mmu->writePage[0x03], nullptr);
    ok("break-write 0300-03FF");
    EXPECT_EQ(a->mmu->writePage[0x03], nullptr);
    EXPECT_NE(a->mmu->readPage[0x03], nullptr);
    EXPECT_NE(a->mmu->writePage[0x02], nullptr);
    EXPECT_NE(a->mmu->writePage[0x04], nullptr);
    ok("delete all");
    EXPECT_NE(a->mmu->writePage[0x03], nullptr);
}

// The keyboard poll is read without a call while no key waits: a switch breakpoint on it
// still stops.
TEST_F(DebuggerProgram, SwitchBreakpointSeesTheKeyboardPoll) {
    ok("poke main:6200 AD 00 C0 10 FB");  // LDA $C000, BPL back
    ok("set PC 6200");
    ok("break-switch C000");
    runAWhile();
    EXPECT_TRUE(d->isStopped());
    EXPECT_EQ(d->lastStop(), "stopped at $6203: breakpoint 1, read of $C000 KEYBOARD");
}

// The history holds the last thousand instructions and more, oldest first.
TEST_F(DebuggerProgram, HistoryHoldsAThousandInstructions) {
    runAWhile();
    std::string lines = ok("history 1000");
    EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 1001) << lines.substr(0, 200);
    ok("stop");
    ok("set PC start");
    ok("step 3");
    lines = ok("history 3");
    EXPECT_EQ(lines.substr(0, 6), "$6000 ") << lines;
    EXPECT_NE(lines.find("\n$6002 "), std::string::npos) << lines;
    EXPECT_NE(lines.find("\n$6003 "), std::string::npos) << lines;
}

// A loop with a JSR to a routine that steps across its page's end: NOPs at $60FB-$60FE (the
// last two bytes of the page fetched apart), LDA #1 across $60FF/$6100, RTS.
void loadPageCrossingLoop(Apple2& a) {
    const std::vector<uint8_t> loop = {0xA2, 0x00,         // $6200 LDX #0
                                       0xE8,               // $6202 INX
                                       0x20, 0xFB, 0x60,   // $6203 JSR $60FB
                                       0xE0, 0x03,         // $6206 CPX #3
                                       0xD0, 0xF8,         // $6208 BNE $6202
                                       0x4C, 0x00, 0x62};  // $620A JMP $6200
    const std::vector<uint8_t> sub = {0xEA, 0xEA, 0xEA, 0xEA, 0xA9, 0x01, 0x60};
    for (size_t i = 0; i < loop.size(); i++) a.mmu->Poke(uint16_t(0x6200 + i), loop[i]);
    for (size_t i = 0; i < sub.size(); i++) a.mmu->Poke(uint16_t(0x60FB + i), sub[i]);
}

// The history of instructions run in batches, kept at the changes of flow, is the one of
// the same instructions run one by one.
TEST_F(DebuggerProgram, HistoryOfBatchesIsThatOfSteps) {
    loadPageCrossingLoop(*a);
    ok("set PC 6200");
    ok("step 3000");
    const std::string stepped = ok("history 1000");
    ok("set PC 6200");
    ok("continue");
    EXPECT_EQ(d->runInstructions(3000), 3000);
    EXPECT_EQ(ok("history 1000"), stepped);
    EXPECT_EQ(std::count(stepped.begin(), stepped.end(), '\n'), 1001);
    EXPECT_NE(stepped.find("$60FF A9 01 "), std::string::npos) << stepped.substr(0, 400);
    EXPECT_NE(stepped.find("$6101 60 "), std::string::npos);
}

// A breakpoint in a page of straight code stops before its instruction, each time it is
// reached.
TEST_F(DebuggerProgram, BreakpointReachedByStraightCode) {
    loadPageCrossingLoop(*a);
    ok("set PC 6200");
    ok("break 60FE");
    runAWhile();
    EXPECT_EQ(d->lastStop(), "stopped at $60FE sub+238: breakpoint 1");
    EXPECT_NE(ok("regs").find("X: 0x01"), std::string::npos);
    const std::string last = ok("history 4");
    EXPECT_EQ(last.substr(0, 6), "$6203 ") << last;
    EXPECT_NE(last.find("\n$60FD "), std::string::npos) << last;
    runAWhile();
    EXPECT_EQ(d->lastStop(), "stopped at $60FE sub+238: breakpoint 1");
    EXPECT_NE(ok("regs").find("X: 0x02"), std::string::npos);
    EXPECT_NE(ok("list").find("hits 2"), std::string::npos);
}

// The trace keeps the CPU trace's line: the instruction, the registers after it, its bytes.
TEST_F(DebuggerProgram, TraceWritesTheCpuTraceLines) {
    const std::string file = dir.file("trace.txt");
    ok("trace " + file);
    ok("step 2");
    ok("trace off");
    std::vector<uint8_t> bytes;
    ASSERT_EQ(readFileBytes(file, 4096, bytes), "");
    std::string text(bytes.begin(), bytes.end());
    const std::string first = text.substr(0, text.find('\n'));
    EXPECT_EQ(first.rfind("0x6000 LDX #$00     : A: 0x", 0), 0u) << first;
    EXPECT_NE(first.find(", X: 0x00, Y: 0x"), std::string::npos) << first;
    EXPECT_NE(first.find(", PC: 0x6002, P: 0x"), std::string::npos) << first;
    EXPECT_EQ(first.substr(first.size() - 8), ", [a200]") << first;
    EXPECT_NE(text.find("\n0x6002 INX          : "), std::string::npos) << text;
    EXPECT_NE(text.find("X: 0x01, Y: "), std::string::npos) << text;
}

}  // namespace

TEST(DebuggerSymbols, UnreadableFileNamesTheFileAndLine) {
    symbolTable t;
    try {
        t.loadText("bad.lbl", "al 006000 .start\nal zz .x\n");
        FAIL() << "accepted";
    } catch (const startupError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Cannot read the symbols bad.lbl line 2: bad address \"zz\"");
    }
    EXPECT_THROW(t.load("/no/such/file.lbl"), startupError);
    t.loadText("ok.lbl", "al 006000 .start\nal 006010 .sub\n");
    EXPECT_EQ(t.describe(0x6003), "start+3");
    EXPECT_EQ(t.describe(0x6010), "sub");
    EXPECT_EQ(t.find("sub").value_or(0), 0x6010);
}
