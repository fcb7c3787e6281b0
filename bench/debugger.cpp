// The debugger's cost: bench_cpu's 6502 program (bench/cpu6502/) on an enhanced //e, run
// once with no debugger attached and once through an attached debugger with one PC
// breakpoint set, at the program's exit call. Prints the median run of each (emulated
// cycles, host seconds, emulated MHz) with the range of the runs, and the ratio of the
// medians; both runs must end with the program's checksum in A.
//
// The program is built for cc65's sim6502 target: it loads at $0200 and keeps its C stack
// below $FFF0, so the language card's RAM is switched in for reading and writing at
// $D000-$FFFF. It ends with a JSR to $FFF9.
//
// Usage: bench_debugger [program.sim [runs]]
#include "debugger/debugger.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "common/errors.h"
#include "harness/benchProgram.h"
#include "system/mainApple.h"

namespace {

#ifndef VANTOR_CPU_PROGRAM
#define VANTOR_CPU_PROGRAM ""
#endif

constexpr uint16_t paravirtFirst = 0xFFF4;
constexpr uint16_t paravirtExit = 0xFFF9;

struct program {
    uint16_t load = 0;
    uint16_t reset = 0;
    std::vector<uint8_t> bytes;
};

// sim65's format: "sim65", version 2, CPU type, the C stack pointer's zero-page address, load
// address, reset address, then the bytes.
program readProgram(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw startupError("cannot read " + path);
    std::vector<uint8_t> f((std::istreambuf_iterator<char>(in)), {});
    if (f.size() < 12 || std::memcmp(f.data(), "sim65", 5) != 0 || f[5] != 2 || f[6] != 0)
        throw startupError(path + " is not a sim65 version 2 program for the 6502");
    program p;
    p.load = uint16_t(f[8] | f[9] << 8);
    p.reset = uint16_t(f[10] | f[11] << 8);
    p.bytes.assign(f.begin() + 12, f.end());
    if (p.load < 0x0200 || p.load + p.bytes.size() > 0xC000)
        throw startupError(path + " does not fit in the //e's main RAM below $C000");
    return p;
}

struct result {
    uint64_t cycles = 0;
    double seconds = 0;
    int status = 0;
};

// A //e at the program's start: the language card's RAM bank 2 read and written at
// $D000-$FFFF (two reads of $C083), the program in main RAM.
std::unique_ptr<Apple2> machineWith(const program& p) {
    std::unique_ptr<Apple2> a = MainApple({"-model", "2enh", "-mhz", "0"});
    a->mmu->remap();
    a->cpu->Reset();
    a->mmu->Peek(0xC083);
    a->mmu->Peek(0xC083);
    for (size_t i = 0; i < p.bytes.size(); i++) a->mmu->Poke(uint16_t(p.load + i), p.bytes[i]);
    a->mmu->remap();
    a->cpu->reg.setPC(p.reset);
    a->cpu->reg.setSP(0xFF);
    return a;
}

result finish(Apple2& a, std::chrono::steady_clock::time_point start, const char* who) {
    const auto end = std::chrono::steady_clock::now();
    if (a.cpu->reg.getPC() != paravirtExit)
        throw startupError(std::string(who) + ": the program stopped at $" +
                           std::to_string(a.cpu->reg.getPC()) + ", not at its exit call");
    result r;
    r.cycles = a.cpu->GetCycles();
    r.seconds = std::chrono::duration<double>(end - start).count();
    r.status = a.cpu->reg.getA();
    return r;
}

result runAlone(const program& p) {
    std::unique_ptr<Apple2> a = machineWith(p);
    const uint64_t before = a->cpu->GetCycles();
    const auto start = std::chrono::steady_clock::now();
    while (a->cpu->reg.getPC() < paravirtFirst)
        a->cpu->ExecuteInstructionsUntil(1 << 20,
                                         [](uint16_t pc, uint64_t) { return pc >= paravirtFirst; });
    result r = finish(*a, start, "without the debugger");
    r.cycles -= before;
    return r;
}

result runDebugged(const program& p) {
    std::unique_ptr<Apple2> a = machineWith(p);
    debugger d(*a);
    const std::string answer = d.execute("break $FFF9");
    if (answer.find("error") != std::string::npos) throw startupError("break: " + answer);
    const uint64_t before = a->cpu->GetCycles();
    const auto start = std::chrono::steady_clock::now();
    while (!d.isStopped()) d.runInstructions(1 << 20);
    result r = finish(*a, start, "with the debugger");
    r.cycles -= before;
    return r;
}

result median(std::vector<result> runs) {
    std::sort(runs.begin(), runs.end(),
              [](const result& x, const result& y) { return x.seconds < y.seconds; });
    return runs[runs.size() / 2];
}

void print(const char* who, const result& r, const std::vector<result>& runs) {
    double low = 0, high = 0;
    for (const result& x : runs) {
        const double mhz = double(x.cycles) / x.seconds / 1e6;
        low = low == 0 || mhz < low ? mhz : low;
        high = mhz > high ? mhz : high;
    }
    std::printf("%-28s %12llu cycles %8.3f s %9.1f MHz (%.1f-%.1f MHz)\n", who,
                static_cast<unsigned long long>(r.cycles), r.seconds,
                double(r.cycles) / r.seconds / 1e6, low, high);
}

}  // namespace

int main(int argc, char** argv) {
    const bench::arguments args(argc, argv, "[program.sim [runs]]",
                                "Runs bench_cpu's 6502 program on an enhanced //e without and "
                                "with the debugger attached (one PC breakpoint) and compares "
                                "their speed (median of 5 runs).",
                                2);
    const std::string path = args.text(0, VANTOR_CPU_PROGRAM);
    const long runs = std::max(1L, args.whole(1, "runs", 5));
    if (path.empty()) {
        std::printf("bench_debugger: no 6502 program (cc65 was not found at build time)\n");
        return 0;
    }
    try {
        const program p = readProgram(path);
        // Alternate runs, so that other load on the host weighs on both.
        std::vector<result> alone, debugged;
        for (long i = 0; i < runs; i++) {
            alone.push_back(runAlone(p));
            debugged.push_back(runDebugged(p));
        }
        const result x = median(alone), y = median(debugged);
        print("no debugger", x, alone);
        print("debugger, one breakpoint", y, debugged);
        if (x.status != y.status || x.cycles != y.cycles) {
            std::printf("the runs differ: %d after %llu cycles alone, %d after %llu debugged\n",
                        x.status, static_cast<unsigned long long>(x.cycles), y.status,
                        static_cast<unsigned long long>(y.cycles));
            return 1;
        }
        std::printf("both returned %d\n", x.status);
        std::printf("debugged/alone of the medians, in emulated cycles per second: %.3f\n",
                    (double(y.cycles) / y.seconds) / (double(x.cycles) / x.seconds));
        std::vector<double> rounds;
        for (size_t i = 0; i < alone.size(); i++)
            rounds.push_back((double(debugged[i].cycles) / debugged[i].seconds) /
                             (double(alone[i].cycles) / alone[i].seconds));
        std::sort(rounds.begin(), rounds.end());
        std::printf("debugged/alone round by round: median %.3f (range %.3f-%.3f)\n",
                    rounds[rounds.size() / 2], rounds.front(), rounds.back());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
