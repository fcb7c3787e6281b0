// 64 KB of plain RAM for processor tests, with an optional log of the accesses that go
// through the virtual operations.
#pragma once

#include <cstdint>
#include <vector>

#include "core6502/execute.h"

struct memoryAccess {
    char kind;  // 'r' Peek, 'c' PeekCode, 'w' Poke
    uint16_t address;
    uint8_t value;
    uint64_t cycle = 0;  // the processor's count at the access, when clock is set
    bool operator==(const memoryAccess&) const = default;
};

class flatMemory : public Memory {
  public:
    // direct: publish every page in the direct page map, so the processor never calls
    // the virtual operations.
    explicit flatMemory(bool direct = true) : ram(65536) {
        if (direct) mapAll();
    }
    void mapAll() {
        for (int p = 0; p < 256; p++) {
            readPage[p] = ram.data() + p * 256;
            writePage[p] = ram.data() + p * 256;
        }
    }
    void unmap(uint8_t page) {
        readPage[page] = nullptr;
        writePage[page] = nullptr;
    }

    uint8_t Peek(uint16_t a) override {
        if (logging) log.push_back({'r', a, ram[a], now()});
        return ram[a];
    }
    uint8_t PeekCode(uint16_t a) override {
        if (logging) log.push_back({'c', a, ram[a], now()});
        return ram[a];
    }
    void Poke(uint16_t a, uint8_t v) override {
        if (logging) log.push_back({'w', a, v, now()});
        ram[a] = v;
    }
    uint64_t now() const { return clock ? *clock : 0; }

    void load(uint16_t at, const std::vector<uint8_t>& bytes) {
        for (size_t i = 0; i < bytes.size(); i++) ram[uint16_t(at + i)] = bytes[i];
    }
    int count(char kind, uint16_t address) const {
        int n = 0;
        for (const memoryAccess& a : log) n += a.kind == kind && a.address == address;
        return n;
    }

    std::vector<uint8_t> ram;
    bool logging = false;
    std::vector<memoryAccess> log;
    const uint64_t* clock = nullptr;
};
