// A soft-switch handler of the I/O page $C000-$C0FF, and the page's status-byte indices.
//
// A handler is a plain function pointer with a context pointer and an integer argument,
// so a dispatch is one table index and one indirect call. It is passed the I/O page, which
// the machine's own switches use; a card's handlers find what they need through their
// context (the card) and leave it alone.
#pragma once

#include <cstdint>

#include "common/relaxed.h"

class ioC0Page;

struct softSwitchR {
    uint8_t (*fn)(ioC0Page& io, void* ctx, int arg) = nullptr;
    void* ctx = nullptr;
    int arg = 0;
    // For a read without side effect: the byte it returns, which the processor may then
    // read without a call (a quiet read), or nullptr.
    const relaxedByte* quiet = nullptr;
    uint8_t operator()(ioC0Page& io) const { return fn(io, ctx, arg); }
    explicit operator bool() const { return fn != nullptr; }
};

struct softSwitchW {
    void (*fn)(ioC0Page& io, uint8_t value, void* ctx, int arg) = nullptr;
    void* ctx = nullptr;
    int arg = 0;
    // Set by addSoftSwitchRW: the write calls this read handler and discards both values.
    softSwitchR asRead;
    void operator()(ioC0Page& io, uint8_t value) const {
        if (asRead)
            asRead(io);
        else
            fn(io, value, ctx, arg);
    }
    explicit operator bool() const { return fn != nullptr || bool(asRead); }
};

// Status values and status-byte indices.
enum : uint8_t { ssOn = 0x80, ssOff = 0x00 };
inline uint8_t ssFromBool(bool v) { return v ? ssOn : ssOff; }

enum : uint8_t {
    ioDataKeyboard = 0x10,
    ioFlagAltChar = 0x1E,
    ioFlag80Col = 0x1F,
    ioDataNewVideo = 0x29,
    ioFlagText = 0x50,
    ioFlagMixed = 0x52,
    ioFlagSecondPage = 0x54,
    ioFlagHiRes = 0x56,
    ioFlagAnnunciator0 = 0x58,
    ioFlagAnnunciator1 = 0x5A,
    ioFlagAnnunciator2 = 0x5C,
    ioFlagAnnunciator3 = 0x5E,
    ioFlagRGBCardActive = 0x7D,
    ioFlagRGBMode1 = 0x7E,
    ioFlagRGBMode2 = 0x7F,
};
