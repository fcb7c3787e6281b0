// Saving and restoring the machine state of the default enhanced //e (every default card,
// 8 MB of RAMWorks, the store's boot disk turning in drive 1) into a file and back, as F8
// and Shift+F8 do in the window. The machine is booted for three emulated seconds and its
// RAMWorks banks are filled with varied bytes first. Prints the median and the slowest of
// each over the repeats; exits with status 1 when a median is 50 ms or more. With a hard
// disk image, the machine holds it in slot 7 too: each save and restore then reads it whole
// for its checksum.
//
// Usage: bench_state [repeats [hard disk image]]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "harness/benchProgram.h"
#include "system/machineState.h"
#include "system/mainApple.h"

namespace {

using benchClock = std::chrono::steady_clock;
constexpr double limitMs = 50;

double msSince(benchClock::time_point start) {
    return std::chrono::duration<double, std::milli>(benchClock::now() - start).count();
}

struct figures {
    double median, slowest;
};

figures of(std::vector<double> ms) {
    std::sort(ms.begin(), ms.end());
    return {ms[ms.size() / 2], ms.back()};
}

}  // namespace

int main(int argc, char** argv) {
    bench::arguments args(argc, argv, "[repeats [hard disk image]]",
                          "Times a machine state save and restore of the default enhanced //e "
                          "with 8 MB of RAMWorks (and a hard disk when one is named).",
                          2);
    const long repeats = args.whole(0, "repeats", 21);
    const std::string hardDisk = args.text(1, "");

    std::vector<std::string> options = {"-mhz", "0"};
    if (!hardDisk.empty()) options.insert(options.end(), {"-hd", hardDisk});
    std::unique_ptr<Apple2> a;
    try {
        a = MainApple(options);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    a->mmu->remap();
    a->cpu->Reset();
    while (a->cpu->GetCycles() < 3'000'000) a->cpu->ExecuteInstructions(10000);
    uint32_t x = 0x12345678;
    for (auto& bank : a->mmu->physicalExtRAM) {
        for (uint8_t& b : *bank->data) {
            x = x * 1664525u + 1013904223u;
            b = uint8_t(x >> 24);
        }
    }

    std::string file = (std::filesystem::temp_directory_path() /
                        ("bench-state-" + std::to_string(getpid()) + ".state"))
                           .string();
    std::vector<double> saves, restores;
    size_t bytes = 0;
    try {
        for (long i = 0; i < repeats; i++) {
            auto start = benchClock::now();
            SaveMachineState(*a, file);
            saves.push_back(msSince(start));
            start = benchClock::now();
            RestoreMachineState(*a, file);
            restores.push_back(msSince(start));
        }
        bytes = size_t(std::filesystem::file_size(file));
    } catch (const stateError& e) {
        std::fprintf(stderr, "%s\n", e.what());
        std::filesystem::remove(file);
        return 1;
    }
    std::filesystem::remove(file);

    figures save = of(saves), restore = of(restores);
    std::printf("state file: %zu bytes (%zu RAMWorks banks of 64 KB)\n", bytes,
                a->mmu->physicalExtRAM.size());
    std::printf("save:    median %.2f ms, slowest %.2f ms over %ld repeats\n", save.median,
                save.slowest, repeats);
    std::printf("restore: median %.2f ms, slowest %.2f ms over %ld repeats\n", restore.median,
                restore.slowest, repeats);
    bool fast = save.median < limitMs && restore.median < limitMs;
    std::printf("%s\n", fast ? "both under 50 ms" : "over 50 ms");
    return fast ? 0 : 1;
}
