// Blocks of memory that answer CPU addresses.
//
// memoryHandler is anything that answers peek/poke for full 16-bit addresses. memoryRange is
// a RAM block with a base address; memoryRangeROM ignores writes. Several ranges may share
// one byte array (a card's ROM image is shown at two places), so the bytes are held by a
// shared pointer and never copied.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "common/relaxed.h"

class memoryHandler {
public:
    virtual ~memoryHandler() = default;
    virtual uint8_t peek(uint16_t address) = 0;
    virtual void poke(uint16_t address, uint8_t value) = 0;

    // The 256 bytes that answer CPU page `page` when this handler is plain memory there with
    // no side effect on access; nullptr otherwise. Used to build the decoder's page map.
    virtual const uint8_t* directReadPage(uint8_t /*page*/) { return nullptr; }
    virtual uint8_t* directWritePage(uint8_t /*page*/) { return nullptr; }
};

using byteArray = std::shared_ptr<std::vector<uint8_t>>;

class memoryRange : public memoryHandler {
public:
    memoryRange(uint16_t base, byteArray data, std::string name)
        : base(base), data(std::move(data)), name(std::move(name)) {}

    uint16_t base;
    byteArray data;
    std::string name;

    uint8_t peek(uint16_t address) override { return (*data)[uint16_t(address - base)]; }
    void poke(uint16_t address, uint8_t value) override {
        storeShared(&(*data)[uint16_t(address - base)], value);
    }
    const uint8_t* directReadPage(uint8_t page) override { return pagePointer(page); }
    uint8_t* directWritePage(uint8_t page) override { return pagePointer(page); }

    void setBase(uint16_t b) { base = b; }
    size_t size() const { return data->size(); }
    // Bytes from address a up to, not including, address b. Readers on other threads must
    // read them with loadShared.
    std::span<uint8_t> subRange(uint16_t a, uint16_t b) {
        return std::span<uint8_t>(data->data() + uint16_t(a - base), size_t(b - a));
    }

protected:
    uint8_t* pagePointer(uint8_t page) {
        uint32_t start = uint32_t(page) << 8;
        if (start < base || start + 256 > base + data->size()) return nullptr;
        return data->data() + (start - base);
    }
};

class memoryRangeROM : public memoryRange {
public:
    using memoryRange::memoryRange;
    void poke(uint16_t, uint8_t) override {}
    uint8_t* directWritePage(uint8_t) override { return nullptr; }
};

inline byteArray newBytes(size_t size) { return std::make_shared<std::vector<uint8_t>>(size); }
inline byteArray toBytes(std::vector<uint8_t> v) {
    return std::make_shared<std::vector<uint8_t>>(std::move(v));
}
inline std::shared_ptr<memoryRange> newMemoryRange(uint16_t base, byteArray data,
                                                   std::string name) {
    return std::make_shared<memoryRange>(base, std::move(data), std::move(name));
}
inline std::shared_ptr<memoryRangeROM> newMemoryRangeROM(uint16_t base, byteArray data,
                                                         std::string name) {
    return std::make_shared<memoryRangeROM>(base, std::move(data), std::move(name));
}
