/*
 * Turns mouse input from the host into the registers, status and interrupts that the processor
 * sees. Host moves and the button wait in atomics until takeHostInput folds them into the
 * position, which happens at the commands that use the position, in moveTo and at a timed event.
 * The processor writes its arguments first and the command last, then reads the answer from
 * latches that stay still while the mouse moves on. Interrupt causes gather once a frame in
 * runEvent, and updateIrq derives the IRQ line from them. setMode ties it together: it drops
 * disabled causes and enters or leaves the machine's timed events.
 */
#include "cards/cardMouse.h"

#include <algorithm>

namespace {

enum : uint8_t {
    cmdRead = 0,
    cmdServe = 1,
    cmdPos = 2,
    cmdClampX = 3,
    cmdClampY = 4,
    cmdHome = 5,
    cmdClear = 6,
    cmdInit = 7,
};

enum : uint8_t {
    modeOn = 0x01,
    modeMoveIrq = 0x02,
    modeButtonIrq = 0x04,
    modeFrameIrq = 0x08,
    modeIrqs = 0x0E,
};

// The causes use the same bit positions as the mode's enable bits, so masking one with the other
// is enough to drop or check causes.
constexpr uint8_t causeMove = 0x02;
constexpr uint8_t causeButton = 0x04;
constexpr uint8_t causeFrame = 0x08;

uint8_t mouseRead(ioC0Page&, void* ctx, int reg) {
    return static_cast<cardMouse*>(ctx)->read(uint8_t(reg));
}

void mouseWrite(ioC0Page&, uint8_t value, void* ctx, int reg) {
    static_cast<cardMouse*>(ctx)->write(uint8_t(reg), value);
}

// Joins two bytes, low first, into a signed 16-bit number: FF FF gives -1, and FF 03 gives 1023.
int word(const uint8_t* bytes) {
    return int16_t(uint16_t(bytes[0] | bytes[1] << 8));
}

int clampTo(int v, int low, int high) {
    // Bounds the wrong way round leave the low one.
    return std::max(low, std::min(v, high));
}

}  // namespace

void cardMouse::assign(const cardSlot& s) {
    addCardSoftSwitches(&mouseRead, &mouseWrite, this, "MOUSER", "MOUSEW");
    cardBase::assign(s);
    // The list of timed events gets room for the card now, so that enabling an interrupt
    // later allocates nothing.
    port.addTimedEvent(this);
    port.removeTimedEvent(this);
}

uint64_t cardMouse::cycleNow() const {
    return port.cycles();
}

void cardMouse::move(int dx, int dy) {
    // Moves add up until the emulation thread takes them. Relaxed order is enough because no other
    // data is handed over with the counts.
    pendingDx.fetch_add(dx, std::memory_order_relaxed);
    pendingDy.fetch_add(dy, std::memory_order_relaxed);
}

void cardMouse::press(bool down) {
    hostButton.store(down, std::memory_order_relaxed);
}

void cardMouse::takeHostInput() {
    // The exchange reads and clears in one step, so a move added by another thread meanwhile is
    // kept for the next call. It comes before the mode test so that moves made while the mouse is
    // off are thrown away.
    const int dx = pendingDx.exchange(0, std::memory_order_relaxed);
    const int dy = pendingDy.exchange(0, std::memory_order_relaxed);
    const bool down = hostButton.load(std::memory_order_relaxed);
    // A mouse that is off neither moves nor clicks.
    if (!(mode & modeOn)) return;
    if (dx != 0 || dy != 0) {
        // Far moves cannot overflow: the position stays within 16 bits.
        placeAt(int(std::clamp<long>(long(x) + dx, -65536, 65536)),
                int(std::clamp<long>(long(y) + dy, -65536, 65536)), true);
    }
    if (down != button) {
        button = down;
        buttonChanged = true;
    }
}

void cardMouse::placeAt(int nx, int ny, bool moved) {
    nx = clampTo(nx, minX, maxX);
    ny = clampTo(ny, minY, maxY);
    // The comparison uses the clamped position, so pushing against a bound does not count as a
    // move.
    if (moved && (nx != x || ny != y)) {
        movedSinceRead = true;
        movedSinceFrame = true;
    }
    x = nx;
    y = ny;
}

void cardMouse::moveTo(int nx, int ny) {
    // Waiting host moves are applied first; otherwise they would be added later and shift the
    // mouse away from the requested point.
    takeHostInput();
    if (mode & modeOn) placeAt(nx, ny, true);
}

void cardMouse::latchPosition() {
    latched[0] = uint8_t(x);
    latched[1] = uint8_t(x >> 8);
    latched[2] = uint8_t(y);
    latched[3] = uint8_t(y >> 8);
}

uint8_t cardMouse::read(uint8_t reg) {
    switch (reg) {
        case 0:
        case 1:
        case 2:
        case 3:
            return latched[reg];
        case 4:
            return status;
        case 5:
            return mode;
        case 6:
            return served;
        default:
            return 0;
    }
}

void cardMouse::write(uint8_t reg, uint8_t value) {
    if (reg < 4) {
        argument[reg] = value;
    } else if (reg == 5) {
        setMode(value);
    } else if (reg == 7) {
        command(value);
    }
}

void cardMouse::command(uint8_t c) {
    switch (c) {
        case cmdRead:
            takeHostInput();
            // Builds the status from the button now, the button at the last READ and the move
            // flag, then makes the current button the previous one. Without moves, a press gives
            // 80 at the first READ and C0 at the next; after the release come 40 and then 00.
            status = uint8_t((button ? 0x80 : 0) | (buttonRead ? 0x40 : 0) |
                             (movedSinceRead ? 0x20 : 0));
            buttonRead = button;
            movedSinceRead = false;
            break;
        case cmdServe:
            // The causes move to a register of their own, so they can still be read after IRQ is
            // released. Returning here skips latchPosition, so serving an interrupt leaves the
            // latched position of an earlier command alone.
            served = causes;
            causes = 0;
            updateIrq();
            return;
        case cmdPos:
            takeHostInput();
            placeAt(word(argument), word(argument + 2), false);
            break;
        case cmdClampX:
        case cmdClampY: {
            // Moves that came before the command are applied within the old bounds; only then do
            // the new ones take effect.
            takeHostInput();
            const int low = word(argument), high = word(argument + 2);
            if (c == cmdClampX) {
                minX = low;
                maxX = high;
            } else {
                minY = low;
                maxY = high;
            }
            // Pulls the position inside the new bounds at once: with X at 900, a high bound of 500
            // leaves X at 500. It is not reported as a move.
            placeAt(x, y, false);
            break;
        }
        case cmdHome:
            takeHostInput();
            placeAt(minX, minY, false);
            break;
        case cmdClear:
            takeHostInput();
            placeAt(0, 0, false);
            break;
        case cmdInit:
            pendingDx.store(0, std::memory_order_relaxed);
            pendingDy.store(0, std::memory_order_relaxed);
            minX = minY = 0;
            maxX = maxY = 1023;
            x = y = 0;
            buttonRead = button = false;
            movedSinceRead = movedSinceFrame = buttonChanged = false;
            status = 0;
            causes = 0;
            // setMode comes after the causes are cleared, so its updateIrq releases the line and
            // its updateTicking takes the card out of the timed events.
            setMode(0);
            break;
        default:
            return;
    }
    latchPosition();
}

void cardMouse::setMode(uint8_t m) {
    if (!(mode & modeOn) && (m & modeOn)) {
        // Moves made while it was off do not count.
        pendingDx.store(0, std::memory_order_relaxed);
        pendingDy.store(0, std::memory_order_relaxed);
        // The button's present level is taken without setting buttonChanged, so a button already
        // down when the mouse is switched on raises no button interrupt.
        button = hostButton.load(std::memory_order_relaxed);
    }
    mode = m & 0x0F;
    // The causes of the interrupts no longer enabled go.
    causes &= uint8_t(mode & modeIrqs);
    updateIrq();
    updateTicking();
}

// Position, bounds and the latched position survive a reset; only the mode and the interrupt state
// are cleared.
void cardMouse::reset() {
    causes = 0;
    served = 0;
    setMode(0);
}

void cardMouse::updateIrq() {
    const bool held = causes != 0;
    // The line is set only when its level changes. irqHeld follows the causes even while the card
    // is not connected.
    if (held == irqHeld) return;
    irqHeld = held;
    if (port.connected()) port.setIrq(held);
}

void cardMouse::updateTicking() {
    const bool want = (mode & modeIrqs) != 0;
    // An unconnected card returns before ticking changes, so the flag is true only after the card
    // has been added to the timed events.
    if (want == ticking || !port.connected()) return;
    ticking = want;
    if (want) {
        // The first interrupt comes with the next vertical blank.
        frameDone = cycleNow() / frameCycles;
        port.addTimedEvent(this);
    } else {
        port.removeTimedEvent(this);
    }
    // The run loop asks for the next event again.
    port.timingChanged();
}

uint64_t cardMouse::nextEvent(uint64_t now) {
    if (!ticking) return never;
    // A frame past the cycle count (a state from elsewhere) starts again from the current one.
    frameDone = std::min(frameDone, now / frameCycles);
    // The event falls on the first cycle of the frame after the last one taken: with frameDone at
    // 2 it is 3 x 17030 = 51090.
    return (frameDone + 1) * frameCycles;
}

void cardMouse::runEvent(uint64_t now) {
    // A frame is taken once. If several have passed since the last call, they count as one,
    // because frameDone jumps straight to the current frame.
    if (!ticking || now / frameCycles <= frameDone) return;
    frameDone = now / frameCycles;
    takeHostInput();
    uint8_t c = 0;
    if (mode & modeFrameIrq) c |= causeFrame;
    if ((mode & modeMoveIrq) && movedSinceFrame) c |= causeMove;
    if ((mode & modeButtonIrq) && buttonChanged) c |= causeButton;
    // Both flags are cleared even when their interrupts are disabled, so each event reports only
    // what happened since the one before.
    movedSinceFrame = false;
    buttonChanged = false;
    // New causes join those not yet served, and IRQ stays held until all of them are taken or
    // disabled.
    causes |= c;
    updateIrq();
}

// ---- Machine states ----

void cardMouse::saveState(stateWriter& w) const {
    for (int v : {x, y, minX, maxX, minY, maxY}) w.u32(uint32_t(v));
    w.u8(mode);
    w.boolean(button);
    w.boolean(buttonRead);
    w.boolean(movedSinceRead);
    w.boolean(movedSinceFrame);
    w.boolean(buttonChanged);
    w.u8(causes);
    for (uint8_t b : argument) w.u8(b);
    for (uint8_t b : latched) w.u8(b);
    w.u8(status);
    w.u8(served);
    w.u64(frameDone);
}

stateCommit cardMouse::loadState(stateReader& r) {
    // Everything is read into locals and checked first; the card changes only when the returned
    // function runs. The order of reads must match saveState.
    int v[6];
    for (int& i : v) {
        i = int(int32_t(r.u32()));
        if (i < -65536 || i > 65536) r.fail("a mouse position or bound out of range");
    }
    const uint8_t m = r.u8();
    const bool down = r.boolean();
    const bool downRead = r.boolean();
    const bool moved = r.boolean();
    const bool movedFrame = r.boolean();
    const bool changed = r.boolean();
    const uint8_t c = r.u8();
    uint8_t arg[4], lat[4];
    for (uint8_t& b : arg) b = r.u8();
    for (uint8_t& b : lat) b = r.u8();
    const uint8_t st = r.u8();
    const uint8_t sv = r.u8();
    const uint64_t frame = r.u64();
    // A pending cause must belong to an enabled interrupt: mode 09 accepts causes 08 but not 02.
    if (m > 0x0F || (c & ~uint8_t(m & modeIrqs)) != 0) r.fail("a mouse mode out of range");
    r.end();
    return [=, this] {
        x = v[0];
        y = v[1];
        minX = v[2];
        maxX = v[3];
        minY = v[4];
        maxY = v[5];
        button = down;
        buttonRead = downRead;
        movedSinceRead = moved;
        movedSinceFrame = movedFrame;
        buttonChanged = changed;
        std::copy(arg, arg + 4, argument);
        std::copy(lat, lat + 4, latched);
        status = st;
        served = sv;
        // Host moves still waiting belong to the time before the restore and must not shift the
        // restored position.
        pendingDx.store(0, std::memory_order_relaxed);
        pendingDy.store(0, std::memory_order_relaxed);
        mode = m;
        causes = c;
        irqHeld = c == 0;  // the line is set again either way
        updateIrq();
        updateTicking();
        // This has to follow updateTicking, which sets frameDone to the current frame when it adds
        // the card to the timed events.
        frameDone = frame;
    };
}
