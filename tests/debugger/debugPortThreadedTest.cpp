// The debugger's TCP port on a machine that runs on its own thread, as in the window
// program: the commands are applied on the emulation thread, a breakpoint sends its notice.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "debugger/debugSession.h"
#include "debugger/fileBytes.h"
#include "system/mainApple.h"
#include "tests/debugger/debuggerTestUtil.h"

namespace {

class client {
  public:
    explicit client(int port) {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(uint16_t(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~client() { ::close(fd); }
    void send(const std::string& line) {
        std::string t = line + "\n";
        ASSERT_EQ(::send(fd, t.data(), t.size(), MSG_NOSIGNAL), ssize_t(t.size()));
    }
    // The next line, "" after 10 seconds without one.
    std::string line() {
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (pending.find('\n') == std::string::npos) {
            if (std::chrono::steady_clock::now() > until) return "";
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            char block[1024];
            ssize_t n = ::recv(fd, block, sizeof block, 0);
            if (n <= 0) return "";
            pending.append(block, size_t(n));
        }
        size_t end = pending.find('\n');
        std::string l = pending.substr(0, end);
        pending.erase(0, end + 1);
        return l;
    }
    // The lines of one answer, up to "ok" or "error: ...", joined.
    std::string answer(const std::string& command) {
        send(command);
        std::string all;
        for (;;) {
            std::string l = line();
            all += l + "\n";
            if (l == "ok" || l.rfind("error: ", 0) == 0 || l.empty()) return all;
        }
    }
    int fd = -1;
    bool connected = false;
    std::string pending;
};

TEST(DebugPortThreaded, CommandsAndStopNotices) {
    REQUIRE_CC65();
    testutil::tempFolder dir;
    ASSERT_TRUE(dbgtest::buildProgram(dir));
    auto a = MainApple({"-model", "2enh"});
    std::vector<uint8_t> bytes;
    ASSERT_EQ(readFileBytes(dir.file("prog.bin"), 4096, bytes), "");
    auto session = openDebugSession(*a, {dir.file("prog.lbl")}, 0, true);
    ASSERT_TRUE(session);
    // Port 0 took a free port.
    session->server = std::make_unique<debugServer>(
        0, [&](const std::string& l) { return applyOnMachine(*a, *session->dbg, l); });
    notifyStops(*session->dbg, *session->server);
    std::thread machine([&] { a->Run(); });

    client c(session->server->port());
    ASSERT_TRUE(c.connected);
    // A second client is turned away while the first is connected.
    {
        client other(session->server->port());
        EXPECT_EQ(other.line(), "error: another client is connected");
    }
    EXPECT_NE(c.answer("stop").find("stopped at $"), std::string::npos);
    std::string poke = "poke main:6000";
    for (uint8_t b : bytes) {
        poke += ' ';
        poke += "0123456789ABCDEF"[b >> 4];
        poke += "0123456789ABCDEF"[b & 15];
    }
    EXPECT_EQ(c.answer(poke), "ok\n");
    EXPECT_EQ(c.answer("set PC start").substr(0, 3), "A: ");
    EXPECT_EQ(c.answer("break sub"), "breakpoint 1: at $6010 sub\nok\n");
    EXPECT_EQ(c.answer("frob"), "error: unknown command \"frob\" (help lists them)\n");
    EXPECT_EQ(c.answer(std::string(5000, 'x')), "error: a line longer than 4096 bytes\n");
    EXPECT_EQ(c.answer("mem main:6000 1").substr(0, 16), "main:$6000: A2  ");
    // The notice may come before the answer's "ok" or after it.
    std::string resumed = c.answer("continue");
    if (resumed.find("stopped at") == std::string::npos) resumed += c.line() + "\n";
    EXPECT_NE(resumed.find("stopped at $6010 sub: breakpoint 1\n"), std::string::npos) << resumed;
    EXPECT_NE(resumed.find("ok\n"), std::string::npos) << resumed;
    EXPECT_NE(c.answer("regs").find("X: 0x05"), std::string::npos);

    a->SendCommand(cmdStop);
    // Held at the breakpoint the run loop still takes its commands.
    machine.join();
}

}  // namespace
