// The console program itself, through pipes: DOS 3.3 boots from its own drive, CATALOG
// lists the master, and a SAVE leaves the image file as it was.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include "tests/floppy/floppyTestUtil.h"

using namespace floppytest;

namespace {

// The console program with its standard input and output on pipes. It runs until killed.
class consoleProcess {
  public:
    explicit consoleProcess(const std::vector<std::string>& args) {
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
        pid = fork();
        if (pid == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            dup2(out[1], 2);
            std::vector<char*> argv;
            std::string program = VANTOR_BINARY_DIR "/vantorconsole";
            argv.push_back(program.data());
            std::vector<std::string> copy = args;
            for (auto& a : copy) argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(program.c_str(), argv.data());
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        toChild = in[1];
        fromChild = out[0];
    }
    ~consoleProcess() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        if (toChild >= 0) close(toChild);
        if (fromChild >= 0) close(fromChild);
    }
    bool started() const { return pid > 0; }

    void type(const std::string& text) {
        std::string keys = text;
        for (auto& c : keys)
            if (c == '\n') c = '\r';
        if (write(toChild, keys.data(), keys.size()) != ssize_t(keys.size())) ADD_FAILURE();
    }

    // Reads the output until `text` appears in what came after `from`, or until the safety
    // bound passes (the program is then stuck). Returns the offset after the match, or npos.
    size_t waitFor(const std::string& text, size_t from = 0, int boundSeconds = 120) {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(boundSeconds);
        for (;;) {
            size_t at = output.find(text, from);
            if (at != std::string::npos) return at + text.size();
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                end - std::chrono::steady_clock::now());
            if (left.count() <= 0) return std::string::npos;
            pollfd p{fromChild, POLLIN, 0};
            if (poll(&p, 1, int(left.count())) <= 0) continue;
            char buf[4096];
            ssize_t got = read(fromChild, buf, sizeof(buf));
            if (got <= 0) return std::string::npos;  // the program ended
            output.append(buf, size_t(got));
        }
    }

    // Reads until no output has come for `quietMs` (the screen no longer changes).
    void waitQuiet(int quietMs) {
        for (;;) {
            pollfd p{fromChild, POLLIN, 0};
            if (poll(&p, 1, quietMs) <= 0) return;
            char buf[4096];
            ssize_t got = read(fromChild, buf, sizeof(buf));
            if (got <= 0) return;
            output.append(buf, size_t(got));
        }
    }

    std::string output;

  private:
    pid_t pid = -1;
    int toChild = -1, fromChild = -1;
};

class ConsoleBoot : public testing::Test {
  protected:
    void SetUp() override {
        REQUIRE_TEST_DATA("firmware/apple2plus.rom", "firmware/apple2plus-video.rom",
                          "firmware/disk2.rom", "disks/dos33-master.dsk");
        copy = dir.file("master.dsk");
        writeFile(copy, readFile(master));
    }
    // Full speed, and no language card: the master's greeting then loads nothing more.
    std::vector<std::string> args() const {
        return {"-rom",  rom,  "-charRom", charRom, "-diskRom",          diskRom,
                "-disk", copy, "-mhz",     "0",     "-languageCardSlot", "-1"};
    }
    // Boots to the prompt below the master's banner.
    void boot(consoleProcess& p) {
        ASSERT_TRUE(p.started());
        ASSERT_NE(p.waitFor("COPYRIGHT APPLE"), std::string::npos) << p.output;
        p.waitQuiet(1500);
    }

    std::string rom = testData("firmware/apple2plus.rom");
    std::string charRom = testData("firmware/apple2plus-video.rom");
    std::string diskRom = testData("firmware/disk2.rom");
    std::string master = testData("disks/dos33-master.dsk");
    tempFolder dir;
    std::string copy;
};

}  // namespace

TEST_F(ConsoleBoot, CatalogListsTheMaster) {
    consoleProcess p(args());
    boot(p);
    size_t mark = p.output.size();
    p.type("CATALOG\n");
    size_t at = p.waitFor("DISK VOLUME 254", mark);
    ASSERT_NE(at, std::string::npos) << p.output.substr(mark);
    EXPECT_NE(p.waitFor("*A 003 HELLO", at), std::string::npos) << p.output.substr(mark);
    EXPECT_NE(p.waitFor("*B 007 BOOT13", at), std::string::npos) << p.output.substr(mark);
}

TEST_F(ConsoleBoot, SaveLeavesTheImageFileUnchanged) {
    consoleProcess p(args());
    boot(p);
    size_t mark = p.output.size();
    p.type("10 PRINT 1\nSAVE PROBE\nCATALOG\n");
    size_t at = p.waitFor("BOOT13", mark);
    ASSERT_NE(at, std::string::npos) << p.output.substr(mark);
    p.type(" ");
    // The file is on the disk the emulated machine sees...
    ASSERT_NE(p.waitFor("A 002 PROBE", at), std::string::npos) << p.output.substr(mark);
    p.waitQuiet(500);
    // ...and not in the image on the host.
    EXPECT_EQ(readFile(copy), readFile(master));
}
