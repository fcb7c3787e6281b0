// The 6522 Versatile Interface Adapter as a card uses it: ports A and B with their data
// direction registers, timer 1 (one-shot or free-running, without the PB7 output), timer 2
// as an interval timer, the interrupt flag and enable registers with the IRQ output, and the
// shift register, ACR and PCR as plain registers (no shifting, no handshakes, no input
// latching, no pulse counting on PB6).
//
// The timers count the processor's cycles, and the chip is evaluated lazily: every access
// carries the cycle count, and the counters and flags follow from the cycle each timer was
// loaded at, so that a chip nobody touches costs nothing.
//
// Timer 1: a write to T1C-H at cycle W loads the counter with the latch N; it reads N at
// W + 1, counts down to 0 at W + N + 1, reads $FFFF at W + N + 2, when the interrupt flag is
// set, and is loaded again with the latch, so that it times out every N + 2 cycles. The
// counter reloads in both modes; in one-shot mode only the first time-out after the write
// sets the flag. Timer 2 loads the same way and counts on through zero ($FFFF, $FFFE...),
// setting its flag at its first time-out only. Both timers count from power-on, and a reset
// leaves the counters and latches as they are.
#pragma once

#include <cstdint>

#include "machine/stateStream.h"

class via6522 {
  public:
    // What the chip is wired to. Port A's input pins read inputA (nullptr: floating high);
    // port B's input pins float high. outputsChanged runs after every write to ORA, ORB,
    // DDRA or DDRB, and after a reset.
    struct wiring {
        void* ctx = nullptr;
        uint8_t (*inputA)(void* ctx) = nullptr;
        void (*outputsChanged)(void* ctx, uint64_t cycle) = nullptr;
    };
    wiring wires;

    // The cycle at which nothing is due.
    static constexpr uint64_t never = ~uint64_t(0);

    // Register `reg` (0..15) at cycle `cycle`, with the side effects of the access.
    uint8_t read(uint8_t reg, uint64_t cycle);
    void write(uint8_t reg, uint8_t value, uint64_t cycle);
    // The chip's reset input: every register but the timers' counters and latches and the
    // shift register is cleared.
    void reset(uint64_t cycle);

    // The IRQ output (active) at `cycle`.
    bool irq(uint64_t cycle) {
        sync(cycle);
        return irqLine();
    }
    // The first cycle after `cycle` at which the IRQ output becomes active unless the chip
    // is accessed before; never when it is active already or nothing enabled is counting.
    uint64_t nextIrq(uint64_t cycle);

    // The levels on the port pins: driven by the output register where the direction is
    // output, floating high elsewhere.
    uint8_t portAPins() const { return uint8_t((ora & ddra) | ~ddra); }
    uint8_t portBPins() const { return uint8_t((orb & ddrb) | ~ddrb); }

    // The counters at `cycle`, without side effects on the flags.
    uint16_t timer1(uint64_t cycle) {
        sync(cycle);
        return t1Value(int64_t(cycle));
    }
    uint16_t timer2(uint64_t cycle) {
        sync(cycle);
        return t2Value(int64_t(cycle));
    }

    void save(stateWriter& w) const;
    // A chip with the registers save wrote and no wiring; throws stateError.
    static via6522 load(stateReader& r);

  private:
    static constexpr uint8_t flagT1 = 0x40;
    static constexpr uint8_t flagT2 = 0x20;

    bool irqLine() const { return (ifr & ier & 0x7F) != 0; }
    bool freeRunning() const { return (acr & 0x40) != 0; }
    // Brings the flags up to `cycle`.
    void sync(uint64_t cycle);
    uint16_t t1Value(int64_t cycle) const;
    uint16_t t2Value(int64_t cycle) const;
    // The first time-out of timer 1 after `cycle`.
    int64_t t1TimeoutAfter(int64_t cycle) const;
    int64_t t2Timeout() const { return t2Origin + int64_t(t2Start) + 1; }
    // Moves timer 1's origin to the start of the period running at `cycle`, so that a new
    // latch applies from the next reload on.
    void t1Rebase(int64_t cycle);
    void outputsChanged(uint64_t cycle) {
        if (wires.outputsChanged) wires.outputsChanged(wires.ctx, cycle);
    }

    uint8_t ora = 0, orb = 0, ddra = 0, ddrb = 0;
    uint8_t sr = 0, acr = 0, pcr = 0, ifr = 0, ier = 0;

    // Timer 1 reads t1Start at t1Origin and reloads t1Latch at each time-out.
    int64_t t1Origin = 0;
    uint16_t t1Start = 0xFFFF;
    uint16_t t1Latch = 0xFFFF;
    bool t1Armed = false;
    // Timer 2 reads t2Start at t2Origin.
    int64_t t2Origin = 0;
    uint16_t t2Start = 0xFFFF;
    uint8_t t2LatchLow = 0xFF;
    bool t2Armed = false;
    // The cycle the flags are up to.
    int64_t synced = 0;
};
