// Processor speed: a CPU-bound program built with cc65 for its sim6502 target runs on our
// NMOS 6502 in flat RAM, unregulated, and under sim65, the simulator shipped with cc65.
// Prints the median run of each (emulated cycles, host seconds, emulated MHz, instructions
// per second) with the range of the runs, and the ratio of the median emulated clock rates.
// The program's main returns a checksum of its results (139 for bench/cpu6502/bench.c),
// which sim65 gives as its exit status and our processor leaves in A at the exit call; the
// two are compared.
//
// Usage: bench_cpu [program.sim [runs [exactCycles]]]; exactCycles runs ours with the chip's
// timing.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/errors.h"
#include "core6502/execute.h"
#include "harness/benchProgram.h"

extern char** environ;

namespace {

#ifndef VANTOR_CPU_PROGRAM
#define VANTOR_CPU_PROGRAM ""
#endif
#ifndef VANTOR_SIM65
#define VANTOR_SIM65 "sim65"
#endif

class flatRAM : public Memory {
  public:
    flatRAM() : ram(65536) {
        for (int p = 0; p < 256; p++) {
            readPage[p] = ram.data() + p * 256;
            writePage[p] = ram.data() + p * 256;
        }
    }
    uint8_t Peek(uint16_t a) override { return ram[a]; }
    uint8_t PeekCode(uint16_t a) override { return ram[a]; }
    void Poke(uint16_t a, uint8_t v) override { ram[a] = v; }
    std::vector<uint8_t> ram;
};

// A program in sim65's format: "sim65", version 2, CPU type, zero-page address of the C
// stack pointer, load address, reset address, then the bytes to load.
struct simProgram {
    bool cmos = false;
    uint16_t load = 0;
    uint16_t reset = 0;
    std::vector<uint8_t> bytes;
};

simProgram readProgram(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw startupError("cannot read " + path);
    std::vector<uint8_t> f((std::istreambuf_iterator<char>(in)), {});
    if (f.size() < 12 || std::memcmp(f.data(), "sim65", 5) != 0 || f[5] != 2)
        throw startupError(path + " is not a sim65 version 2 program");
    simProgram p;
    p.cmos = f[6] != 0;
    p.load = uint16_t(f[8] | f[9] << 8);
    p.reset = uint16_t(f[10] | f[11] << 8);
    p.bytes.assign(f.begin() + 12, f.end());
    if (p.load + p.bytes.size() > 0xFFF0) throw startupError(path + " does not fit in memory");
    return p;
}

// sim65's paravirtual entry points occupy $FFF4-$FFF9; the program calls exit at $FFF9.
constexpr uint16_t paravirtFirst = 0xFFF4;
constexpr uint16_t paravirtExit = 0xFFF9;

struct result {
    uint64_t cycles = 0;
    uint64_t instructions = 0;
    double seconds = 0;
    int status = 0;      // the program's result
    int waitStatus = 0;  // sim65 only: how the process ended
};

result runOurs(const simProgram& p, bool exact) {
    flatRAM m;
    std::copy(p.bytes.begin(), p.bytes.end(), m.ram.begin() + p.load);
    State s = p.cmos ? NewCMOS65c02(&m) : NewNMOS6502(&m);
    if (exact) enableExactCycles(s);
    s.reg.setPC(p.reset);
    s.reg.setSP(0xFF);
    result r;
    const auto start = std::chrono::steady_clock::now();
    uint64_t n = 0;
    while (s.reg.getPC() < paravirtFirst)
        n += uint64_t(s.ExecuteInstructionsUntil(
            1 << 20, [](uint16_t pc, uint64_t) { return pc >= paravirtFirst; }));
    const auto end = std::chrono::steady_clock::now();
    if (s.reg.getPC() != paravirtExit) {
        std::fprintf(stderr, "the program called the unsupported paravirtual entry $%04X\n",
                     s.reg.getPC());
        std::exit(1);
    }
    r.cycles = s.GetCycles();
    r.instructions = n;
    r.seconds = std::chrono::duration<double>(end - start).count();
    r.status = s.reg.getA();
    return r;
}

result runSim65(const std::string& sim65, const std::string& program) {
    int out[2];
    if (pipe(out) != 0) throw startupError("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<std::string> args = {sim65, "-c", program};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid;
    const auto start = std::chrono::steady_clock::now();
    int err = posix_spawnp(&pid, sim65.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (err != 0) {
        close(out[0]);
        throw startupError("cannot run " + sim65 + ": " + std::strerror(err));
    }
    std::string text;
    char buf[256];
    ssize_t got;
    while ((got = read(out[0], buf, sizeof buf)) > 0) text.append(buf, size_t(got));
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    const auto end = std::chrono::steady_clock::now();
    result r;
    r.seconds = std::chrono::duration<double>(end - start).count();
    r.waitStatus = status;
    if (!WIFEXITED(status)) return r;
    r.status = WEXITSTATUS(status);
    // sim65 -c prints "<n> cycles".
    const size_t at = text.find(" cycles");
    if (at == std::string::npos) throw startupError("sim65 printed no cycle count: " + text);
    size_t begin = text.rfind('\n', at);
    begin = begin == std::string::npos ? 0 : begin + 1;
    r.cycles = std::strtoull(text.c_str() + begin, nullptr, 10);
    return r;
}

// The run of median time.
result median(std::vector<result> runs) {
    std::sort(runs.begin(), runs.end(),
              [](const result& a, const result& b) { return a.seconds < b.seconds; });
    return runs[runs.size() / 2];
}

void print(const char* who, const result& r, uint64_t instructions,
           const std::vector<result>& runs) {
    double low = 0, high = 0;
    for (const result& x : runs) {
        const double mhz = double(x.cycles) / x.seconds / 1e6;
        low = low == 0 || mhz < low ? mhz : low;
        high = mhz > high ? mhz : high;
    }
    std::printf("%-22s %12llu cycles %8.3f s %9.1f MHz %8.1f M instructions/s (%.1f-%.1f MHz)\n",
                who, static_cast<unsigned long long>(r.cycles), r.seconds,
                double(r.cycles) / r.seconds / 1e6, double(instructions) / r.seconds / 1e6, low,
                high);
}

}  // namespace

int main(int argc, char** argv) {
    const bench::arguments args(argc, argv, "[program.sim [runs [exactCycles]]]",
                                "Runs a sim65 program on our 6502 and under sim65 and compares "
                                "their speed (default: the program built from bench/cpu6502/, "
                                "median of 5 runs); exactCycles gives ours the chip's timing.",
                                3);
    const std::string program = args.text(0, VANTOR_CPU_PROGRAM);
    const long runs = std::max(1L, args.whole(1, "runs", 5));
    const std::string timing = args.text(2, "");
    if (!timing.empty() && timing != "exactCycles") {
        std::fprintf(stderr, "bench_cpu: the third argument is exactCycles or nothing\n");
        return 1;
    }
    const bool exact = !timing.empty();
    if (program.empty()) {
        std::printf("bench_cpu: no 6502 program (cc65 was not found at build time)\n");
        return 0;
    }
    try {
        const simProgram p = readProgram(program);
        std::printf("program %s: %zu bytes at $%04X, %s\n", program.c_str(), p.bytes.size(), p.load,
                    p.cmos ? "65C02" : "6502");
        // The runs of the two alternate, so that other load on the host weighs on both; the
        // figures are the medians.
        std::vector<result> ourRuns, theirRuns;
        result theirs;
        bool haveSim65 = true;
        for (long i = 0; i < runs; i++) {
            ourRuns.push_back(runOurs(p, exact));
            if (!haveSim65) continue;
            try {
                result r = runSim65(VANTOR_SIM65, program);
                if (!WIFEXITED(r.waitStatus)) {
                    theirs = r;
                    theirRuns.clear();
                    break;
                }
                theirRuns.push_back(r);
            } catch (const startupError& e) {
                std::printf("sim65 not run: %s\n", e.what());
                haveSim65 = false;
            }
        }
        const result ours = median(ourRuns);
        print(p.cmos ? "vantor 65C02" : "vantor NMOS 6502", ours, ours.instructions, ourRuns);
        if (!haveSim65) return 0;
        if (!theirRuns.empty()) theirs = median(theirRuns);
        const std::string sim65End = bench::describeEnd("sim65", theirs.waitStatus);
        if (!WIFEXITED(theirs.waitStatus)) {
            std::printf("the program returned %d on our processor, but %s\n", ours.status,
                        sim65End.c_str());
            return 1;
        }
        // Same program, same instruction stream: sim65 executes as many instructions.
        print("sim65", theirs, ours.instructions, theirRuns);
        if (theirs.status != ours.status) {
            std::printf("results differ: the program returned %d on our processor; %s\n",
                        ours.status, sim65End.c_str());
            return 1;
        }
        std::printf("results agree: the program returned %d on both (%s, a normal end)\n",
                    ours.status, sim65End.c_str());
        const double ratio =
            (double(ours.cycles) / ours.seconds) / (double(theirs.cycles) / theirs.seconds);
        std::printf("ratio ours/sim65 of the medians, in emulated cycles per second: %.2f\n",
                    ratio);
        // Each round's two runs follow each other and see the host in about the same state.
        if (theirRuns.size() == ourRuns.size()) {
            std::vector<double> rounds;
            for (size_t i = 0; i < ourRuns.size(); i++)
                rounds.push_back((double(ourRuns[i].cycles) / ourRuns[i].seconds) /
                                 (double(theirRuns[i].cycles) / theirRuns[i].seconds));
            std::sort(rounds.begin(), rounds.end());
            std::printf("ratio ours/sim65 round by round: median %.2f (range %.2f-%.2f)\n",
                        rounds[rounds.size() / 2], rounds.front(), rounds.back());
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
