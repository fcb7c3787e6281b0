// The I/O page $C000-$C0FF: 256 read and 256 write soft-switch handlers with names, 128
// status bytes, the keyboard latch the front ends type into, and their speaker and joystick
// providers. The handlers and the status-byte indices are in machine/softSwitch.h.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "common/relaxed.h"
#include "core6502/execute.h"
#include "machine/keyboardLatch.h"
#include "machine/softSwitch.h"

class Apple2;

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

class ioC0Page {
public:
    explicit ioC0Page(Apple2* a);

    std::array<softSwitchR, 256> softSwitchesR{};
    std::array<softSwitchW, 256> softSwitchesW{};
    std::array<std::string, 256> softSwitchesRName;
    std::array<std::string, 256> softSwitchesWName;
    std::array<relaxedByte, 128> softSwitchesData{};
    // The keyboard reads while no key waits (the latch) and the reads of status bytes, read
    // without a call. Kept up to date with the handlers and the trace, in this page's array
    // and in the Memory's count place.
    std::array<const relaxedByte*, 256> quietValues{};
    // The write handlers' quiet writes, as registered and as published (none under the
    // trace).
    std::array<Memory::quietWrite, 256> quietWriteHandlers{};
    std::array<Memory::quietWrite, 256> quietWrites{};
    Memory* quietMemory = nullptr;
    // The keys the front ends type, and the rule that takes them into the latch.
    keyboardLatch keys;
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
