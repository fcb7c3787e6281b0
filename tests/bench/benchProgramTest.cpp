// The benchmark programs' command lines: -h, -help and --help print the usage line and end
// with status 0 without measuring anything; an unknown option, a bad value or an argument
// too many is reported with the usage line on standard error and status 1. And the words
// for how a child program ended.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <ostream>
#include <string>
#include <vector>

#include "harness/benchProgram.h"
#include "harness/testUtil.h"

extern char** environ;

namespace {

struct ran {
    int status = -1;
    std::string out, err;
};

// Runs `program` with `args`, its standard output and error in files of `dir`.
ran run(const testutil::tempFolder& dir, const std::vector<std::string>& command) {
    const std::string out = dir.file("out"), err = dir.file("err");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    std::vector<std::string> copy = command;
    std::vector<char*> argv;
    for (std::string& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid;
    ran r;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
        int status = 0;
        waitpid(pid, &status, 0);
        r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    auto text = [](const std::string& f) {
        std::vector<uint8_t> b = testutil::readFile(f);
        return std::string(b.begin(), b.end());
    };
    r.out = text(out);
    r.err = text(err);
    return r;
}

struct argsCase {
    const char* label;
    const char* program;  // in the build folder's bench/, or a script of bench/
    std::vector<std::string> args;
    int status;
    std::string says;  // on standard output for status 0, standard error else
};

void PrintTo(const argsCase& c, std::ostream* os) {
    *os << c.program << " " << c.label;
}

class BenchCommandLine : public testing::TestWithParam<argsCase> {};

TEST_P(BenchCommandLine, HelpAndBadArguments) {
    const argsCase& c = GetParam();
    const std::string name = c.program;
    const bool script = name.ends_with(".sh");
    const std::string path = script ? testutil::sourcePath("bench/" + name)
                                    : std::string(VANTOR_BINARY_DIR) + "/bench/" + name;
    if (!testutil::exists(path)) GTEST_SKIP() << path << " is not built";
    std::vector<std::string> command = {path};
    if (script) command = {"/bin/bash", path};
    command.insert(command.end(), c.args.begin(), c.args.end());
    testutil::tempFolder dir;
    const ran r = run(dir, command);
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    const std::string& shown = c.status == 0 ? r.out : r.err;
    EXPECT_NE(shown.find(c.says), std::string::npos) << shown;
    const std::string usage = "usage: " + (script ? "bench/" + name : name);
    EXPECT_EQ(shown.find(usage), c.status == 0 ? 0u : shown.find('\n') + 1) << shown;
    if (c.status == 0) {
        EXPECT_EQ(r.err, "");
    }
}

std::vector<argsCase> cases() {
    std::vector<argsCase> all;
    struct program {
        const char* name;
        std::vector<std::string> badValue;
        std::vector<std::string> tooMany;  // empty: what follows goes to another parser
    };
    const std::vector<program> programs = {
        {"bench_cpu", {"program.sim", "three"}, {"a", "1", "exactCycles", "b"}},
        {"bench_debugger", {"program.sim", "three"}, {"a", "1", "b"}},
        {"bench_diskwrite", {"0"}, {"1", "2"}},
        {"bench_dosboot", {"0"}, {"1", "2"}},
        {"bench_hdboot", {"five"}, {"1", "2"}},
        {"bench_headless", {"soon"}, {}},
        {"bench_machine", {"rom", "-"}, {"rom", "1", "2"}},
        {"bench_state", {"many"}, {"1", "disk.po", "2"}},
        {"bench_romFolder", {"many"}, {"1", "2"}},
        {"bench_video", {"1.5"}, {"1", "2"}},
        {"bench_prompt", {"1", "1000", "//e idle"}, {"1", "2", "//e loop", "3"}},
        {"sdl_idle.sh", {".", "soon"}, {"a", "1", "2", "3"}},
        {"idle.sh", {".", "1", "later"}, {"a", "1", "2", "3"}},
    };
    for (const program& p : programs) {
        for (const char* help : {"-h", "-help", "--help"})
            all.push_back({help, p.name, {help}, 0, "usage: "});
        all.push_back({"unknown", p.name, {"-nonsense"}, 1, "unknown option -nonsense"});
        all.push_back({"badValue", p.name, p.badValue, 1, p.badValue.back()});
        if (!p.tooMany.empty())
            all.push_back({"tooMany", p.name, p.tooMany, 1, "one argument too many"});
    }
    return all;
}

INSTANTIATE_TEST_SUITE_P(Programs, BenchCommandLine, testing::ValuesIn(cases()),
                         [](const testing::TestParamInfo<argsCase>& info) {
                             std::string name =
                                 std::string(info.param.program) + "_" + info.param.label;
                             for (char& ch : name)
                                 if (!isalnum(uint8_t(ch))) ch = '_';
                             return name + "_" + std::to_string(info.index);
                         });

// The status of a child that exited or was killed, put in words.
TEST(BenchDescribeEnd, ExitAndSignal) {
    auto endOf = [](auto body) {
        pid_t pid = fork();
        if (pid == 0) body();
        int status = 0;
        waitpid(pid, &status, 0);
        return status;
    };
    EXPECT_EQ(bench::describeEnd("sim65", endOf([] { _exit(139); })),
              "sim65 exited with status 139");
    EXPECT_EQ(bench::describeEnd("sim65", endOf([] {
                                     signal(SIGTERM, SIG_DFL);
                                     raise(SIGTERM);
                                     _exit(0);
                                 })),
              std::string("sim65 stopped by signal 15 (") + strsignal(SIGTERM) + ")");
}

}  // namespace
