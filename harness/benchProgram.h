// The command line of the benchmark programs, as the emulator's programs read theirs:
// -h, -help or --help prints the usage line on standard output and exits with status 0; an
// unknown option, a bad value or one argument too many prints the message and the usage
// line on standard error and exits with status 1. Also the words for how a child program
// ended, for the benchmarks that run another program.
#pragma once

#include <signal.h>
#include <string.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace bench {

class arguments {
  public:
    // `usage` lists what follows the program name; `what` is one line saying what the
    // program measures. With `passThrough`, what follows the `positional` arguments is kept
    // in `rest` (options for another parser); otherwise it is one argument too many.
    arguments(int argc, char** argv, const std::string& usage, const std::string& what,
              size_t positional, bool passThrough = false) {
        std::string name = argc > 0 ? argv[0] : "bench";
        program = name.substr(name.find_last_of('/') + 1);
        usageLine = "usage: " + program + (usage.empty() ? "" : " " + usage);
        for (int i = 1; i < argc; i++) {
            const std::string a = argv[i];
            if (a == "-h" || a == "-help" || a == "--help") {
                std::printf("%s\n%s\n", usageLine.c_str(), what.c_str());
                std::exit(0);
            }
        }
        for (int i = 1; i < argc; i++) {
            const std::string a = argv[i];
            if (values.size() == positional) {
                if (!passThrough) fail("one argument too many: " + a);
                rest.push_back(a);
                continue;
            }
            if (a.size() > 1 && a[0] == '-') fail("unknown option " + a);
            values.push_back(a);
        }
    }

    // Positional argument i as given, or `fallback` when absent.
    std::string text(size_t i, const std::string& fallback) const {
        return i < values.size() ? values[i] : fallback;
    }

    // Positional argument i as a whole number of at least `least`, or `fallback`.
    long whole(size_t i, const char* label, long fallback, long least = 1) const {
        if (i >= values.size()) return fallback;
        errno = 0;
        char* end = nullptr;
        const long v = std::strtol(values[i].c_str(), &end, 10);
        if (values[i].empty() || *end != 0 || errno != 0 || v < least)
            fail(std::string(label) + " must be a whole number of at least " +
                 std::to_string(least) + ", not " + values[i]);
        return v;
    }

    // Positional argument i as a number of seconds (zero or more), or `fallback`.
    double seconds(size_t i, const char* label, double fallback) const {
        if (i >= values.size()) return fallback;
        errno = 0;
        char* end = nullptr;
        const double v = std::strtod(values[i].c_str(), &end);
        if (values[i].empty() || *end != 0 || errno != 0 || !(v >= 0))
            fail(std::string(label) + " must be a number of seconds, not " + values[i]);
        return v;
    }

    [[noreturn]] void fail(const std::string& message) const {
        std::fprintf(stderr, "%s: %s\n%s\n", program.c_str(), message.c_str(), usageLine.c_str());
        std::exit(1);
    }

    std::string program;
    std::string usageLine;
    std::vector<std::string> rest;

  private:
    std::vector<std::string> values;
};

// How a child program ended, from the status waitpid gave: "sim65 exited with status 3",
// "sim65 stopped by signal 11 (Segmentation fault)".
inline std::string describeEnd(const std::string& who, int waitStatus) {
    if (WIFEXITED(waitStatus))
        return who + " exited with status " + std::to_string(WEXITSTATUS(waitStatus));
    if (WIFSIGNALED(waitStatus)) {
        const int sig = WTERMSIG(waitStatus);
        const char* name = strsignal(sig);
        return who + " stopped by signal " + std::to_string(sig) +
               (name ? std::string(" (") + name + ")" : "");
    }
    return who + " ended with wait status " + std::to_string(waitStatus);
}

}  // namespace bench
