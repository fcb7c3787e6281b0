// The console program itself, through pipes: DOS 3.3 boots from its own drive, CATALOG
// lists the master, a SAVE reaches the image file, and a stop signal ends the program with
// the status that says whether every write was saved.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "tests/floppy/floppyTestUtil.h"

using namespace floppytest;

namespace {

// The console program with its standard input and output on pipes. It runs until stopped
// (or killed at the end of the test). With `fileSizeLimit`, files cannot grow past that
// many bytes: the host disk seems full.
class consoleProcess {
  public:
    explicit consoleProcess(const std::vector<std::string>& args, rlim_t fileSizeLimit = 0) {
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
        pid = fork();
        if (pid == 0) {
            if (fileSizeLimit > 0) {
                signal(SIGXFSZ, SIG_IGN);
                rlimit limit{fileSizeLimit, fileSizeLimit};
                setrlimit(RLIMIT_FSIZE, &limit);
            }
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

    // Sends SIGTERM and reads the output to its end; the exit status, or -1 for a signal.
    int stop() {
        kill(pid, SIGTERM);
        char buf[4096];
        for (;;) {
            ssize_t got = read(fromChild, buf, sizeof(buf));
            if (got > 0) {
                output.append(buf, size_t(got));
            } else if (got == 0 || errno != EINTR) {
                break;
            }
        }
        int status = 0;
        waitpid(pid, &status, 0);
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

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

// The catalog on the image file names the program: DOS keeps the names with bit 7 set.
bool catalogNames(const std::vector<uint8_t>& image, const std::string& name) {
    std::vector<uint8_t> high;
    for (char c : name) high.push_back(uint8_t(c | 0x80));
    return std::search(image.begin(), image.end(), high.begin(), high.end()) != image.end();
}

TEST_F(ConsoleBoot, SaveReachesTheImageAndAStopEndsWithZero) {
    consoleProcess p(args());
    boot(p);
    size_t mark = p.output.size();
    p.type("10 PRINT 1\nSAVE PROBE\nCATALOG\n");
    size_t at = p.waitFor("BOOT13", mark);
    ASSERT_NE(at, std::string::npos) << p.output.substr(mark);
    p.type(" ");
    ASSERT_NE(p.waitFor("A 002 PROBE", at), std::string::npos) << p.output.substr(mark);
    p.waitQuiet(500);
    // DOS stopped the motor after the save: the image holds the program already.
    EXPECT_TRUE(catalogNames(readFile(copy), "PROBE"));
    EXPECT_EQ(p.stop(), 0) << p.output.substr(mark);
    EXPECT_TRUE(catalogNames(readFile(copy), "PROBE"));
}

// The host disk is full: DOS is told the disk is write-protected, and at the stop the
// program says which tracks of which image were not saved, and ends with status 1.
TEST_F(ConsoleBoot, UnsavedTracksAtTheStopEndWithOne) {
    consoleProcess p(args(), 5 * 4096);
    boot(p);
    size_t mark = p.output.size();
    p.type("10 PRINT 1\nSAVE PROBE\n");
    ASSERT_NE(p.waitFor("WRITE PROTECTED", mark), std::string::npos) << p.output.substr(mark);
    p.waitQuiet(500);
    EXPECT_EQ(p.stop(), 1) << p.output.substr(mark);
    const std::string tail = p.output.substr(mark);
    EXPECT_NE(tail.find(" of " + copy + " w"), std::string::npos) << tail;
    EXPECT_NE(tail.find(" not saved (File too large)"), std::string::npos) << tail;
    EXPECT_EQ(readFile(copy), readFile(master));
}
