#include "machine/softSwitches2e.h"

#include <atomic>

#include "machine/apple2.h"
#include "machine/softSwitches2.h"

namespace {

// ctx: a bool flag of the memory manager; arg: the value a write gives it. The decoder
// rebuilds its page map once the I/O access is over. The store is atomic because the
// display reads 80STORE from its own thread.
void mmuFlagWrite(ioC0Page& io, uint8_t, void* ctx, int arg) {
    bool& flag = *static_cast<bool*>(ctx);
    if (flag == (arg != 0)) return;
    std::atomic_ref<bool>(flag).store(arg != 0, std::memory_order_relaxed);
    io.apple2->mmu->requestRemap();
}

// INTCXROM and SLOTC3ROM reach only the $C100-$CFFF pages, which are rebuilt at once: the
// IIe's firmware switches INTCXROM around each call into its internal C-area code.
void cAreaFlagWrite(ioC0Page& io, uint8_t, void* ctx, int arg) {
    io.apple2->mmu->setCAreaSwitch(*static_cast<bool*>(ctx), arg != 0);
}

uint8_t mmuFlagRead(ioC0Page&, void* ctx, int) {
    return ssFromBool(*static_cast<bool*>(ctx));
}

void iouFlagWrite(ioC0Page& io, uint8_t, void*, int arg) {
    io.softSwitchesData[arg & 0x7f] = (arg & 0x100) ? ssOn : ssOff;
}

// One frame is 262 lines of 65 cycles; the beam is in the vertical blank at its start.
uint8_t vertBlank(ioC0Page& io, void*, int) {
    return io.cycles() % 17030 <= 4550 ? ssOn : ssOff;
}

softSwitchW writeHandler(void (*fn)(ioC0Page&, uint8_t, void*, int), void* ctx, int arg) {
    softSwitchW w;
    w.fn = fn;
    w.ctx = ctx;
    w.arg = arg;
    return w;
}

}  // namespace

void addSoftSwitchesMmu(ioC0Page& io, uint8_t addressClear, uint8_t addressSet, uint8_t addressGet,
                        bool memoryManager::*flag, const std::string& name) {
    bool* target = &(io.apple2->mmu.get()->*flag);
    const bool cArea =
        flag == &memoryManager::intCxROMActive || flag == &memoryManager::slotC3ROMActive;
    auto* write = cArea ? &cAreaFlagWrite : &mmuFlagWrite;
    for (int on = 0; on <= 1; on++) {
        // The IIe's firmware switches INTCXROM twice on every pass of its keyboard loop.
        Memory::quietWrite quiet;
        if (cArea) quiet = io.apple2->mmu->quietCAreaSwitch(*target, on != 0);
        io.addSoftSwitchW(on ? addressSet : addressClear, writeHandler(write, target, on),
                          name + (on ? "ON" : "OFF"), quiet);
    }
    io.addSoftSwitchR(addressGet,
                      softSwitchR{&mmuFlagRead, target, 0, io.apple2->mmu->statusByteOf(target)},
                      name);
}

void addSoftSwitchesIou(ioC0Page& io, uint8_t addressClear, uint8_t addressSet, uint8_t addressGet,
                        uint8_t ioFlag, const std::string& name) {
    int index = ioFlag & 0x7f;
    io.addSoftSwitchW(addressClear, writeHandler(&iouFlagWrite, nullptr, index), name + "OFF");
    io.addSoftSwitchW(addressSet, writeHandler(&iouFlagWrite, nullptr, index | 0x100), name + "ON");
    io.addSoftSwitchR(addressGet, getStatusSoftSwitch(ioFlag), name);
}

void addApple2ESoftSwitches(ioC0Page& io) {
    memoryManager* mmu = io.apple2->mmu.get();
    addSoftSwitchesMmu(io, 0x02, 0x03, 0x13, &memoryManager::altMainRAMActiveRead, "RAMRD");
    addSoftSwitchesMmu(io, 0x04, 0x05, 0x14, &memoryManager::altMainRAMActiveWrite, "RAMWRT");
    addSoftSwitchesMmu(io, 0x06, 0x07, 0x15, &memoryManager::intCxROMActive, "INTCXROM");
    addSoftSwitchesMmu(io, 0x08, 0x09, 0x16, &memoryManager::altZeroPage, "ALTZP");
    addSoftSwitchesMmu(io, 0x0a, 0x0b, 0x17, &memoryManager::slotC3ROMActive, "SLOTC3ROM");
    mmu->slotC3ROMActive = false;
    // Replaces the keyboard write at $C000: on the IIe that address is 80STORE off.
    addSoftSwitchesMmu(io, 0x00, 0x01, 0x18, &memoryManager::store80Active, "80STORE");
    addSoftSwitchesIou(io, 0x0c, 0x0d, 0x1f, ioFlag80Col, "80COL");
    addSoftSwitchesIou(io, 0x0e, 0x0f, 0x1e, ioFlagAltChar, "ALTCHARSET");

    io.addSoftSwitchR(0x1a, getStatusSoftSwitch(ioFlagText), "TEXT");
    io.addSoftSwitchR(0x1b, getStatusSoftSwitch(ioFlagMixed), "MIXED");
    io.addSoftSwitchR(0x1c, getStatusSoftSwitch(ioFlagSecondPage), "PAGE2");
    io.addSoftSwitchR(0x1d, getStatusSoftSwitch(ioFlagHiRes), "HIRES");
    io.addSoftSwitchR(
        0x11, softSwitchR{&mmuFlagRead, &mmu->lcAltBank, 0, mmu->statusByteOf(&mmu->lcAltBank)},
        "BSRBANK2");
    io.addSoftSwitchR(0x12,
                      softSwitchR{&mmuFlagRead, &mmu->lcActiveRead, 0,
                                  mmu->statusByteOf(&mmu->lcActiveRead)},
                      "BSRREADRAM");
    io.addSoftSwitchR(0x19, softSwitchR{&vertBlank, nullptr, 0}, "VERTBLANK");
}
