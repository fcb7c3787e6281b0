// The whole Apple ][+ at full speed: processor, memory manager, I/O page and the language
// card in slot 0, running the real ROM's Applesoft. The program
//
//     10 FOR I = 1 TO 20000 : A = A + I : NEXT
//
// is typed in and RUN; the figures are those of the RUN, from its RETURN to the "]" prompt.
//
// Usage: bench_machine [apple2plus.rom [repeats]]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/errors.h"
#include "harness/benchProgram.h"
#include "machine/apple2.h"
#include "system/assembly.h"
#include "system/models.h"

namespace {

const std::string program = "10 FOR I = 1 TO 20000 : A = A + I : NEXT\rRUN\r";
const std::string check = "PRINT A\r";
const char* const expectedSum = "200010000";  // 1 + 2 + ... + 20000

using benchClock = std::chrono::steady_clock;

// Types the program into the keyboard, whose queue hands the ROM one key each time it clears
// the strobe, then watches for the prompt between two batches: the RUN starts once the
// program has taken its last key, and ends at the first batch with "]" at the start of the
// cursor's row and the cursor just after it. Then it types PRINT A and waits for the prompt
// once more.
class typist {
  public:
    explicit typist(Apple2& a) : a(a) { push(program); }

    // Called after each batch.
    void step() {
        const bool taken = a.keyboard().waiting() == 0;
        if (!runTyped) {
            if (!taken) return;
            runStart = benchClock::now();
            runStartCycles = a.cpu->GetCycles();
            runTyped = true;
            return;
        }
        if (!runDone) {
            if (promptShown()) {
                runEnd = benchClock::now();
                runEndCycles = a.cpu->GetCycles();
                runDone = true;
                push(check);
            }
            return;
        }
        if (!checkTyped) {
            checkTyped = taken;
            return;
        }
        if (!finished && promptShown()) finished = true;
    }

    void push(const std::string& keys) {
        for (char c : keys)
            if (!a.keyboard().push(uint8_t(c))) stopProgram("the keyboard's queue is full");
    }

    bool promptShown() const {
        const uint8_t* ram = a.mmu->physicalMainRAM->data->data();
        uint16_t rowBase = uint16_t(ram[0x28] | ram[0x29] << 8);  // BASL/BASH
        uint8_t column = ram[0x24];                               // CH
        return column == 1 && rowBase >= 0x0400 && rowBase < 0x0800 && ram[rowBase] == 0xDD;
    }

    // Whether the text page shows `text` (normal characters) anywhere.
    bool screenShows(const std::string& text) const {
        const uint8_t* ram = a.mmu->physicalMainRAM->data->data();
        for (int row = 0; row < 24; row++) {
            std::string line;
            int base = 0x0400 + (row % 8) * 128 + (row / 8) * 40;
            for (int c = 0; c < 40; c++) line += char(ram[base + c] & 0x7F);
            if (line.find(text) != std::string::npos) return true;
        }
        return false;
    }

    Apple2& a;
    bool runTyped = false, runDone = false, checkTyped = false, finished = false;
    benchClock::time_point runStart, runEnd;
    uint64_t runStartCycles = 0, runEndCycles = 0;
};

struct result {
    double seconds;
    uint64_t cycles;
    uint64_t instructions;
};

result runOnce(const std::string& romFile) {
    Apple2 a;
    a.setup(true, 0, true, false);  // full speed
    setApple2plus(a);
    LoadRom(a, romFile);
    AddLanguageCard(a, 0);
    a.cpu->Reset();
    typist keys(a);
    uint64_t instructions = 0, runStartInstructions = 0, runEndInstructions = 0;
    const uint64_t limit = 4'000'000'000ull;
    // Batches of 100 as in the machine's own run loop.
    while (!keys.finished && instructions < limit) {
        a.cpu->ExecuteInstructions(100);
        instructions += 100;
        keys.step();
        if (keys.runTyped && runStartInstructions == 0) runStartInstructions = instructions;
        if (keys.runDone && runEndInstructions == 0) runEndInstructions = instructions;
    }
    if (!keys.finished) stopProgram("the program did not come back to the prompt");
    if (!keys.screenShows(expectedSum))
        stopProgram(std::string("PRINT A did not show ") + expectedSum);

    result r;
    r.seconds = std::chrono::duration<double>(keys.runEnd - keys.runStart).count();
    r.cycles = keys.runEndCycles - keys.runStartCycles;
    r.instructions = runEndInstructions - runStartInstructions;
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    const bench::arguments args(argc, argv, "[apple2plus.rom [repeats]]",
                                "Runs an Applesoft loop on the whole Apple ][+ at full speed and "
                                "gives the emulated MHz (median and range of 9 runs).",
                                2);
    const std::string rom = args.text(
        0, std::string(VANTOR_SOURCE_DIR) + "/../shared/testdata/firmware/apple2plus.rom");
    const long repeats = std::max(1L, args.whole(1, "repeats", 9));
    if (access(rom.c_str(), R_OK) != 0) {
        std::printf("skipped: no Apple ][+ ROM at %s (give its path as the first argument)\n",
                    rom.c_str());
        return 0;
    }
    try {
        std::vector<double> figures;
        for (int i = 0; i < repeats; i++) {
            result r = runOnce(rom);
            double mhz = double(r.cycles) / r.seconds / 1e6;
            double ips = double(r.instructions) / r.seconds;
            std::printf(
                "run %d: %llu cycles, ~%llu instructions in %.3f s: %.1f emulated MHz, "
                "%.1f million instructions/s\n",
                i + 1, (unsigned long long)r.cycles, (unsigned long long)r.instructions, r.seconds,
                mhz, ips / 1e6);
            figures.push_back(mhz);
        }
        std::sort(figures.begin(), figures.end());
        const double median = figures[figures.size() / 2];
        std::printf(
            "median: %.1f emulated MHz (%.0fx an Apple ][+ at 1.0227 MHz), range "
            "%.1f-%.1f\n",
            median, median / 1.0227142857142857, figures.front(), figures.back());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
