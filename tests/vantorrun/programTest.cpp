// The built vantorrun program: the examples of its README on our own firmware, the exit
// statuses and error lines, determinism, and DOS 3.3 on the real ROMs where present.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "harness/testUtil.h"
#include "vantorrun/script.h"

namespace {

using testutil::readFile;
using testutil::tempFolder;

struct result {
    int status = -1;
    std::string out;
    std::string err;
};

std::string quoted(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

std::string fileText(const std::string& name) {
    auto bytes = readFile(name);
    return std::string(bytes.begin(), bytes.end());
}

// Runs a shell command in `dir`; its output goes to files of the folder.
int shell(const tempFolder& dir, const std::string& command) {
    std::string line = "cd " + quoted(dir.path.string()) + " && " + command;
    int s = std::system(line.c_str());
    return WIFEXITED(s) ? WEXITSTATUS(s) : -1;
}

// Runs vantorrun in `dir` with standard input from `input`; a run that does not end within
// 60 seconds is stopped (status 124).
result vantorrun(const tempFolder& dir, const std::vector<std::string>& args,
                 const std::string& input = "/dev/null") {
    std::string command =
        "timeout 60 " + quoted(std::string(VANTOR_BINARY_DIR) + "/vantorrun/vantorrun");
    for (const auto& a : args) {
        command += ' ';
        command += quoted(a);
    }
    command += " > run.out 2> run.err < " + quoted(input);
    result r;
    r.status = shell(dir, command);
    r.out = fileText(dir.file("run.out"));
    r.err = fileText(dir.file("run.err"));
    return r;
}

bool haveCc65() {
    return std::system("command -v cl65 > /dev/null 2>&1") == 0;
}

// A 35-track DOS-order disk image whose track 0, sector 0 is the program assembled from
// `source` (a file of the folder): the boot ROM loads it at $0800.
std::string bootDisk(const tempFolder& dir, const std::string& source, const std::string& disk) {
    int s = shell(dir, "cl65 -t none -o boot.bin " + quoted(source) + " && cp boot.bin " +
                           quoted(disk) + " && truncate -s 143360 " + quoted(disk));
    EXPECT_EQ(s, 0) << "cl65 could not build " << source;
    return dir.file(disk);
}

std::string example(const std::string& name) {
    return testutil::sourcePath("vantorrun/examples/" + name);
}

#define REQUIRE_CC65() \
    if (!haveCc65()) GTEST_SKIP() << "cc65 (cl65) is not installed"

// The README shows the examples as they are in vantorrun/examples.
TEST(RunReadme, HoldsTheExampleFiles) {
    std::string readme = fileText(testutil::sourcePath("README.md"));
    for (const char* name : {"hello.s", "hello.run", "title.s", "title.run"}) {
        std::string text = fileText(example(name));
        ASSERT_FALSE(text.empty()) << name;
        EXPECT_NE(readme.find(text), std::string::npos) << name << " differs from the README";
    }
}

TEST(RunExamples, HelloPrintsItsLine) {
    REQUIRE_CC65();
    tempFolder dir;
    std::filesystem::copy_file(example("hello.s"), dir.file("hello.s"));
    bootDisk(dir, "hello.s", "hello.dsk");
    result r =
        vantorrun(dir, {"-disk", "hello.dsk", "-discardWrites", "-script", example("hello.run")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_NE(fileText(dir.file("hello.txt")).find("\nHELLO FROM CA65\n"), std::string::npos)
        << fileText(dir.file("hello.txt"));
}

// The title screen shot, twice: the same bytes.
TEST(RunExamples, TitleScreenShotIsTheSameOnEveryRun) {
    REQUIRE_CC65();
    tempFolder dir;
    std::filesystem::copy_file(example("title.s"), dir.file("title.s"));
    bootDisk(dir, "title.s", "title.dsk");
    std::vector<std::vector<uint8_t>> shots;
    for (int run = 0; run < 2; run++) {
        result r = vantorrun(dir, {"-disk", "title.dsk", "-script", example("title.run")});
        ASSERT_EQ(r.status, 0) << r.err;
        shots.push_back(readFile(dir.file("title.png")));
        std::filesystem::remove(dir.file("title.png"));
    }
    ASSERT_GT(shots[0].size(), 8u);
    EXPECT_EQ(std::string(shots[0].begin() + 1, shots[0].begin() + 4), "PNG");
    EXPECT_EQ(shots[0], shots[1]);
}

// A flashing character: its phase follows emulated time, a half second each way.
TEST(RunDeterminism, FlashFollowsEmulatedTime) {
    REQUIRE_CC65();
    tempFolder dir;
    testutil::writeFile(dir.file("flash.s"), [] {
        std::string s =
            "        .org $0800\n"
            "        .byte 1\n"
            "        lda #$41                ; a flashing A\n"
            "        sta $0400\n"
            "done:   jmp done\n";
        return std::vector<uint8_t>(s.begin(), s.end());
    }());
    bootDisk(dir, "flash.s", "flash.dsk");
    auto shotAt = [&](const char* seconds, const char* file) {
        result r = vantorrun(dir, {"-disk", "flash.dsk", "-step", std::string("wait ") + seconds,
                                   "-step", std::string("screenshot ") + file});
        EXPECT_EQ(r.status, 0) << r.err;
        return readFile(dir.file(file));
    };
    auto a = shotAt("1.25", "a.png");
    auto b = shotAt("1.25", "b.png");
    auto c = shotAt("1.75", "c.png");
    ASSERT_FALSE(a.empty());
    EXPECT_EQ(a, b);
    EXPECT_NE(a, c);
}

TEST(RunErrors, TimedOutWaitNamesTheStepAndTheScreen) {
    REQUIRE_CC65();
    tempFolder dir;
    std::filesystem::copy_file(example("hello.s"), dir.file("hello.s"));
    bootDisk(dir, "hello.s", "hello.dsk");
    testutil::writeFile(
        dir.file("t.run"),
        {'w', 'a', 'i', 't', ' ', '1', '\n', '\n', 'w',  'a', 'i', 't', '-', 't', 'e', 'x', 't',
         ' ', 'B', 'Y', 'E', ' ', '0', '.',  '5',  '\n', 'e', 'x', 'i', 't', ' ', '0', '\n'});
    result r = vantorrun(dir, {"-disk", "hello.dsk", "-script", "t.run"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind("vantorrun: t.run line 3: wait-text BYE 0.5: \"BYE\" not on the screen "
                          "after 0.5 seconds; the screen shows ",
                          0),
              0u)
        << r.err;
    EXPECT_NE(r.err.find("\"HELLO FROM CA65\""), std::string::npos) << r.err;
    // One line.
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
}

// Nothing runs before the whole script is read: the screen shot of line 1 is not taken.
TEST(RunErrors, SyntaxErrorStopsBeforeTheMachineStarts) {
    tempFolder dir;
    std::string s = "screenshot shot.png\n# fine so far\nwiat 2\n";
    testutil::writeFile(dir.file("bad.run"), std::vector<uint8_t>(s.begin(), s.end()));
    result r = vantorrun(dir, {"-disk2Slot", "-1", "-script", "bad.run"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind("vantorrun: bad.run line 3: unknown step \"wiat\"", 0), 0u) << r.err;
    EXPECT_FALSE(testutil::exists(dir.file("shot.png")));
}

struct statusCase {
    const char* label;
    std::vector<std::string> args;
    int status;
    const char* err;  // part of standard error, "" for none
};

class RunStatus : public testing::TestWithParam<statusCase> {};

// On our own firmware without a disk controller: the monitor's prompt.
TEST_P(RunStatus, IsTheScriptsOutcome) {
    const statusCase& c = GetParam();
    tempFolder dir;
    std::vector<std::string> args = {"-disk2Slot", "-1", "-step", "wait-text * 2"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    result r = vantorrun(dir, args);
    EXPECT_EQ(r.status, c.status) << r.err;
    if (*c.err) {
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    } else {
        EXPECT_EQ(r.err, "");
    }
    EXPECT_FALSE(testutil::exists(dir.file("never.png")));
}

INSTANTIATE_TEST_SUITE_P(
    Steps, RunStatus,
    testing::Values(
        statusCase{"passed", {"-step", "type 300:2A\\r", "-step", "expect-mem 300 2A"}, 0, ""},
        statusCase{"memoryDiffers",
                   {"-step", "type 300:2A\\r", "-step", "expect-mem 300 2B", "-step",
                    "screenshot never.png"},
                   1,
                   "vantorrun: step 3: expect-mem 300 2B: the byte at $0300 is $2A, not $2B"},
        statusCase{"exitStatus", {"-step", "exit 3", "-step", "screenshot never.png"}, 3, ""},
        statusCase{"stateRestoredInTheSameRun",
                   {"-step", "type 300:2A\\r", "-step", "save-state at2A.state", "-step",
                    "type 300:55\\r", "-step", "expect-mem 300 55", "-step",
                    "load-state at2A.state", "-step", "expect-mem 300 2A"},
                   0,
                   ""},
        statusCase{"stateFileMissing",
                   {"-step", "load-state none.state"},
                   1,
                   "vantorrun: step 2: load-state none.state: Cannot read the state file "
                   "none.state: No such file or directory; "},
        statusCase{"stateUnwritable",
                   {"-step", "save-state no/such/dir/x.state"},
                   1,
                   "vantorrun: step 2: save-state no/such/dir/x.state: Cannot write the state "
                   "file no/such/dir/x.state: No such file or directory; "},
        statusCase{"warmResetKeepsMemory",
                   {"-step", "type 300:2A\\r", "-step", "reset", "-step", "wait-text * 1", "-step",
                    "expect-mem 300 2A"},
                   0,
                   ""},
        statusCase{"coldResetClearsMemory",
                   {"-step", "type 300:2A\\r", "-step", "reset cold", "-step", "wait-text * 1",
                    "-step", "expect-mem 300 00"},
                   0,
                   ""},
        statusCase{"exitAfterReset",
                   {"-step", "reset", "-step", "wait-text * 1", "-step", "exit 0"},
                   0,
                   ""},
        statusCase{"screenshotUnwritable",
                   {"-step", "screenshot no/such/dir/x.png"},
                   1,
                   "vantorrun: step 2: screenshot no/such/dir/x.png: "},
        statusCase{"startupError", {"-model", "2x"}, 1, "Model not supported"},
        statusCase{"missingScript",
                   {"-script", "nowhere.run"},
                   1,
                   "vantorrun: cannot read the script nowhere.run"}),
    [](const testing::TestParamInfo<statusCase>& info) { return std::string(info.param.label); });

// The command line is read whole: options after the image, a second image, a run without
// steps.
struct commandLineCase {
    const char* label;
    std::vector<std::string> args;
    int status;
    const char* err;  // the start of standard error
};

class RunCommandLine : public testing::TestWithParam<commandLineCase> {};

TEST_P(RunCommandLine, IsReadWhole) {
    const commandLineCase& c = GetParam();
    tempFolder dir;
    testutil::writeFile(dir.file("blank.dsk"), std::vector<uint8_t>(143360));
    const std::string comments = "# only a comment\n";
    testutil::writeFile(dir.file("comments.run"),
                        std::vector<uint8_t>(comments.begin(), comments.end()));
    result r = vantorrun(dir, c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.err.rfind(c.err, 0), 0u) << r.err;
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, RunCommandLine,
    testing::Values(
        commandLineCase{"stepAfterTheImage",
                        {"blank.dsk", "-disk2Slot", "-1", "-step", "wait-text \"NEVER\" 1"},
                        1,
                        "vantorrun: step 1: wait-text \"NEVER\" 1: \"NEVER\" not on the screen"},
        commandLineCase{"unknownOptionAfterTheImage",
                        {"blank.dsk", "-bogus"},
                        1,
                        "vantorrun: unknown option: -bogus\n"},
        commandLineCase{"secondImage",
                        {"blank.dsk", "-step", "exit 0", "other.dsk"},
                        1,
                        "Only one image can be given as an argument: other.dsk comes after "
                        "blank.dsk"},
        commandLineCase{"noStep",
                        {"-disk2Slot", "-1"},
                        1,
                        "vantorrun: no step to run: give them with -step or -script"},
        commandLineCase{"emptyScript",
                        {"-disk2Slot", "-1", "-script", "comments.run"},
                        1,
                        "vantorrun: no step to run"},
        commandLineCase{"explicitWait", {"-disk2Slot", "-1", "-step", "wait 0.1"}, 0, ""},
        commandLineCase{"characterMapNeedsNoStep", {"-dumpChars"}, 0, ""}),
    [](const testing::TestParamInfo<commandLineCase>& info) {
        return std::string(info.param.label);
    });

TEST(RunHelp, ListsItsOwnOptionsAfterTheCommonOnes) {
    tempFolder dir;
    result r = vantorrun(dir, {"-h"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind("Usage: vantorrun [options] [disk or hard disk image]\n", 0), 0u);
    size_t common = r.out.find("  -traceMLI bool");
    size_t step = r.out.find("  -step string");
    size_t script = r.out.find("  -script string");
    size_t discard = r.out.find("  -discardWrites bool");
    ASSERT_NE(common, std::string::npos);
    ASSERT_NE(discard, std::string::npos);
    EXPECT_LT(common, step);
    EXPECT_LT(step, script);
    EXPECT_LT(script, discard);
}

// Every step of the parser's table, its arguments and what it does, after the options.
TEST(RunHelp, ListsEveryStepOfTheScriptLanguage) {
    tempFolder dir;
    result r = vantorrun(dir, {"-help"});
    EXPECT_EQ(r.status, 0);
    size_t last = r.out.find("  -discardWrites bool");
    ASSERT_NE(last, std::string::npos);
    for (const stepInfo& s : stepTable()) {
        std::string entry = std::string("\n  ") + s.name + (*s.arguments ? " " : "") + s.arguments +
                            "\n        " + s.does + "\n";
        size_t at = r.out.find(entry);
        ASSERT_NE(at, std::string::npos) << entry << " not in\n" << r.out;
        EXPECT_GT(at, last) << s.name;
        last = at;
    }
    // No window, no function keys.
    EXPECT_EQ(r.out.find(" F5"), std::string::npos);
    EXPECT_EQ(r.out.find(" F6"), std::string::npos);
}

struct scriptRefusal {
    const char* label;
    const char* script;  // the argument of -script
    const char* input;   // standard input: a file of the folder, a full name, "" for none
    const char* cause;   // after "vantorrun: cannot read the script NAME: "
};

class RunScriptFile : public testing::TestWithParam<scriptRefusal> {};

// Refused before the machine starts, with status 1 and the file named; nothing waits for a
// writer or reads without end.
TEST_P(RunScriptFile, IsRefusedUnlessAReadableFileOfAFewLines) {
    const scriptRefusal& c = GetParam();
    tempFolder dir;
    ASSERT_EQ(shell(dir, "mkfifo steps.fifo"), 0);
    std::string comments;
    while (comments.size() <= maxScriptBytes) comments += "# a comment line of the script\n";
    testutil::writeFile(dir.file("long.run"),
                        std::vector<uint8_t>(comments.begin(), comments.end()));
    result r = vantorrun(dir, {"-disk2Slot", "-1", "-script", c.script, "-step", "text shown.txt"},
                         !*c.input           ? "/dev/null"
                         : c.input[0] == '/' ? c.input
                                             : dir.file(c.input));
    EXPECT_EQ(r.status, 1) << r.err;
    std::string shown = std::string(c.script) == "-" ? "- (standard input)" : c.script;
    EXPECT_EQ(r.err, "vantorrun: cannot read the script " + shown + ": " + c.cause + "\n");
    EXPECT_FALSE(testutil::exists(dir.file("shown.txt")));
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, RunScriptFile,
    testing::Values(scriptRefusal{"folder", ".", "", "it is a folder"},
                    scriptRefusal{"device", "/dev/zero", "",
                                  "not a regular file (give - to read standard input)"},
                    scriptRefusal{"fifo", "steps.fifo", "",
                                  "not a regular file (give - to read standard input)"},
                    scriptRefusal{"missing", "none.run", "", "No such file or directory"},
                    scriptRefusal{"tooLong", "long.run", "", "longer than 4 MB"},
                    scriptRefusal{"tooLongOnInput", "-", "long.run", "longer than 4 MB"},
                    scriptRefusal{"endlessInput", "-", "/dev/zero", "longer than 4 MB"}),
    [](const testing::TestParamInfo<scriptRefusal>& info) {
        return std::string(info.param.label);
    });

// A script on standard input runs as a file would.
TEST(RunScriptInput, StepsOnStandardInputRun) {
    tempFolder dir;
    std::string s = "wait-text * 2\nexit 4\n";
    testutil::writeFile(dir.file("in.run"), std::vector<uint8_t>(s.begin(), s.end()));
    result r = vantorrun(dir, {"-disk2Slot", "-1", "-script", "-"}, dir.file("in.run"));
    EXPECT_EQ(r.status, 4) << r.err;
}

TEST(RunText, WritesTheScreenLinesWithoutTrailingSpaces) {
    tempFolder dir;
    // A screen shot in between adds nothing to standard output, which holds only the text.
    result r = vantorrun(dir, {"-disk2Slot", "-1", "-step", "wait-text * 2", "-step",
                               "screenshot " + dir.file("shot.png"), "-step", "text", "-step",
                               "text screen.txt"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, fileText(dir.file("screen.txt")));
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 24);
    EXPECT_NE(r.out.find("\n*\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find(" \n"), std::string::npos) << r.out;
}

struct fullDiskCase {
    const char* label;
    const char* step;
    const char* file;
    const char* error;  // standard error up to the screen
};

class RunFullDisk : public testing::TestWithParam<fullDiskCase> {};

// A file-size limit of 0 fails every write as a full disk does: the step fails naming the
// file and the cause, the file keeps what it held and no partial file is left beside it.
TEST_P(RunFullDisk, FailsTheStepAndKeepsTheFile) {
    const fullDiskCase& c = GetParam();
    tempFolder dir;
    testutil::writeFile(dir.file(c.file), {'o', 'l', 'd', '\n'});
    // Standard error through a pipe, which the limit does not hold back.
    std::string command = "(trap '' XFSZ; ulimit -f 0; " +
                          quoted(std::string(VANTOR_BINARY_DIR) + "/vantorrun/vantorrun") +
                          " -disk2Slot -1 -step 'wait-text * 2' -step " + quoted(c.step) +
                          " 2>&1 < /dev/null; echo \"status $?\") | cat > run.err";
    ASSERT_EQ(shell(dir, command), 0);
    std::string err = fileText(dir.file("run.err"));
    EXPECT_EQ(err.rfind(c.error, 0), 0u) << err;
    EXPECT_NE(err.find("\nstatus 1\n"), std::string::npos) << err;
    EXPECT_EQ(fileText(dir.file(c.file)), "old\n");
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir.path))
        names.insert(e.path().filename().string());
    EXPECT_EQ(names, (std::set<std::string>{c.file, "run.err"}));
}

INSTANTIATE_TEST_SUITE_P(
    Outputs, RunFullDisk,
    testing::Values(fullDiskCase{"screenshot", "screenshot shot.png", "shot.png",
                                 "vantorrun: step 2: screenshot shot.png: write shot.png: File "
                                 "too large; the screen shows "},
                    fullDiskCase{"textFile", "text screen.txt", "screen.txt",
                                 "vantorrun: step 2: text screen.txt: cannot write screen.txt: "
                                 "File too large; the screen shows "}),
    [](const testing::TestParamInfo<fullDiskCase>& info) { return std::string(info.param.label); });

struct stdoutCase {
    const char* label;
    const char* output;     // "/dev/full", or "" for a pipe nobody reads
    bool ignorePipeSignal;  // as a parent that ignores SIGPIPE leaves it to its children
    const char* cause;
};

class RunStandardOutput : public testing::TestWithParam<stdoutCase> {};

// The text of a text step that does not reach standard output fails the run.
TEST_P(RunStandardOutput, ThatCannotBeWrittenFailsTheTextStep) {
    const stdoutCase& c = GetParam();
    tempFolder dir;
    int out = -1;
    if (*c.output) {
        out = ::open(c.output, O_WRONLY | O_CLOEXEC);
    } else {
        int ends[2];
        ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
        ::close(ends[0]);
        out = ends[1];
    }
    ASSERT_GE(out, 0);
    std::string command = "cd " + quoted(dir.path.string()) + " && " +
                          (c.ignorePipeSignal ? "trap '' PIPE; " : "") + "exec " +
                          quoted(std::string(VANTOR_BINARY_DIR) + "/vantorrun/vantorrun") +
                          " -disk2Slot -1 -step 'wait-text * 2' -step text 2> run.err < /dev/null";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out, 1);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    posix_spawnattr_setsigdefault(&attr, &pipeSignal);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
    const char* argv[] = {"sh", "-c", command.c_str(), nullptr};
    pid_t pid = -1;
    int spawned = posix_spawn(&pid, "/bin/sh", &actions, &attr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    ::close(out);
    ASSERT_EQ(spawned, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    std::string err = fileText(dir.file("run.err"));
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 1) << err;
    EXPECT_EQ(err.rfind(std::string("vantorrun: step 2: text: cannot write standard output: ") +
                            c.cause + "; the screen shows ",
                        0),
              0u)
        << err;
}

INSTANTIATE_TEST_SUITE_P(
    Outputs, RunStandardOutput,
    testing::Values(stdoutCase{"fullDisk", "/dev/full", false, "No space left on device"},
                    stdoutCase{"closedPipe", "", false, "Broken pipe"},
                    stdoutCase{"closedPipeSignalIgnored", "", true, "Broken pipe"}),
    [](const testing::TestParamInfo<stdoutCase>& info) { return std::string(info.param.label); });

// DOS 3.3 on the real ][+ ROMs: a short BASIC program typed, run and checked.
class RunRealDos : public testing::Test {
  protected:
    void SetUp() override {
        REQUIRE_TEST_DATA("firmware/apple2plus.rom", "firmware/apple2plus-video.rom",
                          "disks/dos33-master.dsk");
        std::filesystem::copy_file(testutil::testData("disks/dos33-master.dsk"),
                                   dir.file("master.dsk"));
    }
    std::vector<std::string> options(const std::vector<std::string>& extra) {
        std::vector<std::string> args = {
            "-model", "2plus", "-rom", testutil::testData("firmware/apple2plus.rom"), "-charRom",
            testutil::testData("firmware/apple2plus-video.rom"), "-disk", "master.dsk",
            "-languageCardSlot", "-1",
            // Booted: the prompt below the greeting.
            "-step", "wait-text \"SYSTEM MASTER\" 60", "-step", "wait 3"};
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    }
    tempFolder dir;
};

TEST_F(RunRealDos, RunsATypedBasicProgram) {
    result r = vantorrun(dir, options({"-step", "type 10 PRINT \"SUM \";2+3\\rRUN\\r", "-step",
                                       "wait-text \"SUM 5\" 2"}));
    EXPECT_EQ(r.status, 0) << r.err;
}

// SAVE writes the disk, unless the writes stay in memory.
TEST_F(RunRealDos, SavedProgramReachesTheImageUnlessDiscarded) {
    const std::vector<uint8_t> before = readFile(dir.file("master.dsk"));
    std::vector<std::string> save = {"-step", "type 10 PRINT 1\\rSAVE NEWPROG\\r",
                                     "-step", "wait 30",
                                     "-step", "type CATALOG\\r",
                                     "-step", "wait-text NEWPROG 5"};
    auto discarded = save;
    discarded.push_back("-discardWrites");
    result r = vantorrun(dir, options(discarded));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readFile(dir.file("master.dsk")), before);

    r = vantorrun(dir, options(save));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(readFile(dir.file("master.dsk")), before);
}

// A host disk that fills up (files may not grow past 20 KB, the limit's signal ignored):
// the steps all pass, DOS is told the disk is write-protected, and the run ends with
// status 1 naming the image whose tracks were not saved.
TEST_F(RunRealDos, UnsavedTracksEndTheRunWithOne) {
    const std::vector<uint8_t> before = readFile(dir.file("master.dsk"));
    std::string command = "trap '' XFSZ; ulimit -f 40; " +
                          quoted(std::string(VANTOR_BINARY_DIR) + "/vantorrun/vantorrun");
    for (const auto& a : options({"-step", "type 10 PRINT 1\\rSAVE NEWPROG\\r", "-step",
                                  "wait-text \"WRITE PROTECTED\" 30"})) {
        command += ' ';
        command += quoted(a);
    }
    int status = shell(dir, "(" + command + ") > run.out 2> run.err < /dev/null");
    const std::string err = fileText(dir.file("run.err"));
    EXPECT_EQ(status, 1) << err;
    EXPECT_NE(err.find(" of master.dsk w"), std::string::npos) << err;
    EXPECT_NE(err.find(" not saved (File too large)"), std::string::npos) << err;
    EXPECT_EQ(err.find("vantorrun: "), std::string::npos) << err;  // no step failed
    EXPECT_EQ(readFile(dir.file("master.dsk")), before);
}

}  // namespace

namespace {

// 80COLUMN on ($C00D): each line is the auxiliary byte then the main byte of each column;
// the auxiliary page holds zeros, an inverse @ each.
TEST(RunText, ReadsEightyColumnsWhenTheyAreShown) {
    tempFolder dir;
    result r = vantorrun(dir, {"-disk2Slot", "-1", "-step", "wait-text * 2", "-step",
                               "type C00D:0\\r", "-step", "wait 0.2", "-step", "text"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.rfind("@V@A@N@T@O@R@ @M@O@N@I@T@O@R", 0), 0u) << r.out;
}

}  // namespace

namespace {

// The title program never reads the keyboard, so no key reaches it.
TEST(RunErrors, KeysThatNoProgramTakesFailTheTypeStep) {
    REQUIRE_CC65();
    tempFolder dir;
    std::filesystem::copy_file(example("title.s"), dir.file("title.s"));
    bootDisk(dir, "title.s", "title.dsk");
    result r = vantorrun(dir, {"-disk", "title.dsk", "-step", "wait 1", "-step", "type AB\\r"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind("vantorrun: step 2: type AB\\r: 3 of 3 keys not taken: the program "
                          "read no key for 10 seconds; ",
                          0),
              0u)
        << r.err;
}

}  // namespace

namespace {

// A state saved by one run goes on in the next; a machine of another configuration refuses it.
TEST(RunState, LaterRunGoesOnFromTheSavedState) {
    tempFolder dir;
    const std::vector<std::string> plus = {"-model", "2plus", "-disk2Slot", "-1"};
    auto run = [&](std::vector<std::string> machine, const std::vector<std::string>& steps) {
        for (const auto& s : steps) machine.insert(machine.end(), {"-step", s});
        return vantorrun(dir, machine);
    };
    result saved = run(plus, {"wait-text * 2", "type 300:2A\\r", "save-state p.state"});
    ASSERT_EQ(saved.status, 0) << saved.err;
    result other = run({"-disk2Slot", "-1"}, {"load-state p.state"});
    EXPECT_EQ(other.status, 1);
    EXPECT_NE(other.err.find("vantorrun: step 1: load-state p.state: Cannot restore the state: it "
                             "was saved on another machine (-model \"2plus\", here \"2enh\")"),
              std::string::npos)
        << other.err;
    result same = run(plus, {"expect-mem 300 0", "load-state p.state", "expect-mem 300 2A",
                             "type 300\\r", "wait-text 0300- 2A"});
    EXPECT_EQ(same.status, 0) << same.err;
}

// The copies that -discardWrites runs on are gone after the run: no state names them.
TEST(RunState, IsNotSavedWithScratchCopies) {
    tempFolder dir;
    dir.pattern("blank.po", 280 * 512, 0, 0);
    result r = vantorrun(dir, {"-disk2Slot", "-1", "-hd", "blank.po", "-discardWrites", "-step",
                               "save-state x.state"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("vantorrun: step 1: save-state x.state: Cannot write the state file "
                         "x.state: the disk image blank.po is a scratch copy for -discardWrites"),
              std::string::npos)
        << r.err;
    EXPECT_FALSE(testutil::exists(dir.file("x.state")));
}

// A run depends on its options only: the user's configuration file and ROM folder (here a
// file that would stop any start-up and a folder with a Disk II ROM) are read only when
// -config and -romPath name them.
TEST(RunUserFiles, AreReadOnlyWhenNamed) {
    tempFolder dir;
    std::filesystem::create_directories(dir.file("config/vantor"));
    std::filesystem::create_directories(dir.file("data/vantor/roms"));
    const std::string conf = dir.file("config/vantor/vantor.conf");
    testutil::writeFile(conf, {'m', 'o', 'n', 'o', '\n'});
    const std::string disk2 = testutil::testData("firmware/disk2.rom");
    const bool haveRom = testutil::exists(disk2);
    if (haveRom) std::filesystem::create_symlink(disk2, dir.file("data/vantor/roms/d.rom"));
    const char* saved = getenv("XDG_CONFIG_HOME");
    const std::string savedConfig = saved ? saved : "";
    const char* savedD = getenv("XDG_DATA_HOME");
    const std::string savedData = savedD ? savedD : "";
    setenv("XDG_CONFIG_HOME", dir.file("config").c_str(), 1);
    setenv("XDG_DATA_HOME", dir.file("data").c_str(), 1);

    result plain = vantorrun(dir, {"-listRoms"});
    result named = vantorrun(dir, {"-listRoms", "-config", conf});
    result folder = vantorrun(dir, {"-listRoms", "-romPath", dir.file("data/vantor/roms")});
    setenv("XDG_CONFIG_HOME", savedConfig.c_str(), 1);
    setenv("XDG_DATA_HOME", savedData.c_str(), 1);

    EXPECT_EQ(plain.status, 0) << plain.err;
    EXPECT_EQ(plain.out.rfind("ROM folder: none\n", 0), 0u) << plain.out;
    EXPECT_NE(plain.out.find("Disk II PROM (slot 6): <internal>/DISK2.rom (built in)"),
              std::string::npos)
        << plain.out;
    EXPECT_EQ(named.status, 1);
    EXPECT_EQ(named.err,
              "Bad configuration file " + conf + ", line 1: \"mono\" is not name = value\n");
    EXPECT_EQ(folder.status, 0) << folder.err;
    if (haveRom) {
        EXPECT_NE(folder.out.find("Disk II PROM (slot 6): " + dir.file("data/vantor/roms/d.rom") +
                                  " (from the ROM folder)"),
                  std::string::npos)
            << folder.out;
    }
}

}  // namespace
