#include "machine/ioC0Page.h"

#include <cstdio>

#include "common/errors.h"
#include "machine/apple2.h"
#include "machine/softSwitches2.h"

ioC0Page::ioC0Page(Apple2* a) : apple2(a) {}

void ioC0Page::addSoftSwitchR(uint8_t address, softSwitchR ss, const std::string& name) {
    if (consoleMode) {
        if (softSwitchesR[address])
            std::printf("Addresss 0x0c%02x is already assigned for read", unsigned(address));
    } else if (traceRegistrations) {
        std::printf("Softswitch registered in $c0%02x for reads as %s\n", unsigned(address),
                    name.c_str());
    }
    // A status byte of this page is read as it is.
    if (ss.fn == getStatusSoftSwitch(0).fn) ss.quiet = &softSwitchesData[ss.arg & 0x7f];
    softSwitchesR[address] = ss;
    softSwitchesRName[address] = name;
    refreshQuietReads();
}

// A keyboard read hands out a waiting key or returns the latch: while the queue counts no
// key it is the latch alone. A status read returns its byte.
// A traced read or write prints, so nothing is quiet under the trace.
void ioC0Page::refreshQuietReads() {
    const relaxedByte* latch = &softSwitchesData[ioDataKeyboard];
    for (size_t i = 0; i < softSwitchesR.size(); i++) {
        const softSwitchR& ss = softSwitchesR[i];
        const relaxedByte* value = ss.fn == &softSwitchFns::keyboard ? latch : ss.quiet;
        quietValues[i] = trace ? nullptr : value;
        quietWrites[i] = trace ? Memory::quietWrite{} : quietWriteHandlers[i];
    }
    if (quietMemory) {
        quietMemory->quietCount = &keys.waitingCount();
        quietMemory->quietBusy = &quietMemory->quietCount;
    }
}

void ioC0Page::publishQuietReads(Memory* m) {
    quietMemory = m;
    m->quietValues = quietValues.data();
    m->quietWrites = quietWrites.data();
    m->quietPage = 0xC0;
    refreshQuietReads();
}

void ioC0Page::addSoftSwitchW(uint8_t address, softSwitchW ss, const std::string& name,
                              Memory::quietWrite quiet) {
    if (consoleMode) {
        if (softSwitchesW[address])
            std::printf("Addresss 0x0c%02x is already assigned for write", unsigned(address));
    } else if (traceRegistrations) {
        std::printf("Softswitch registered in $c0%02x for writes as %s\n", unsigned(address),
                    name.c_str());
    }
    softSwitchesW[address] = ss;
    softSwitchesWName[address] = name;
    quietWriteHandlers[address] = quiet;
    refreshQuietReads();
}

void ioC0Page::addSoftSwitchRW(uint8_t address, softSwitchR ss, const std::string& name) {
    addSoftSwitchR(address, ss, name);
    // Only asRead is set; fn stays null, and the entry still counts as assigned because its bool
    // test looks at both.
    softSwitchW w;
    w.asRead = ss;
    addSoftSwitchW(address, w, name);
}

// The uncommon paths are kept out of line so the dispatch stays small.
namespace {

[[gnu::noinline, gnu::cold]] void tracePeek(const ioC0Page& io, uint16_t address, uint8_t value) {
    std::printf("Softswitch peek on $%04x %s: $%02x\n", unsigned(address),
                io.softSwitchesRName[address & 0xff].c_str(), unsigned(value));
}

[[gnu::noinline, gnu::cold]] void tracePoke(const ioC0Page& io, uint16_t address, uint8_t value) {
    std::printf("Softswitch poke on $%04x %s with $%02x\n", unsigned(address),
                io.softSwitchesWName[address & 0xff].c_str(), unsigned(value));
}

// Returns normally unless panicNotImplemented is set; the read then yields 0 and the write is
// dropped.
[[gnu::noinline, gnu::cold]] void unknownAccess(const ioC0Page& io, uint16_t address,
                                                const char* direction) {
    if (io.consoleMode) {
        if (io.panicNotImplemented)
            stopProgram(strprintf("Unknown softswitch on %s to 0xC0%02x", direction,
                                  unsigned(address & 0xff)));
        return;
    }
    if (io.trace) std::printf("Unknown softswitch on %s to $%04x\n", direction, unsigned(address));
    if (io.panicNotImplemented)
        stopProgram(strprintf("Unknown softswitch on %s to $%04x", direction, unsigned(address)));
}

}  // namespace

// Traced reads and reads of an address without handler.
uint8_t ioC0Page::peekSlow(uint16_t address) {
    const softSwitchR& ss = softSwitchesR[address & 0xff];
    if (ss.fn) [[likely]] {
        uint8_t value = ss.fn(*this, ss.ctx, ss.arg);
        if (trace && !consoleMode && address != 0xC000) [[unlikely]]
            tracePeek(*this, address, value);
        return value;
    }
    unknownAccess(*this, address, "read");
    return 0;
}

void ioC0Page::poke(uint16_t address, uint8_t value) {
    const softSwitchW& ss = softSwitchesW[address & 0xff];
    if (ss) [[likely]] {
        // Only the keyboard polling reads of $C000 are kept out of the trace.
        if (trace && !consoleMode) [[unlikely]]
            tracePoke(*this, address, value);
        ss(*this, value);
        return;
    }
    unknownAccess(*this, address, "write");
}

uint64_t ioC0Page::cycles() const {
    if (apple2 == nullptr || !apple2->cpu) return 0;
    return apple2->cpu->GetCycles();
}
