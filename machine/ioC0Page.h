// The I/O page $C000-$C0FF: 256 read and 256 write soft-switch handlers with names, 128
// status bytes, and the front end's keyboard, speaker and joystick providers.
//
// A handler is a plain function pointer with a context pointer and an integer argument,
// so a dispatch is one table index and one indirect call.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "common/relaxed.h"
#include "core6502/execute.h"
#include "machine/keyboardLatch.h"

class Apple2;
class ioC0Page;

// A keyboard that decides on each read what it hands over (a test's typist watching the
// screen). Set, it takes the place of the machine's keyboard latch queue.
class KeyboardProvider {
public:
    virtual ~KeyboardProvider() = default;
    // Called on every read of $C000. Returns true and a 7-bit code in `key` to latch a key.
    virtual bool GetKey(bool strobed, uint8_t& key) = 0;
    // Optional: the number of keys the provider holds, kept by the provider (another thread
    // may raise it at any time). While it reads 0 GetKey would hand out nothing, so the
    // keyboard poll, which a program at its prompt runs all the time, skips the call. It may
    // be set at any time on the emulation thread.
    const std::atomic<size_t>* waitingKeys = nullptr;
};

class SpeakerProvider {
public:
    virtual ~SpeakerProvider() = default;
    virtual void Click(uint64_t cycle) = 0;  // must not block
};

class JoysticksProvider {
public:
    virtual ~JoysticksProvider() = default;
    virtual bool ReadButton(int i) = 0;
    // Returns false when that paddle does not exist.
    virtual bool ReadPaddle(int i, uint8_t& value) = 0;
};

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

class ioC0Page {
public:
    explicit ioC0Page(Apple2* a);

    std::array<softSwitchR, 256> softSwitchesR{};
    std::array<softSwitchW, 256> softSwitchesW{};
    std::array<std::string, 256> softSwitchesRName;
    std::array<std::string, 256> softSwitchesWName;
    std::array<relaxedByte, 128> softSwitchesData{};
    // The keyboard reads while no key waits (the latch) and the reads of status bytes, read
    // without a call. Kept up to date
    // with the handlers, the provider and the trace, in this page's array and in the
    // Memory's count place.
    std::array<const relaxedByte*, 256> quietValues{};
    // The write handlers' quiet writes, as registered and as published (none under the
    // trace).
    std::array<Memory::quietWrite, 256> quietWriteHandlers{};
    std::array<Memory::quietWrite, 256> quietWrites{};
    Memory* quietMemory = nullptr;
    // The keys the front ends type, and the rule that takes them into the latch.
    keyboardLatch keys;
    KeyboardProvider* keyboard = nullptr;
    SpeakerProvider* speaker = nullptr;
    uint64_t paddlesStrobeCycle = 0;
    JoysticksProvider* joysticks = nullptr;
    Apple2* apple2;
    bool trace = false;
    bool traceRegistrations = false;
    bool panicNotImplemented = false;

    // The console program's variant: "already assigned" notices on double registration,
    // its own unknown-switch messages, no traces.
    bool consoleMode = false;

    void addSoftSwitchR(uint8_t address, softSwitchR ss, const std::string& name);
    // `quiet`, for a handler that reads none of the processor's state and raises no line:
    // the same write as the memory manager's Poke makes it, which the processor may then make
    // without bringing its state up to date (a quiet write).
    void addSoftSwitchW(uint8_t address, softSwitchW ss, const std::string& name,
                        Memory::quietWrite quiet = {});
    void addSoftSwitchRW(uint8_t address, softSwitchR ss, const std::string& name);

    // Inline: the keyboard poll at $C000 is the most frequent access of all.
    uint8_t peek(uint16_t address) {
        const softSwitchR& ss = softSwitchesR[address & 0xff];
        if (ss.fn && !trace) [[likely]]
            return ss.fn(*this, ss.ctx, ss.arg);
        return peekSlow(address);
    }
    void poke(uint16_t address, uint8_t value);

    bool isSoftSwitchActive(uint8_t ioFlag) const {
        return (softSwitchesData[ioFlag].load() & 0x80) == 0x80;
    }
    void setTrace(bool t) {
        trace = t;
        refreshQuietReads();
    }
    void setTraceRegistrations(bool t) { traceRegistrations = t; }
    void setPanicNotImplemented(bool v) { panicNotImplemented = v; }
    void setKeyboardProvider(KeyboardProvider* kb) {
        keyboard = kb;
        refreshQuietReads();
    }
    void setSpeakerProvider(SpeakerProvider* s) { speaker = s; }
    void setJoysticksProvider(JoysticksProvider* j) { joysticks = j; }
    // Makes the keyboard and status reads of this page quiet reads of m, the processor's
    // memory, and the handlers' quiet writes its quiet writes.
    void publishQuietReads(Memory* m);

    uint64_t cycles() const;  // the processor's cycle count

private:
    uint8_t peekSlow(uint16_t address);
    void refreshQuietReads();
};
