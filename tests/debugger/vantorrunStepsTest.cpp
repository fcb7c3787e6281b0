// The debugger's steps of vantorrun on the cc65-built program, through the built program.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>

#include "tests/debugger/debuggerTestUtil.h"

namespace {

struct runResult {
    int status = -1;
    std::string out, err;
};

std::string text(const std::string& name) {
    auto b = testutil::readFile(name);
    return std::string(b.begin(), b.end());
}

runResult vantorrun(const testutil::tempFolder& dir, const std::string& args) {
    std::string command = "cd '" + dir.path.string() +
                          "' && timeout 60 '" VANTOR_BINARY_DIR "/vantorrun/vantorrun' " + args +
                          " > run.out 2> run.err";
    int s = std::system(command.c_str());
    runResult r;
    r.status = WIFEXITED(s) ? WEXITSTATUS(s) : -1;
    r.out = text(dir.file("run.out"));
    r.err = text(dir.file("run.err"));
    return r;
}

TEST(VantorrunDebugSteps, ScriptOfTheProgram) {
    REQUIRE_CC65();
    testutil::tempFolder dir;
    ASSERT_TRUE(dbgtest::buildProgram(dir));
    std::string script =
        "wait 0.5\n"
        "load prog.bin 6000\n"
        "call start\n"
        "expect-reg A 42\n"
        "expect-mem 0300 42\n"
        "jump start\n"
        "break sub\n"
        "wait 1\n"
        "expect-reg PC 6010\n"
        "debug finish\n"
        "expect-reg PC 600C\n"
        "debug delete 1\n"
        "jump start\n"
        "run-to done\n"
        "expect-reg X 5\n"
        "debug mem main:24 1\n"
        "paddle 0 200\n"
        "button 1 on\n"
        "screenshot shot.png\n"
        "expect-screenshot shot.png\n";
    dir.write("s.run", std::vector<uint8_t>(script.begin(), script.end()));
    runResult r = vantorrun(dir, "-model 2enh -symbols prog.lbl -symbols prog.dbg -script s.run");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("stopped at $6010 sub: breakpoint 1\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("main:$0024: 05"), std::string::npos) << r.out;
}

struct failCase {
    const char* steps;
    const char* wanted;  // in the error line
};

class VantorrunDebugFailures : public ::testing::TestWithParam<failCase> {};

TEST_P(VantorrunDebugFailures, FailWithTheirCause) {
    REQUIRE_CC65();
    testutil::tempFolder dir;
    ASSERT_TRUE(dbgtest::buildProgram(dir));
    std::string script = std::string("wait 0.2\nload prog.bin 6000\n") + GetParam().steps;
    dir.write("s.run", std::vector<uint8_t>(script.begin(), script.end()));
    runResult r = vantorrun(dir, "-symbols prog.lbl -script s.run");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(GetParam().wanted), std::string::npos) << r.err;
}

INSTANTIATE_TEST_SUITE_P(
    Table, VantorrunDebugFailures,
    ::testing::Values(failCase{"expect-reg A 99\n", "A is $"},
                      failCase{"run-to 0000 0.1\n", "$0000 not reached after 0.1 seconds"},
                      failCase{"wait-mem 0300 77 0.1\n", "the byte at $0300 is"},
                      failCase{"debug frob\n", "the debugger answered error: unknown command"},
                      failCase{"break nolabel\n", "no label \"nolabel\" in the symbols"},
                      failCase{"load missing.bin 6000\n", "cannot read missing.bin"},
                      failCase{"load prog.bin FFF0\n", "go past $FFFF"},
                      failCase{"wait 0.1\njump 6000\nexpect-screenshot prog.bin\n",
                               "cannot read the PNG prog.bin"},
                      failCase{"screenshot a.png\ndebug poke main:0400 01 02 03\n"
                               "expect-screenshot a.png\n",
                               " pixels differ from a.png, the difference in a.png.diff.png"},
                      failCase{"break sub\ncall start\n", "stopped at $6010 sub: breakpoint 1"}));

TEST(VantorrunDebugSteps, UnreadableSymbolsStopAtStartUp) {
    testutil::tempFolder dir;
    dir.write("bad.lbl", {'a', 'l', ' ', 'z', 'z', '\n'});
    runResult r = vantorrun(dir, "-symbols bad.lbl -step 'wait 0.1'");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Cannot read the symbols bad.lbl line 1"), std::string::npos) << r.err;
}

}  // namespace
