// Writing one track through the medium, as DOS 3.3 does (6656 disk bytes: sync bytes every
// 40 cycles, the others every 32), then stopping the motor, which saves it: on a DSK sector
// image (decoded back into sectors, one positioned write) and on a WOZ 2 image of 35 tracks
// (bit by bit; the whole file replaced: temporary file, fsync, rename). The image files are
// in the system's temporary folder. The writes are timed first, then the saves. Prints the
// median of each part over the repeats and the WOZ/DSK ratios; exits with status 1 when the
// WOZ write costs more than twice the DSK one.
//
// Usage: bench_diskwrite [repeats]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "common/littleEndian.h"
#include "floppy/fileNib.h"
#include "floppy/fileWoz.h"
#include "floppy/floppyStartup.h"
#include "harness/benchProgram.h"

namespace {

using benchClock = std::chrono::steady_clock;

double usSince(benchClock::time_point start) {
    return std::chrono::duration<double, std::micro>(benchClock::now() - start).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void put32(std::vector<uint8_t>& v, size_t at, uint32_t x) {
    for (int i = 0; i < 4; i++) v[at + size_t(i)] = uint8_t(x >> (8 * i));
}

void chunk(std::vector<uint8_t>& file, const char* id, const std::vector<uint8_t>& body) {
    file.insert(file.end(), id, id + 4);
    size_t at = file.size();
    file.resize(at + 4);
    put32(file, at, uint32_t(body.size()));
    file.insert(file.end(), body.begin(), body.end());
}

// A writable WOZ 2 file: 35 tracks of `bits` zero bits, each under its quarter tracks.
std::vector<uint8_t> blankWoz(uint32_t bits) {
    std::vector<uint8_t> file = {'W', 'O', 'Z', '2', 0xFF, 0x0A, 0x0D, 0x0A, 0, 0, 0, 0};
    std::vector<uint8_t> info(60, 0);
    info[0] = 2;
    info[1] = 1;  // 5.25-inch, not write-protected
    info[37] = 1;
    info[38] = 1;
    info[39] = 32;
    const uint32_t blocks = (bits / 8 + 511) / 512;
    info[44] = uint8_t(blocks);
    chunk(file, "INFO", info);
    std::vector<uint8_t> tmap(160, 0xFF);
    for (int t = 0; t < 35; t++)
        for (int q = 4 * t - 1; q <= 4 * t + 1; q++)
            if (q >= 0) tmap[size_t(q)] = uint8_t(t);
    chunk(file, "TMAP", tmap);
    std::vector<uint8_t> trks(1280, 0);
    for (uint32_t t = 0; t < 35; t++) {
        const uint32_t start = 3 + t * blocks;
        trks[8 * t] = uint8_t(start);
        trks[8 * t + 1] = uint8_t(start >> 8);
        trks[8 * t + 2] = uint8_t(blocks);
        put32(trks, 8 * t + 4, bits);
    }
    trks.resize(1280 + 35 * 512 * size_t(blocks), 0);
    chunk(file, "TRKS", trks);
    return file;
}

void writeFile(const std::string& name, const std::vector<uint8_t>& bytes) {
    FILE* f = std::fopen(name.c_str(), "wb");
    if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) {
        std::fprintf(stderr, "bench_diskwrite: cannot write %s\n", name.c_str());
        std::exit(1);
    }
    std::fclose(f);
}

// Writes the track's bytes on quarter track 4 * t at the pace of DOS and ends write mode
// with a read; returns the microseconds it took.
double writeTrack(diskette& d, const std::vector<uint8_t>& bytes, int t, uint64_t& cycle) {
    auto start = benchClock::now();
    for (size_t i = 0; i < bytes.size(); i++) {
        d.write(4 * t, bytes[i], cycle);
        const size_t r = i % 416;
        cycle += (r < 48 || (r >= 62 && r < 67)) ? 40 : 32;
    }
    d.read(4 * t, cycle);
    return usSince(start);
}

// Stops the motor, which saves the written track, and starts it again.
double save(diskette& d, uint64_t cycle) {
    auto start = benchClock::now();
    d.powerOff(cycle);
    const double us = usSince(start);
    d.powerOn(cycle);
    return us;
}

}  // namespace

int main(int argc, char** argv) {
    bench::arguments args(argc, argv, "[repeats]",
                          "Times the write and the save of one track on a DSK and a WOZ image.", 1);
    const long repeats = args.whole(0, "repeats", 71);

    const auto folder = std::filesystem::temp_directory_path() /
                        ("vantor-bench-diskwrite-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const std::string dskPath = (folder / "a.dsk").string();
    const std::string wozPath = (folder / "a.woz").string();
    std::mt19937 rng(7);
    std::vector<uint8_t> image(dskImageSize);
    for (auto& b : image) b = uint8_t(rng());
    writeFile(dskPath, image);
    // The track DOS writes: 48 sync bytes before each address field, 5 before each data
    // field, all of 10 bits: 54944 bit cells.
    writeFile(wozPath, blankWoz(55000));

    std::vector<double> dskWrite, wozWrite, dskSave, wozSave;
    {
        auto d = loadDiskette(dskPath);
        auto w = loadDiskette(wozPath);
        if (w->writeProtected()) {
            std::fprintf(stderr, "bench_diskwrite: %s is write-protected\n", wozPath.c_str());
            return 1;
        }
        std::vector<std::vector<uint8_t>> tracks;
        for (int t = 0; t < 35; t++) {
            std::vector<uint8_t> sectors(4096);
            for (auto& b : sectors) b = uint8_t(rng());
            tracks.push_back(
                nibEncodeTrack(sectors, defaultVolume, uint8_t(t), dos33SectorsLogicalOrder));
        }
        // The writes first, each medium in turn, all on track 5 (a sector image saves the
        // track before when the program writes on another), then the saves: a save's fsync
        // leaves the processor's caches and clock to the write after it.
        uint64_t cycle = 0;
        for (long r = 0; r < repeats; r++) {
            const int t = 5;
            dskWrite.push_back(writeTrack(*d, tracks[size_t(t)], t, cycle));
            wozWrite.push_back(writeTrack(*w, tracks[size_t(t)], t, cycle));
        }
        for (long r = 0; r < repeats; r++) {
            const int t = int(r % 35);
            writeTrack(*d, tracks[size_t(t)], t, cycle);
            dskSave.push_back(save(*d, cycle));
            writeTrack(*w, tracks[size_t(t)], t, cycle);
            wozSave.push_back(save(*w, cycle));
        }
        if (w->hasUnsavedChanges() || d->hasUnsavedChanges()) {
            std::fprintf(stderr, "bench_diskwrite: a save failed\n");
            return 1;
        }
    }
    std::filesystem::remove_all(folder);

    const double dw = median(dskWrite), ds = median(dskSave);
    const double ww = median(wozWrite), ws = median(wozSave);
    std::printf("one track of 6656 disk bytes, median of %ld (microseconds)\n", repeats);
    std::printf("  DSK: write %8.1f  save %8.1f  total %8.1f\n", dw, ds, dw + ds);
    std::printf("  WOZ: write %8.1f  save %8.1f  total %8.1f\n", ww, ws, ww + ws);
    std::printf("  WOZ/DSK: write %.2fx  save %.2fx  total %.2fx\n", ww / dw, ws / ds,
                (ww + ws) / (dw + ds));
    return ww > 2 * dw ? 1 : 0;
}
