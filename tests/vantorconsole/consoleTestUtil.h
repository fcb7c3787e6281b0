// Helpers of the console tests: scratch files, small ROM images and pipes.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "vantorconsole/consoleMachine.h"

namespace consoleTest {

// A fresh file in the test's scratch directory, holding `bytes`.
inline std::string writeScratchFile(const std::string& name, const std::vector<uint8_t>& bytes) {
    const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
    std::string unique = std::string(info->test_suite_name()) + "_" + info->name();
    for (char& c : unique) {
        if (c == '/') c = '_';
    }
    std::string path = testing::TempDir() + "vantorconsole_" + std::to_string(getpid()) + "_" +
                       unique + "_" + name;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return path;
}

// A main ROM of `size` bytes ending at $FFFF whose reset vector points to `entry`, with
// `code` stored there. Every other byte is the low byte of its offset, so reads can tell
// where they came from. `size` must cover $D000-$FFFF.
inline std::vector<uint8_t> makeRom(size_t size, uint16_t entry = 0xD000,
                                    const std::vector<uint8_t>& code = {0x4C, 0x00, 0xD0}) {
    std::vector<uint8_t> rom(size);
    for (size_t i = 0; i < size; i++) rom[i] = uint8_t(i * 7 + (i >> 8));
    size_t base = 0x10000 - size;
    for (size_t i = 0; i < code.size(); i++) rom[entry - base + i] = code[i];
    rom[0xFFFC - base] = uint8_t(entry);
    rom[0xFFFD - base] = uint8_t(entry >> 8);
    return rom;
}

// Options for a machine with only what the test gives it: no disk controller, no cards.
inline consoleOptions bareOptions(const std::string& romPath, const std::string& charRomPath) {
    consoleOptions o;
    o.rom = romPath;
    o.charRom = charRomPath;
    o.disk2Slot = -1;
    o.languageCardSlot = -1;
    o.saturnCardSlot = -1;
    o.mhz = 0;
    return o;
}

// A pipe standing for the terminal or the keyboard of the console program.
struct pipeFds {
    int readEnd = -1;
    int writeEnd = -1;
    pipeFds() {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) == 0) {
            readEnd = fds[0];
            writeEnd = fds[1];
        }
    }
    ~pipeFds() {
        closeRead();
        closeWrite();
    }
    void closeRead() {
        if (readEnd >= 0) close(readEnd);
        readEnd = -1;
    }
    void closeWrite() {
        if (writeEnd >= 0) close(writeEnd);
        writeEnd = -1;
    }
    void write(const std::string& s) const {
        ASSERT_EQ(::write(writeEnd, s.data(), s.size()), ssize_t(s.size()));
    }
    // Everything written so far, without waiting.
    std::string drain() const {
        std::string out;
        char buffer[65536];
        for (;;) {
            pollfd p{readEnd, POLLIN, 0};
            if (poll(&p, 1, 0) <= 0 || !(p.revents & POLLIN)) return out;
            ssize_t n = ::read(readEnd, buffer, sizeof(buffer));
            if (n <= 0) return out;
            out.append(buffer, size_t(n));
        }
    }
    // Reads until `needle` has arrived, for at most a few seconds.
    std::string readUntil(const std::string& needle) const {
        std::string out;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (out.find(needle) == std::string::npos &&
               std::chrono::steady_clock::now() < deadline) {
            pollfd p{readEnd, POLLIN, 0};
            if (poll(&p, 1, 50) > 0) {
                char buffer[65536];
                ssize_t n = ::read(readEnd, buffer, sizeof(buffer));
                if (n <= 0) break;
                out.append(buffer, size_t(n));
            }
        }
        return out;
    }
};

}  // namespace consoleTest
