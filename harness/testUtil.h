// Helpers shared by the tests and the benchmarks: paths of the project's files and of the
// real firmware and disks kept beside it, whole-file reads and writes, and a temporary folder.
#pragma once

#include <stdlib.h>

#include <cstdint>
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

// The 32 options of the graphical program's command line, in the order of its table.
inline constexpr const char* graphicalOptionNames[] = {
    "rom", "diskRom", "disk2Slot", "disk", "diskb", "woz", "hd", "hdSlot", "disk35", "mhz",
    "charRom", "languageCardSlot", "saturnCardSlot", "vidHDSlot", "fastChipSlot",
    "memoryExpSlot", "ramworks", "thunderClockCardSlot", "nsc", "mono", "rgb", "fastDisk",
    "panicSS", "hardwareReset", "traceCpu", "traceSS", "traceSSReg", "traceHD", "dumpChars",
    "model", "profile", "traceMLI",
};
static_assert(std::size(graphicalOptionNames) == 32);

}  // namespace testutil
