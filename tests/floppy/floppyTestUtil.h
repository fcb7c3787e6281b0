// Helpers shared by the floppy tests: temporary image files, random tracks, and paths of
// the real firmware and disks kept beside the project.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace floppytest {

inline std::string testdata(const std::string& rel) {
    return std::string(VANTOR_SOURCE_DIR "/../shared/testdata/") + rel;
}

inline bool exists(const std::string& path) {
    return std::filesystem::exists(path);
}

inline std::vector<uint8_t> readFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

inline void writeFile(const std::string& path, const std::vector<uint8_t>& data) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
}

// A folder of its own for each test, removed at the end.
class tempDir {
  public:
    tempDir() {
        std::string tmpl =
            (std::filesystem::temp_directory_path() / "vantor-floppy-XXXXXX").string();
        std::vector<char> buf(tmpl.begin(), tmpl.end());
        buf.push_back(0);
        char* p = mkdtemp(buf.data());
        if (p) path = p;
    }
    ~tempDir() {
        std::error_code ec;
        if (!path.empty()) {
            // Give back write permission so that read-only test files can be removed.
            for (auto& e : std::filesystem::recursive_directory_iterator(path, ec))
                std::filesystem::permissions(e.path(), std::filesystem::perms::owner_all,
                                             std::filesystem::perm_options::add, ec);
            std::filesystem::remove_all(path, ec);
        }
    }
    std::string file(const std::string& name) const { return path + "/" + name; }
    std::string path;
};

inline std::vector<uint8_t> randomBytes(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> v(n);
    for (auto& b : v) b = uint8_t(rng());
    return v;
}

}  // namespace floppytest
