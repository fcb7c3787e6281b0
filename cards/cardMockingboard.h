// The Mockingboard: two 6522 VIAs, each driving one AY-3-8910 sound chip, clocked with the
// slot's 1.0227 MHz. The card has no ROM: its $Cn00 page is the two VIAs, the first at
// $Cn00-$Cn7F, the second at $Cn80-$CnFF, each with its 16 registers repeated through its
// half page. A VIA's port A is its chip's data bus; port B drives the chip's bus control:
// PB0 BC1, PB1 BDIR, PB2 /RESET (BC2 is tied high), so that port B values 4, 7, 6, 5 and 0
// make the chip inactive, latch a register number, write, read, and reset it. The VIAs'
// IRQ outputs are tied together to the slot's IRQ line; the first chip sounds on the left,
// the second on the right.
//
// The chips' register writes are kept with their cycle counts in a queue that render()
// plays back into samples; nothing runs while the processor leaves the card alone.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "cards/ay38910.h"
#include "machine/cardBase.h"
#include "cards/via6522.h"
#include "machine/timedEvents.h"

class cardMockingboard : public cardBase, public timedEventSource {
  public:
    static constexpr int sampleRate = 48000;
    // Sample boundaries in units of 1/336000 cycle: a 48 kHz sample lasts 7159000 of them
    // at 1022714.29 cycles a second. A sample spans the whole cycles up to its boundary.
    static constexpr uint32_t unitsPerCycle = 336000;
    static constexpr uint32_t unitsPerSample = 7159000;
    static constexpr uint64_t never = via6522::never;

    cardMockingboard();

    void assign(const cardSlot& slot) override;
    // The slot's reset line: both VIAs and both sound chips.
    void reset() override;
    // The card is new to these machines: its VIAs and chips always hear the RESET line.
    bool hearsEveryReset() const override { return true; }
    void saveState(stateWriter& w) const override;
    stateCommit loadState(stateReader& r) override;

    // The page's registers, as the processor reads and writes them at `cycle`.
    uint8_t read(uint8_t offset, uint64_t cycle);
    void write(uint8_t offset, uint8_t value, uint64_t cycle);

    // The IRQ output at `cycle` (it brings the VIAs up to it, and calls onIrqChange when the
    // level has changed).
    bool irqAsserted(uint64_t cycle);
    // The first cycle after `cycle` at which the IRQ output rises unless the card is
    // accessed before; never when it is held already or no enabled timer runs.
    uint64_t nextIrqChange(uint64_t cycle);
    // Called with the new level of the IRQ output whenever an access or irqAsserted finds
    // it changed.
    std::function<void(bool)> onIrqChange;
    // Called after every access, which may have moved the next timer run-out (a timer
    // written, a flag cleared): the machine then asks for the next event again.
    std::function<void()> onTimingChange;
    // A timer's run-out as a timed event of the machine: the IRQ output rises at its cycle.
    uint64_t nextEvent(uint64_t now) override { return nextIrqChange(now); }
    void runEvent(uint64_t now) override { irqAsserted(now); }

    // Renders the sound from where the last render ended up to cycle `until` into `out`,
    // stereo frames (left, right) of 16-bit samples at 48 kHz, and returns the number of
    // frames written; it stops early when `maxFrames` are written, and goes on from there
    // next time. Allocates nothing; the same writes at the same cycles give the same samples.
    size_t render(uint64_t until, int16_t* out, size_t maxFrames);
    // The render position moves to `cycle` without producing samples (the writes before it
    // are applied); the next sample starts there.
    void skipTo(uint64_t cycle);
    uint64_t renderedUpTo() const { return renderCycle; }

    // The machine's cycle count (0 before the card is in a machine).
    uint64_t cycleNow() const;

    std::array<via6522, 2> via;
    // The chips as their buses see them: registers and the latched register number.
    std::array<ay38910, 2> chip;
    std::array<uint8_t, 2> latched{};
    std::array<bool, 2> selected{};

  private:
    struct busPort {
        cardMockingboard* card;
        int index;
    };
    static uint8_t inputA(void* ctx);
    static void outputsChanged(void* ctx, uint64_t cycle);
    void busChanged(int index, uint64_t cycle);
    void checkIrq(uint64_t cycle);

    std::array<busPort, 2> ports;
    // The bus function each chip was given last (port B's three low bits) and the data.
    std::array<uint8_t, 2> busMode{};
    std::array<uint8_t, 2> busData{};
    bool irqLevel = false;

    // Register writes waiting for render; reg resetEvent resets the chip.
    static constexpr uint8_t resetEvent = 0xFF;
    struct busEvent {
        uint64_t cycle;
        uint8_t chip;
        uint8_t reg;
        uint8_t value;
    };
    static constexpr size_t eventCapacity = 8192;
    std::array<busEvent, eventCapacity> events{};
    size_t eventHead = 0;
    size_t eventCount = 0;
    void pushEvent(uint64_t cycle, uint8_t chipIndex, uint8_t reg, uint8_t value);
    void applyEvent(const busEvent& e);
    void applyEventsUpTo(uint64_t cycle);

    // The chips as they sound, behind the bus by the waiting writes.
    std::array<ay38910, 2> voice;
    uint64_t renderCycle = 0;
    uint64_t nextStep = 0;  // the next step of the chips, on a multiple of 8 cycles
    int32_t level[2] = {0, 0};
    // The sample being summed: its cycles so far and the sums of both sides' levels.
    uint32_t sampleCycles = 0;
    uint32_t sampleLength = 0;  // 0: not started
    int64_t sampleSum[2] = {0, 0};
    uint32_t sampleFraction = 0;
    // The output's coupling capacitor: a high-pass filter a side.
    int32_t filterIn[2] = {0, 0};
    int64_t filterOut[2] = {0, 0};  // in 1/256
};
