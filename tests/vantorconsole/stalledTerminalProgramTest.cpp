// The built vantorconsole with a standard output that nobody reads: the machine keeps taking
// the keys typed, newlines included, instead of freezing once the output pipe is full.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "consoleTestUtil.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;

const std::string programPath = std::string(VANTOR_BINARY_DIR) + "/vantorconsole";

// Takes every key and shows it on the top rows, so that each key changes the screen:
//   D000 AD 00 C0  LDA $C000
//   D003 10 FB     BPL $D000
//   D005 8D 10 C0  STA $C010
//   D008 E8        INX
//   D009 9D 00 04  STA $0400,X
//   D00C 4C 00 D0  JMP $D000
const std::vector<uint8_t> keyLoop = {0xAD, 0x00, 0xC0, 0x10, 0xFB, 0x8D, 0x10, 0xC0,
                                      0xE8, 0x9D, 0x00, 0x04, 0x4C, 0x00, 0xD0};

TEST(ConsoleStalledTerminal, KeysAreTakenWhileTheOutputIsNotRead) {
    const std::string rom =
        consoleTest::writeScratchFile("keys.rom", consoleTest::makeRom(12288, 0xD000, keyLoop));
    const std::string charRom =
        consoleTest::writeScratchFile("chars.rom", std::vector<uint8_t>(2048, 0));
    int in[2], out[2];
    ASSERT_EQ(pipe2(in, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
    // The smallest pipes, so that a few frames fill the output.
    fcntl(out[0], F_SETPIPE_SZ, 4096);
    fcntl(in[1], F_SETPIPE_SZ, 4096);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::vector<std::string> args = {programPath, "-rom",       rom,  "-charRom",
                                     charRom,     "-disk2Slot", "-1", "-languageCardSlot",
                                     "-1",        "-mhz",       "0"};
    std::vector<char*> argv;
    for (std::string& s : args) argv.push_back(s.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, programPath.c_str(), &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);

    // 16 KB of lines, four times what the pipes and the key queue hold together. A machine
    // that stops when its output blocks leaves most of them unsent.
    std::string lines;
    for (int i = 0; i < 1024; i++) lines += "ABCDEFGHIJKLMNO\n";
    size_t sent = 0;
    auto deadline = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < deadline) {
        if (sent < lines.size()) {
            pollfd room{in[1], POLLOUT, 0};
            if (poll(&room, 1, 100) > 0) {
                ssize_t n =
                    write(in[1], lines.data() + sent, std::min<size_t>(512, lines.size() - sent));
                if (n > 0) sent += size_t(n);
            }
            continue;
        }
        int left = -1;
        ioctl(in[1], FIONREAD, &left);
        if (left == 0) break;
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(sent, lines.size());
    int left = -1;
    ioctl(in[1], FIONREAD, &left);
    EXPECT_EQ(left, 0) << "the program stopped taking keys";
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    close(in[1]);
    close(out[0]);
    unlink(rom.c_str());
    unlink(charRom.c_str());
}

}  // namespace
