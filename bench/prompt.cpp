// The machine's own run loop at full speed on the real ROMs, for the Apple ][+, the enhanced
// Apple //e, the unenhanced IIe and the Base 64A, on two kinds of work:
//
//   prompt: the BASIC prompt after power-on without a disk controller, where the ROM polls
//           the keyboard at $C000 (the //e blinks its cursor in software, the IIe calls
//           its $C100-$CFFF firmware with INTCXROM on every pass, and the Base 64A switches
//           between two of its ROM pages twice on every pass);
//   loop:   the Applesoft program 10 FOR I = 1 TO 100000 : A = A + I : NEXT, from the RETURN
//           of its RUN to the next "]" prompt.
//
// Each work runs `repeats` times in a fresh machine, the works taking turns; the line gives
// the median in emulated MHz, then each run. The ratios at the end compare the models and
// the works within each round: their median, range and the bootstrap interval of the median
// (on a busy host, give many rounds: the interval narrows with their square root).
//
// Each round also runs the vantorrun program on the same ROMs, without a disk controller, for
// as many emulated seconds as the prompt's cycles (its start-up measured by a run of no time
// and taken off), and gives its figure against the bench's own machine at the prompt.
//
// The Base 64A runs on the image of its four ROM pages with its character ROM; without them
// in the test data it is left out, named.
//
// Usage: bench_prompt [repeats] [prompt cycles] [only: "][+ prompt", "//e loop", "IIe prompt",
// "64A prompt", ...]
// With a work named last, only that one runs (for a profile of it).
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/errors.h"
#include "harness/benchProgram.h"
#include "machine/apple2.h"
#include "machine/boundedQueue.h"
#include "machine/characterGenerator.h"
#include "system/assembly.h"
#include "system/models.h"

namespace {

using benchClock = std::chrono::steady_clock;

std::string firmware(const char* name) {
    return std::string(VANTOR_SOURCE_DIR) + "/../shared/testdata/firmware/" + name;
}

enum class kind { plus, iie, enhanced, base64a };

struct model {
    const char* label;
    const char* shortName;  // in the names of the works
    const char* rom;
    kind k;
    const char* charRom;  // nullptr: the model's own
};

const model models[] = {
    {"Apple ][+", "][+", "apple2plus.rom", kind::plus, nullptr},
    {"Apple //e", "//e", "apple2e-enhanced.rom", kind::enhanced, nullptr},
    {"Apple IIe", "IIe", "apple2e.rom", kind::iie, nullptr},
    {"Base 64A", "64A", "base64a.rom", kind::base64a, "base64a-video.rom"},
};
constexpr int modelCount = 4;
constexpr int base64aModel = 3;  // the one model that may be left out

// A screen line shows the prompt when "]" stands at the start of the cursor's row and the
// cursor just after it.
bool promptShown(Apple2& a) {
    const uint8_t* ram = a.mmu->physicalMainRAM->data->data();
    uint16_t rowBase = uint16_t(ram[0x28] | ram[0x29] << 8);  // BASL/BASH
    uint8_t column = ram[0x24];                               // CH
    return column == 1 && rowBase >= 0x0400 && rowBase < 0x0800 && ram[rowBase] == 0xDD;
}

// Drives a work. Keys go into the machine's keyboard, as from the front ends; the work is
// watched by tasks that a thread of the bench posts every 500 us and that run on the
// emulation thread between two batches.
class driver {
  public:
    driver(Apple2& a, bool loop, uint64_t promptCycles)
        : a(a), loop(loop), promptCycles(promptCycles) {}

    // Power-on to the prompt first; then a fixed number of cycles at it, or the program
    // typed and run to the next prompt.
    void look() {
        if (done) return;
        uint64_t cycles = a.cpu->GetCycles();
        if (!loop) {
            if (!started) {
                if (promptShown(a)) start(cycles);
            } else if (cycles - startCycles >= promptCycles) {
                finish(cycles);
            }
            return;
        }
        if (!typed) {
            if (!promptShown(a)) return;
            typed = true;
            for (char c : program) a.keyboard().push(uint8_t(c));
        } else if (!started) {
            // The loop is timed from the RETURN of its RUN.
            if (a.keyboard().waiting() == 0) start(cycles);
        } else if (promptShown(a)) {
            finish(cycles);
        }
    }

    void start(uint64_t cycles) {
        started = true;
        startCycles = cycles;
        startTime = benchClock::now();
    }

    void finish(uint64_t cycles) {
        endCycles = cycles;
        endTime = benchClock::now();
        done = true;
        a.commandChannel->tryPut(cmdStop);
    }

    double mhz() const {
        double seconds = std::chrono::duration<double>(endTime - startTime).count();
        return double(endCycles - startCycles) / seconds / 1e6;
    }

    // About 330 million cycles, as long as the prompt's work: short runs suffer most from a
    // busy host.
    const std::string program = "10 FOR I = 1 TO 100000 : A = A + I : NEXT\rRUN\r";
    Apple2& a;
    bool loop;
    uint64_t promptCycles;
    bool typed = false, started = false;
    std::atomic<bool> done{false};
    uint64_t startCycles = 0, endCycles = 0;
    benchClock::time_point startTime, endTime;
};

double runOnce(const model& m, bool loop, uint64_t promptCycles) {
    Apple2 a;
    a.setup(true, 0, true, false);  // full speed
    if (m.k == kind::enhanced)
        setApple2eEnhanced(a);
    else if (m.k == kind::iie)
        setApple2e(a);
    else if (m.k == kind::base64a)
        setBase64a(a);
    else
        setApple2plus(a);
    if (m.k == kind::base64a) {
        loadBase64aRomImage(&a, firmware(m.rom));  // its four pages one after the other
        a.cg = newCharacterGenerator(firmware(m.charRom), charGenColumnsMapBase64a);
    } else {
        LoadRom(a, firmware(m.rom));
    }
    if (m.k == kind::plus || m.k == kind::base64a) AddLanguageCard(a, 0);
    driver d(a, loop, promptCycles);
    std::thread watch([&] {
        while (!d.done) {
            a.PostTask([&d](Apple2&) { d.look(); });
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    });
    a.Run();
    d.done = true;  // also when the run loop ended otherwise
    watch.join();
    if (d.endCycles == 0) stopProgram("the work did not end");
    return d.mhz();
}

// vantorrun at the prompt: the emulated MHz of a run of `cycles`, less its start-up.
double vantorrunOnce(const model& m, uint64_t cycles) {
    const char* modelName = m.k == kind::plus      ? "2plus"
                            : m.k == kind::iie     ? "2e"
                            : m.k == kind::base64a ? "base64a"
                                                   : "2enh";
    const double seconds = double(cycles) * slowCycleDurationNs / 1e9;
    // The image of the Base 64A's four pages is taken from a ROM folder only.
    const std::string roms = m.k == kind::base64a ? " -romPath '" + firmware("") + "' -charRom '" +
                                                        firmware(m.charRom) + "'"
                                                  : " -rom '" + firmware(m.rom) + "'";
    auto timed = [&](double wait) {
        const std::string command =
            std::string("'") + VANTOR_BINARY_DIR + "/vantorrun/vantorrun' -model " + modelName +
            roms + " -disk2Slot -1 -step 'wait " + std::to_string(wait) + "' >/dev/null";
        const auto start = benchClock::now();
        if (std::system(command.c_str()) != 0) stopProgram("vantorrun failed: " + command);
        return std::chrono::duration<double>(benchClock::now() - start).count();
    };
    const double startup = timed(0);
    const double whole = timed(seconds);
    return double(cycles) / (whole - startup) / 1e6;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Where the median of the rounds' ratios would lie 95 times in 100 on another run of the same
// size if the rounds were independent, by the bootstrap: the median of rounds drawn again, with
// replacement, 2000 times. A busy host's slow spells span several rounds, so runs at other
// times or on other cores are the check of it. The seed is fixed: the same rounds give the
// same interval.
std::pair<double, double> medianInterval(const std::vector<double>& v) {
    std::mt19937 draw(6502);
    std::uniform_int_distribution<size_t> pick(0, v.size() - 1);
    std::vector<double> medians, sample(v.size());
    for (int i = 0; i < 2000; i++) {
        for (double& x : sample) x = v[pick(draw)];
        medians.push_back(median(sample));
    }
    std::sort(medians.begin(), medians.end());
    return {medians[50], medians[1949]};
}

}  // namespace

int main(int argc, char** argv) {
    const bench::arguments args(
        argc, argv,
        "[repeats [prompt cycles [\"][+ prompt\" | \"//e loop\" | \"IIe prompt\" | "
        "\"64A prompt\" | ...]]]",
        "Runs the ][+, the //e, the IIe and the Base 64A at the BASIC prompt and on an Applesoft "
        "loop at full speed and gives the emulated MHz (7 rounds, 300,000,000 cycles at the "
        "prompt).",
        3);
    const int repeats = int(args.whole(0, "repeats", 7));
    const uint64_t promptCycles = uint64_t(args.whole(1, "prompt cycles", 300'000'000));
    const std::string only = args.text(2, "");
    auto workName = [](int i, int work) {
        return std::string(models[i].shortName) + (work ? " loop" : " prompt");
    };
    bool known = only.empty();
    for (int i = 0; i < modelCount; i++)
        for (int work = 0; work < 2; work++) known = known || only == workName(i, work);
    if (!known) args.fail("no work named " + only);
    // A file of the test data that a model needs and that is absent, or nullptr.
    auto missing = [](const model& m) -> const char* {
        for (const char* f : {m.rom, m.charRom})
            if (f && access(firmware(f).c_str(), R_OK) != 0) return f;
        return nullptr;
    };
    for (int i = 0; i < base64aModel; i++) {
        if (const char* f = missing(models[i])) {
            std::printf("skipped: no %s at %s\n", f, firmware(f).c_str());
            return 0;
        }
    }
    bool present[modelCount];
    for (int i = 0; i < modelCount; i++) present[i] = missing(models[i]) == nullptr;
    if (const char* f = missing(models[base64aModel])) {
        std::printf("%s left out: no %s at %s\n", models[base64aModel].label, f,
                    firmware(f).c_str());
        if (only.rfind(models[base64aModel].shortName, 0) == 0) return 0;
    }
    try {
        // The works take turns, so that every round sees the host in about the same state;
        // the ratios are taken within a round, then their median. Each round starts with
        // another model, so that no model always follows the same work.
        std::vector<double> runs[modelCount][2];
        // ][+ prompt / ][+ loop, //e prompt / ][+ prompt, //e loop / ][+ loop,
        // IIe prompt / //e prompt, IIe loop / //e loop, 64A prompt / ][+ prompt,
        // 64A loop / ][+ loop.
        constexpr int ratioCount = 7;
        std::vector<double> ratios[ratioCount];
        std::vector<double> vantorrunRuns[modelCount], vantorrunRatios[modelCount];
        for (int r = 0; r < repeats; r++) {
            double round[modelCount][2] = {};
            for (int work = 0; work < 2; work++) {
                for (int turn = 0; turn < modelCount; turn++) {
                    const int i = (turn + r) % modelCount;
                    if (!present[i] || (!only.empty() && only != workName(i, work))) continue;
                    round[i][work] = runOnce(models[i], work == 1, promptCycles);
                    runs[i][work].push_back(round[i][work]);
                }
            }
            if (only.empty()) {
                for (int i = 0; i < modelCount; i++) {
                    if (!present[i]) continue;
                    const double v = vantorrunOnce(models[i], promptCycles);
                    vantorrunRuns[i].push_back(v);
                    vantorrunRatios[i].push_back(v / round[i][0]);
                }
                ratios[0].push_back(round[0][0] / round[0][1]);
                ratios[1].push_back(round[1][0] / round[0][0]);
                ratios[2].push_back(round[1][1] / round[0][1]);
                ratios[3].push_back(round[2][0] / round[1][0]);
                ratios[4].push_back(round[2][1] / round[1][1]);
                if (present[base64aModel]) {
                    ratios[5].push_back(round[3][0] / round[0][0]);
                    ratios[6].push_back(round[3][1] / round[0][1]);
                }
            }
        }
        for (int work = 0; work < 2; work++) {
            for (int i = 0; i < modelCount; i++) {
                if (runs[i][work].empty()) continue;
                std::printf("%-10s %-6s median %7.1f emulated MHz  (runs:", models[i].label,
                            work ? "loop" : "prompt", median(runs[i][work]));
                for (double v : runs[i][work]) std::printf(" %.1f", v);
                std::printf(")\n");
            }
        }
        for (int i = 0; i < modelCount && only.empty(); i++) {
            if (!present[i]) continue;
            std::printf(
                "%-10s vantorrun prompt median %7.1f emulated MHz, %.3f of the prompt "
                "above (runs:",
                models[i].label, median(vantorrunRuns[i]), median(vantorrunRatios[i]));
            for (double v : vantorrunRuns[i]) std::printf(" %.1f", v);
            std::printf(")\n");
        }
        static const char* const ratioNames[ratioCount] = {
            "][+ prompt / ][+ loop",   "//e prompt / ][+ prompt", "//e loop / ][+ loop",
            "IIe prompt / //e prompt", "IIe loop / //e loop",     "64A prompt / ][+ prompt",
            "64A loop / ][+ loop"};
        for (int k = 0; k < ratioCount && only.empty(); k++) {
            std::vector<double>& v = ratios[k];
            if (v.empty()) continue;
            std::sort(v.begin(), v.end());
            const auto [low, high] = medianInterval(v);
            std::printf(
                "%s: median %.3f (range %.2f-%.2f; 95%% interval of the median %.3f-%.3f)\n",
                ratioNames[k], median(v), v.front(), v.back(), low, high);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
