// What a ROM folder of 200 files adds to the start-up: MainApple with the folder against
// MainApple with none, and the folder's scan alone. The worst case: every file has the size
// of a known dump, so every one is read and checksummed (none is one). Prints the medians
// over the repeats; exits with status 1 when the folder adds 50 ms or more.
//
// Usage: bench_romFolder [repeats]
#include "system/romFolder.h"

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "harness/benchProgram.h"
#include "system/mainApple.h"

namespace {

using benchClock = std::chrono::steady_clock;
constexpr double limitMs = 50;
constexpr int fileCount = 200;

double msSince(benchClock::time_point start) {
    return std::chrono::duration<double, std::milli>(benchClock::now() - start).count();
}

double median(std::vector<double> ms) {
    std::sort(ms.begin(), ms.end());
    return ms[ms.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    bench::arguments args(argc, argv, "[repeats]",
                          "Times the start-up with a ROM folder of 200 files of the known dumps' "
                          "sizes against the start-up with none.",
                          1);
    const long repeats = args.whole(0, "repeats", 21);

    std::string tmpl = (std::filesystem::temp_directory_path() / "vantor-bench-XXXXXX").string();
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back(0);
    if (!mkdtemp(buf.data())) {
        std::fprintf(stderr, "cannot make a temporary folder\n");
        return 1;
    }
    const std::string folder = buf.data();
    std::vector<size_t> sizes;
    for (const knownRomDump& k : knownRomDumps()) sizes.push_back(k.size);
    uintmax_t total = 0;
    for (int i = 0; i < fileCount; i++) {
        std::vector<char> bytes(sizes[size_t(i) % sizes.size()], char(i));
        total += bytes.size();
        std::FILE* f = std::fopen((folder + "/file" + std::to_string(i) + ".rom").c_str(), "wb");
        if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) {
            std::fprintf(stderr, "cannot write the files of %s\n", folder.c_str());
            return 1;
        }
        std::fclose(f);
    }

    std::vector<double> without, with, scan;
    const std::vector<std::string> common = {"-mhz", "0", "-noConfig"};
    try {
        for (long r = 0; r < repeats; r++) {
            std::vector<std::string> none = common, some = common;
            none.insert(none.end(), {"-romPath", ""});
            some.insert(some.end(), {"-romPath", folder});
            auto start = benchClock::now();
            MainApple(none);
            without.push_back(msSince(start));
            start = benchClock::now();
            MainApple(some);
            with.push_back(msSince(start));
            start = benchClock::now();
            romFolderScan s = scanRomFolder(folder);
            scan.push_back(msSince(start));
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    std::filesystem::remove_all(folder);

    const double added = median(with) - median(without);
    std::printf("%d files, %ju bytes, all read\n", fileCount, total);
    std::printf("start-up without a ROM folder: median %.2f ms\n", median(without));
    std::printf("start-up with the folder:      median %.2f ms (%.2f ms more)\n", median(with),
                added);
    std::printf("scan alone:                    median %.2f ms over %ld repeats\n", median(scan),
                repeats);
    const bool fast = added < limitMs;
    std::printf("%s\n", fast ? "under 50 ms" : "50 ms or more");
    return fast ? 0 : 1;
}
