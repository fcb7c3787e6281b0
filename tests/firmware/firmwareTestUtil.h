// Helpers of the firmware tests: paths, a temporary folder, a scripted keyboard, the text
// screen as plain text and a bounded run at full speed.
#pragma once

#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core6502/execute.h"
#include "machine/apple2.h"
#include "machine/ioC0Page.h"
#include "machine/memoryManager.h"

namespace fwtest {

inline std::string sourcePath(const std::string& relative) {
    return std::string(VANTOR_SOURCE_DIR) + "/" + relative;
}
inline std::string romdump(const std::string& name) {
    return sourcePath("romdumps/" + name);
}
inline std::string testData(const std::string& relative) {
    return std::string(VANTOR_SOURCE_DIR) + "/../shared/testdata/" + relative;
}
inline bool exists(const std::string& name) {
    return std::filesystem::exists(name);
}

inline std::vector<uint8_t> readFile(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), {});
}

class tempFolder {
  public:
    tempFolder() {
        static std::atomic<int> counter{0};
        path = std::filesystem::temp_directory_path() /
               ("vantor-fw-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
        std::filesystem::create_directories(path);
    }
    ~tempFolder() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    tempFolder(const tempFolder&) = delete;
    tempFolder& operator=(const tempFolder&) = delete;
    std::string file(const std::string& name) const { return (path / name).string(); }
    std::filesystem::path path;
};

// Delivers the queued keys one at a time, each once the program has taken the last.
class scriptedKeyboard : public KeyboardProvider {
  public:
    std::deque<uint8_t> keys;
    void type(const std::string& text) {
        for (char c : text) keys.push_back(uint8_t(c == '\n' ? 13 : c));
    }
    bool GetKey(bool strobed, uint8_t& key) override {
        if (!strobed || keys.empty()) return false;
        key = keys.front();
        keys.pop_front();
        return true;
    }
};

// Row `row` of text page 1 as ASCII; inverse and flashing characters read as capitals,
// lower case stays lower case.
inline std::string textRow(Apple2& a, int row) {
    const std::vector<uint8_t>& ram = *a.mmu->physicalMainRAM->data;
    std::string out;
    for (int col = 0; col < 40; col++) {
        uint8_t c = ram[0x400 + (row % 8) * 128 + (row / 8) * 40 + col];
        if (c < 0x80) c &= 0x3F;
        c &= 0x7F;
        if (c < 0x20) c += 0x40;
        out += char(c);
    }
    return out;
}

inline std::string screenText(Apple2& a) {
    std::string out;
    for (int row = 0; row < 24; row++) out += "|" + textRow(a, row) + "|\n";
    return out;
}

inline bool screenContains(Apple2& a, const std::string& text) {
    for (int row = 0; row < 24; row++)
        if (textRow(a, row).find(text) != std::string::npos) return true;
    return false;
}

// Executes instructions until `done` holds (looked at every 10,000 instructions) or the
// cycle count passes `cycleLimit`. Returns whether `done` held.
template <typename F>
bool runUntil(Apple2& a, uint64_t cycleLimit, F done) {
    long i = 0;
    while (a.cpu->GetCycles() < cycleLimit) {
        a.cpu->ExecuteInstruction();
        if (++i % 10000 == 0 && done()) return true;
    }
    return done();
}

inline bool runUntilText(Apple2& a, uint64_t cycles, const std::string& text) {
    return runUntil(a, a.cpu->GetCycles() + cycles, [&] { return screenContains(a, text); });
}

// Power on: publish the decoding and reset, as the run loop does.
inline void powerOn(Apple2& a) {
    a.mmu->remap();
    a.cpu->Reset();
}

}  // namespace fwtest
