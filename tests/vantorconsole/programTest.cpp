// The built vantorconsole program, run as a child process: Applesoft through a pipe, the
// start-up errors and the character map.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "consoleTestUtil.h"
#include "harness/testUtil.h"

extern char** environ;

namespace {

using consoleTest::writeScratchFile;

const std::string programPath = std::string(VANTOR_BINARY_DIR) + "/vantorconsole";
const std::string firmware = std::string(VANTOR_SOURCE_DIR) + "/../shared/testdata/firmware/";

bool exists(const std::string& path) {
    return access(path.c_str(), R_OK) == 0;
}

// A running vantorconsole with pipes on its three standard streams.
class child {
  public:
    explicit child(const std::vector<std::string>& args) {
        int in[2], out[2], err[2];
        if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC)) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, err[1], 2);
        std::vector<std::string> all = {programPath};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& s : all) argv.push_back(s.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid, programPath.c_str(), &actions, nullptr, argv.data(), environ) != 0)
            pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(in[0]);
        close(out[1]);
        close(err[1]);
        input = in[1];
        output = out[0];
        errors = err[0];
    }
    ~child() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        for (int fd : {input, output, errors}) {
            if (fd >= 0) close(fd);
        }
    }

    bool started() const { return pid > 0; }

    void type(const std::string& text) {
        ASSERT_EQ(write(input, text.data(), text.size()), ssize_t(text.size()));
    }

    // Reads standard output until `done` says so or the deadline passes; returns whether
    // `done` was satisfied.
    template <typename predicate>
    bool readOutputUntil(predicate done, std::chrono::seconds limit) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (!done(out)) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            pollfd p{output, POLLIN, 0};
            if (poll(&p, 1, int(left.count())) <= 0) continue;
            char buffer[65536];
            ssize_t n = read(output, buffer, sizeof(buffer));
            if (n <= 0) return done(out);
            out.append(buffer, size_t(n));
        }
        return true;
    }

    // Waits for the end of the process and collects both outputs; returns the exit status.
    int finish() {
        close(input);
        input = -1;
        drainToEnd(output, out);
        drainToEnd(errors, err);
        int status = 0;
        waitpid(pid, &status, 0);
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    std::string out;
    std::string err;

  private:
    static void drainToEnd(int& fd, std::string& into) {
        char buffer[65536];
        for (;;) {
            ssize_t n = read(fd, buffer, sizeof(buffer));
            if (n > 0) {
                into.append(buffer, size_t(n));
            } else if (n == 0 || errno != EINTR) {
                break;
            }
        }
        close(fd);
        fd = -1;
    }

    pid_t pid = -1;
    int input = -1;
    int output = -1;
    int errors = -1;
};

// The rows of the last complete frame in the output, with the ANSI styles removed.
std::vector<std::string> lastFrameRows(const std::string& out) {
    const std::string border(44, '#');
    size_t end = out.rfind(border + "\n\33[K");
    if (end == std::string::npos || end == 0) return {};
    size_t start = out.rfind(border + "\n", end - 1);
    if (start == std::string::npos) return {};
    std::string body = out.substr(start + border.size() + 1, end - start - border.size() - 1);
    std::vector<std::string> rows;
    std::string row;
    for (size_t i = 0; i < body.size(); i++) {
        if (body[i] == '\33') {
            while (i < body.size() && body[i] != 'm') i++;
        } else if (body[i] == '\n') {
            rows.push_back(row);
            row.clear();
        } else {
            row += body[i];
        }
    }
    return rows;
}

// Applesoft answered PRINT 6*7 on the row below the command.
bool showsAnswer(const std::string& out) {
    std::vector<std::string> rows = lastFrameRows(out);
    for (size_t i = 0; i + 1 < rows.size(); i++) {
        if (rows[i].rfind("# ]PRINT 6*7", 0) == 0 && rows[i + 1].rfind("# 42 ", 0) == 0)
            return true;
    }
    return false;
}

TEST(ConsoleProgram, RunsApplesoftThroughThePipe) {
    std::string rom = firmware + "apple2plus.rom";
    std::string charRom = firmware + "apple2plus-video.rom";
    REQUIRE_TEST_DATA("firmware/apple2plus.rom", "firmware/apple2plus-video.rom");
    ASSERT_TRUE(exists(programPath)) << programPath;
    signal(SIGPIPE, SIG_IGN);
    child c({"-rom", rom, "-charRom", charRom, "-disk2Slot", "-1", "-mhz", "0"});
    ASSERT_TRUE(c.started());
    // Room for the frame first, then the first frame.
    ASSERT_TRUE(c.readOutputUntil(
        [](const std::string& out) { return out.find("Line: ") != std::string::npos; },
        std::chrono::seconds(20)));
    EXPECT_EQ(c.out.rfind(std::string(27, '\n') + "\33[27A\n" + std::string(44, '#') + "\n", 0),
              0u);
    c.type("PRINT 6*7\n");
    bool answered = c.readOutputUntil(showsAnswer, std::chrono::seconds(20));
    std::string screen;
    for (const std::string& row : lastFrameRows(c.out)) screen += row + "\n";
    EXPECT_TRUE(answered) << "last screen:\n" << screen;
    // The newline that was taken made one more step up necessary.
    EXPECT_NE(c.out.find("\33[27A\33[1A\n"), std::string::npos);
}

TEST(ConsoleProgram, WrongRomSizeStopsAtStartUp) {
    ASSERT_TRUE(exists(programPath)) << programPath;
    std::string rom = writeScratchFile("rom", std::vector<uint8_t>(1000));
    child c({"-rom", rom, "-charRom", "", "-disk2Slot", "-1"});
    ASSERT_TRUE(c.started());
    EXPECT_EQ(c.finish(), 1);
    EXPECT_EQ(c.err, "Rom size not supported: " + rom +
                         " is 1000 bytes; the console takes 12288 bytes ($D000-$FFFF) or 16384 "
                         "bytes ($C000-$FFFF)\n");
    EXPECT_EQ(c.out, "");
}

TEST(ConsoleProgram, MissingRomStopsWithTheFileError) {
    ASSERT_TRUE(exists(programPath)) << programPath;
    child c({"-rom", "/nonexistent/x.rom", "-disk2Slot", "-1"});
    ASSERT_TRUE(c.started());
    EXPECT_EQ(c.finish(), 1);
    EXPECT_EQ(c.err, "open /nonexistent/x.rom: No such file or directory\n");
}

TEST(ConsoleProgram, DumpCharsPrintsTheMapWithoutAMainRom) {
    ASSERT_TRUE(exists(programPath)) << programPath;
    std::vector<uint8_t> chars(2048);
    for (int row = 0; row < 8; row++) chars[8 * 0x41 + row] = uint8_t(0x40 >> (row % 7));
    std::string charRom = writeScratchFile("char", chars);
    child c({"-dumpChars", "-charRom", charRom, "-rom", "/nonexistent/x.rom"});
    ASSERT_TRUE(c.started());
    EXPECT_EQ(c.finish(), 0);
    EXPECT_EQ(c.err, "");
    EXPECT_EQ(c.out.rfind("Char: 0\n---------\n", 0), 0u);
    EXPECT_NE(c.out.find("Char: 65\n---------\n|#      |\n| #     |\n|  #    |\n|   #   |\n"
                         "|    #  |\n|     # |\n|      #|\n|#      |\n---------\n"),
              std::string::npos);
    EXPECT_NE(c.out.find("Char: 255\n"), std::string::npos);
    EXPECT_EQ(c.out.find("Char: 256\n"), std::string::npos);
}

struct stopCase {
    const char* name;
    std::vector<uint8_t> code;  // at the reset vector
    bool panic;
    const char* message;
};

class ConsoleProgramStops : public testing::TestWithParam<stopCase> {};

TEST_P(ConsoleProgramStops, PrintsTheMessageAndExitsWithOne) {
    ASSERT_TRUE(exists(programPath)) << programPath;
    const stopCase& c = GetParam();
    std::string rom = writeScratchFile("rom", consoleTest::makeRom(12288, 0xD000, c.code));
    std::vector<std::string> args = {"-rom", rom, "-charRom", "", "-disk2Slot", "-1"};
    if (c.panic) args.push_back("-panicss");
    child p(args);
    ASSERT_TRUE(p.started());
    EXPECT_EQ(p.finish(), 1);
    EXPECT_EQ(p.err, c.message);
}

INSTANTIATE_TEST_SUITE_P(
    Stops, ConsoleProgramStops,
    testing::Values(
        stopCase{"UndefinedOpcode", {0xEA, 0x1A}, false, "Unknown opcode 0x1a\n"},
        // LDA $C001 and STA $C031: no switch there on the ][+.
        stopCase{"UnknownRead", {0xAD, 0x01, 0xC0}, true, "Unknown softswitch on read to 0xC001\n"},
        stopCase{
            "UnknownWrite", {0x8D, 0x31, 0xC0}, true, "Unknown softswitch on write to 0xC031\n"}),
    [](const testing::TestParamInfo<stopCase>& info) { return info.param.name; });

TEST(ConsoleProgram, BadOptionPrintsTheUsage) {
    ASSERT_TRUE(exists(programPath)) << programPath;
    // After an image too: no option is left unread.
    child c({"game.dsk", "-model", "2e"});
    ASSERT_TRUE(c.started());
    EXPECT_EQ(c.finish(), 1);
    EXPECT_EQ(c.err.rfind("vantorconsole: unknown option: -model\n", 0), 0u) << c.err;
    EXPECT_NE(c.err.find("panicss"), std::string::npos) << c.err;
}

}  // namespace

namespace {

// tools/run.sh without a display: the window program's command line for the console, as
// its console-args.sh makes it from the two programs' -help.
TEST(RunScriptConsoleArgs, LeavesOutAndNamesWhatTheConsoleCannotTake) {
    ASSERT_TRUE(exists(programPath)) << programPath;
    std::string out = testing::TempDir() + "console-args-" + std::to_string(getpid()) + ".txt";
    std::string command =
        "bash -c 'source \"$0\" && console_args \"$1\" \"${@:2}\" && printf \"[%s]\" "
        "\"${consoleArgs[@]}\"' " +
        testutil::sourcePath("tools/console-args.sh") + " " + std::string(VANTOR_BINARY_DIR) +
        " -model 2e -mono false -traceCpu -hd=x.po -disk2Slot -1 game.dsk -panicSS -bogus"
        " -traceHD true -- -woz > " +
        out;
    ASSERT_EQ(std::system(command.c_str()), 0);
    auto bytes = testutil::readFile(out);
    std::remove(out.c_str());
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()),
              "vantorconsole does not take these options of the window program, left out: "
              "-model 2e, -traceCpu, -hd=x.po, -traceHD true\n"
              "[-mono][false][-disk2Slot][-1][game.dsk][-panicSS][-bogus][--][-woz]");
}

}  // namespace
