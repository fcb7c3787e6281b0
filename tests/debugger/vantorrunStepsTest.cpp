// The debugger's steps of vantorrun on the cc65-built program, through the built program.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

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

// A free port of the loopback address, as the system hands one out.
int freePort() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

// A breakpoint set through vantorrun's port while its script runs stops a later run step.
TEST(VantorrunDebugSteps, PortCommandsReachTheScriptsMachine) {
    REQUIRE_CC65();
    testutil::tempFolder dir;
    ASSERT_TRUE(dbgtest::buildProgram(dir));
    const int port = freePort();
    std::string script =
        "load prog.bin 6000\n"
        "wait 2\n"
        "jump start\n"
        "wait 1\n"
        "expect-reg PC 6010\n";
    dir.write("s.run", std::vector<uint8_t>(script.begin(), script.end()));
    runResult r;
    std::thread program([&] {
        r = vantorrun(dir, "-mhz 1 -disk2Slot -1 -symbols prog.lbl -debugPort " +
                               std::to_string(port) + " -script s.run");
    });
    // The machine runs at its own speed: the client has two seconds to set the breakpoint.
    std::string answer;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; attempt++) {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(uint16_t(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::close(fd);
            fd = -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    if (fd >= 0) {
        const std::string command = "break sub\n";
        ::send(fd, command.data(), command.size(), MSG_NOSIGNAL);
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (answer.find("ok\n") == std::string::npos &&
               std::chrono::steady_clock::now() < until) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            char block[256];
            ssize_t n = ::recv(fd, block, sizeof block, 0);
            if (n <= 0) break;
            answer.append(block, size_t(n));
        }
    }
    program.join();
    if (fd >= 0) ::close(fd);
    EXPECT_EQ(answer, "breakpoint 1: at $6010 sub\nok\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Debugger on 127.0.0.1:"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("stopped at $6010 sub: breakpoint 1\n"), std::string::npos) << r.out;
}

TEST(VantorrunDebugSteps, UnreadableSymbolsStopAtStartUp) {
    testutil::tempFolder dir;
    dir.write("bad.lbl", {'a', 'l', ' ', 'z', 'z', '\n'});
    runResult r = vantorrun(dir, "-symbols bad.lbl -step 'wait 0.1'");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Cannot read the symbols bad.lbl line 1"), std::string::npos) << r.err;
}

}  // namespace
