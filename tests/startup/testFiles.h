// Temporary folders with generated ROM images for the start-up, card and video tests.
#pragma once

#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

class tempFolder {
  public:
    tempFolder() {
        static std::atomic<int> counter{0};
        path = std::filesystem::temp_directory_path() /
               ("vantor-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
        std::filesystem::create_directories(path);
    }
    ~tempFolder() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    tempFolder(const tempFolder&) = delete;
    tempFolder& operator=(const tempFolder&) = delete;

    // Writes the bytes to a file of the folder and returns its full name.
    std::string write(const std::string& name, const std::vector<uint8_t>& bytes) const {
        std::string full = (path / name).string();
        std::ofstream out(full, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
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

// Real firmware kept outside the project; tests skip when it is absent.
inline std::string testFirmware(const std::string& name) {
    return std::string(VANTOR_SOURCE_DIR) + "/../shared/testdata/firmware/" + name;
}
inline bool fileExists(const std::string& name) {
    return std::filesystem::exists(name);
}
