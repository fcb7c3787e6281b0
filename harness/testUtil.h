// Helpers shared by the tests and the benchmarks: paths of the project's files and of the
// real firmware and disks kept beside it, whole-file reads and writes, and a temporary folder.
#pragma once

#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

namespace testutil {

// A file of the source tree.
inline std::string sourcePath(const std::string& relative) {
    return std::string(VANTOR_SOURCE_DIR) + "/" + relative;
}

// Real firmware, disks and CPU suites kept outside the project; tests skip when absent.
inline std::string testData(const std::string& relative) {
    return std::string(VANTOR_SOURCE_DIR) + "/../shared/testdata/" + relative;
}

inline bool exists(const std::string& name) {
    return std::filesystem::exists(name);
}

// The size every copy of a file of the test data has, 0 for one of any size.
inline uintmax_t testDataSize(const std::string& relative) {
    static const struct {
        const char* file;
        uintmax_t size;
    } sizes[] = {
        {"cpu/6502_functional_test.bin", 65536},
        {"cpu/65C02_extended_opcodes_test.bin", 65536},
        {"firmware/apple2plus.rom", 12288},
        {"firmware/apple2plus-video.rom", 2048},
        {"firmware/apple2e.rom", 16384},
        {"firmware/apple2e-enhanced.rom", 16384},
        {"firmware/apple2e-enhanced-video.rom", 4096},
        {"firmware/base64a.rom", 49152},
        {"firmware/base64a-video.rom", 4096},
        {"firmware/disk2.rom", 256},
        {"firmware/thunderclockplus.rom", 2048},
        {"disks/dos33-master.dsk", 143360},
        {"disks/prodos-2.4.3.po", 143360},
        {"disks/blank.dsk", 143360},
        {"disks/dos33-master.woz", 234496},
    };
    for (const auto& s : sizes)
        if (relative == s.file) return s.size;
    return 0;
}

// What keeps a test from the test-data files it reads: the full name of the first one that
// is absent (the test skips), or of the first damaged one with the damage (the test fails):
// a size other than its own, an .xz file without the stream's header or end.
struct testDataCheck {
    std::string missing;
    std::string damaged;
};

inline testDataCheck checkTestDataIn(const std::string& folder,
                                     const std::vector<std::string>& relative) {
    testDataCheck check;
    for (const std::string& r : relative) {
        const std::string name = (std::filesystem::path(folder) / r).lexically_normal().string();
        std::error_code ec;
        const uintmax_t size = std::filesystem::file_size(name, ec);
        if (ec) {
            if (check.missing.empty()) check.missing = name;
            continue;
        }
        if (!check.damaged.empty()) continue;
        if (const uintmax_t want = testDataSize(r); want != 0 && size != want) {
            check.damaged = name + " is " + std::to_string(size) + " bytes, not " +
                            std::to_string(want) + ": a damaged or another copy";
        } else if (r.size() > 3 && r.compare(r.size() - 3, 3, ".xz") == 0) {
            // The stream header opens with FD "7zXZ" 00, the footer ends with "YZ".
            std::ifstream in(name, std::ios::binary);
            char head[6] = {}, tail[2] = {};
            in.read(head, 6);
            in.seekg(-2, std::ios::end);
            in.read(tail, 2);
            if (!in || size < 32 ||
                std::string(head, 6) != std::string("\xFD"
                                                    "7zXZ\0",
                                                    6)) {
                check.damaged = name + " is not an xz file";
            } else if (std::string(tail, 2) != "YZ") {
                check.damaged = name + " is cut short: its xz stream has no end";
            }
        }
    }
    return check;
}

inline testDataCheck checkTestData(const std::vector<std::string>& relative) {
    return checkTestDataIn(testData(""), relative);
}

// In a test or a fixture's SetUp: skips naming the first file of the test data that is
// absent, fails naming one that is damaged. Takes the names, or one vector of them.
#define REQUIRE_TEST_DATA(...)                                                                 \
    do {                                                                                       \
        const testutil::testDataCheck testDataCheck_ = testutil::checkTestData({__VA_ARGS__}); \
        if (!testDataCheck_.missing.empty())                                                   \
            GTEST_SKIP() << testDataCheck_.missing << " is not in the test data";              \
        if (!testDataCheck_.damaged.empty()) FAIL() << testDataCheck_.damaged;                 \
    } while (0)

// The whole file; empty when it cannot be read.
inline std::vector<uint8_t> readFile(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    std::vector<uint8_t> bytes;
    // In blocks: hard-disk images run to 32 MB, too many for a character at a time.
    char block[1 << 16];
    while (in.read(block, sizeof block) || in.gcount() > 0)
        bytes.insert(bytes.end(), block, block + in.gcount());
    return bytes;
}

inline void writeFile(const std::string& name, const std::vector<uint8_t>& bytes) {
    std::ofstream out(name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// A folder of its own for each test, removed with everything in it at the end.
class tempFolder {
  public:
    tempFolder() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "vantor-test-XXXXXX").string();
        std::vector<char> buf(tmpl.begin(), tmpl.end());
        buf.push_back(0);
        if (char* p = mkdtemp(buf.data())) path = p;
    }
    ~tempFolder() {
        if (path.empty()) return;
        std::error_code ec;
        // Give back write permission so that read-only test files can be removed.
        for (auto& e : std::filesystem::recursive_directory_iterator(path, ec))
            std::filesystem::permissions(e.path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ec);
        std::filesystem::remove_all(path, ec);
    }
    tempFolder(const tempFolder&) = delete;
    tempFolder& operator=(const tempFolder&) = delete;

    // The full name of a file of the folder.
    std::string file(const std::string& name) const { return (path / name).string(); }
    // Writes the bytes to a file of the folder and returns its full name.
    std::string write(const std::string& name, const std::vector<uint8_t>& bytes) const {
        std::string full = file(name);
        writeFile(full, bytes);
        return full;
    }
    // A file of `size` bytes, byte i = (i * step + seed) modulo 256.
    std::string pattern(const std::string& name, size_t size, int seed = 0, int step = 1) const {
        std::vector<uint8_t> bytes(size);
        for (size_t i = 0; i < size; i++) bytes[i] = uint8_t(int(i) * step + seed);
        return write(name, bytes);
    }
    std::string prefix() const { return path.string() + "/"; }

    std::filesystem::path path;
};

// Whether cc65's cl65 is on the PATH (the tests that build 6502 programs skip without it).
inline bool haveCc65() {
    return std::system("command -v cl65 > /dev/null 2>&1") == 0;
}

// The bytes cl65 builds from the 6502 source `source` (no target, its own .org); empty when
// it could not.
inline std::vector<uint8_t> assembleCc65(const char* source) {
    tempFolder dir;
    dir.write("program.s", std::vector<uint8_t>(source, source + std::string(source).size()));
    const std::string command =
        "cd '" + dir.path.string() + "' && cl65 -t none -o program.bin program.s > cl65.out 2>&1";
    if (std::system(command.c_str()) != 0) return {};
    return readFile(dir.file("program.bin"));
}

// The 43 options of the graphical program's command line, in the order of its table.
inline constexpr const char* graphicalOptionNames[] = {
    "rom", "diskRom", "disk2Slot", "disk", "diskb", "woz", "hd", "hdSlot", "disk35", "mhz",
    "charRom", "languageCardSlot", "saturnCardSlot", "vidHDSlot", "fastChipSlot",
    "memoryExpSlot", "ramworks", "thunderClockCardSlot", "mockingboardSlot", "mouseSlot",
    "serialSlot", "serialPort", "serialFile", "printerSlot", "printerFile", "nsc", "mono",
    "rgb", "fastDisk", "panicSS", "hardwareReset", "traceCpu", "traceSS", "traceSSReg",
    "traceHD", "dumpChars", "model", "profile", "undocumented", "exactCycles", "traceMLI",
    "symbols", "debugPort", "romPath", "listRoms", "config", "noConfig",
};
static_assert(std::size(graphicalOptionNames) == 47);

}  // namespace testutil
