#include "cards/cardMockingboard.h"

#include <algorithm>

namespace {

// Port B's three low bits: BC1, BDIR, /RESET.
constexpr uint8_t busReset = 0x04;  // the /RESET bit
constexpr uint8_t busRead = 0x05;
constexpr uint8_t busWrite = 0x06;
constexpr uint8_t busLatch = 0x07;

// The coupling capacitor's high-pass filter, about 20 Hz at 48 kHz, in 1/65536.
constexpr int64_t filterPole = 65365;

constexpr uint64_t stepCycles = uint64_t(ay38910::clocksPerStep);

uint64_t nextStepAt(uint64_t cycle) {
    return (cycle + stepCycles - 1) / stepCycles * stepCycles;
}

// Reads and writes of the page go to the card, each one, with the cycle count.
class mockingboardPage : public memoryHandler {
  public:
    explicit mockingboardPage(cardMockingboard* c) : card(c) {}
    uint8_t peek(uint16_t address) override {
        return card->read(uint8_t(address), card->cycleNow());
    }
    void poke(uint16_t address, uint8_t value) override {
        card->write(uint8_t(address), value, card->cycleNow());
    }

  private:
    cardMockingboard* card;
};

}  // namespace

cardMockingboard::cardMockingboard() {
    for (int i = 0; i < 2; i++) {
        ports[size_t(i)] = {this, i};
        via[size_t(i)].wires = {&ports[size_t(i)], &inputA, &outputsChanged};
        chip[size_t(i)].reset();
        voice[size_t(i)].reset();
        busChanged(i, 0);
    }
}

uint64_t cardMockingboard::cycleNow() const {
    return port.cycles();
}

void cardMockingboard::assign(const cardSlot& s) {
    cardBase::assign(s);
    if (slot != 0) port.setPageRom(std::make_shared<mockingboardPage>(this));
    // The card's IRQ output is its slot's source of the processor's IRQ line; the machine
    // stops the processor when a timer runs out.
    onIrqChange = [this](bool held) { port.setIrq(held); };
    onTimingChange = [this] { port.timingChanged(); };
    port.addTimedEvent(this);
    renderCycle = cycleNow();
    nextStep = nextStepAt(renderCycle);
}

uint8_t cardMockingboard::inputA(void* ctx) {
    const busPort& p = *static_cast<busPort*>(ctx);
    cardMockingboard& c = *p.card;
    const size_t i = size_t(p.index);
    // The chip drives the data bus while it is read.
    if (c.busMode[i] == busRead && c.selected[i]) return c.chip[i].read(c.latched[i]);
    return 0xFF;
}

void cardMockingboard::outputsChanged(void* ctx, uint64_t cycle) {
    const busPort& p = *static_cast<busPort*>(ctx);
    p.card->busChanged(p.index, cycle);
}

void cardMockingboard::busChanged(int index, uint64_t cycle) {
    const size_t i = size_t(index);
    const uint8_t mode = via[i].portBPins() & 0x07;
    const uint8_t data = via[i].portAPins();
    const uint8_t modeBefore = busMode[i];
    const uint8_t dataBefore = busData[i];
    busMode[i] = mode;
    busData[i] = data;
    if (!(mode & busReset)) {
        if (modeBefore & busReset) {
            chip[i].reset();
            pushEvent(cycle, uint8_t(index), resetEvent, 0);
        }
        return;
    }
    if (mode == busLatch) {
        // The chip answers only register numbers whose high four bits are 0.
        latched[i] = data & 0x0F;
        selected[i] = (data & 0xF0) == 0;
    } else if (mode == busWrite && selected[i] && (modeBefore != mode || data != dataBefore)) {
        // The register follows the bus for as long as the write lasts.
        chip[i].write(latched[i], data);
        pushEvent(cycle, uint8_t(index), latched[i], data);
    }
}

uint8_t cardMockingboard::read(uint8_t offset, uint64_t cycle) {
    const uint8_t value = via[offset >> 7].read(offset & 0x0F, cycle);
    checkIrq(cycle);
    if (onTimingChange) onTimingChange();
    return value;
}

void cardMockingboard::write(uint8_t offset, uint8_t value, uint64_t cycle) {
    via[offset >> 7].write(offset & 0x0F, value, cycle);
    checkIrq(cycle);
    if (onTimingChange) onTimingChange();
}

void cardMockingboard::reset() {
    const uint64_t cycle = cycleNow();
    for (int i = 0; i < 2; i++) {
        via[size_t(i)].reset(cycle);
        chip[size_t(i)].reset();
        pushEvent(cycle, uint8_t(i), resetEvent, 0);
    }
    checkIrq(cycle);
}

void cardMockingboard::checkIrq(uint64_t cycle) {
    const bool level = via[0].irq(cycle) || via[1].irq(cycle);
    if (level == irqLevel) return;
    irqLevel = level;
    if (onIrqChange) onIrqChange(level);
}

bool cardMockingboard::irqAsserted(uint64_t cycle) {
    checkIrq(cycle);
    return irqLevel;
}

uint64_t cardMockingboard::nextIrqChange(uint64_t cycle) {
    checkIrq(cycle);
    if (irqLevel) return never;
    return std::min(via[0].nextIrq(cycle), via[1].nextIrq(cycle));
}

// ---- Sound ----

void cardMockingboard::pushEvent(uint64_t cycle, uint8_t chipIndex, uint8_t reg, uint8_t value) {
    if (eventCount == eventCapacity) {
        // Nobody renders: the oldest write sounds at once.
        applyEvent(events[eventHead]);
        eventHead = (eventHead + 1) % eventCapacity;
        eventCount--;
    }
    events[(eventHead + eventCount) % eventCapacity] = {cycle, chipIndex, reg, value};
    eventCount++;
}

void cardMockingboard::applyEvent(const busEvent& e) {
    ay38910& v = voice[e.chip];
    if (e.reg == resetEvent) {
        v.reset();
    } else {
        v.write(e.reg, e.value);
    }
}

void cardMockingboard::applyEventsUpTo(uint64_t cycle) {
    while (eventCount > 0 && events[eventHead].cycle <= cycle) {
        applyEvent(events[eventHead]);
        eventHead = (eventHead + 1) % eventCapacity;
        eventCount--;
    }
}

void cardMockingboard::skipTo(uint64_t cycle) {
    applyEventsUpTo(cycle);
    renderCycle = cycle;
    nextStep = nextStepAt(cycle);
    sampleLength = 0;
    sampleFraction = 0;
}

size_t cardMockingboard::render(uint64_t until, int16_t* out, size_t maxFrames) {
    if (until < renderCycle) {
        // The cycle count went back: the writes waiting sound from here.
        skipTo(~uint64_t(0));
        skipTo(until);
        return 0;
    }
    size_t frames = 0;
    while (frames < maxFrames) {
        if (sampleLength == 0) {
            const uint32_t units = sampleFraction + unitsPerSample;
            sampleLength = units / unitsPerCycle;
            sampleFraction = units % unitsPerCycle;
            sampleCycles = 0;
            sampleSum[0] = sampleSum[1] = 0;
        }
        while (sampleCycles < sampleLength) {
            if (renderCycle >= until) return frames;
            if (renderCycle == nextStep) {
                applyEventsUpTo(renderCycle);
                for (size_t i = 0; i < 2; i++) {
                    voice[i].step();
                    level[i] = voice[i].output();
                }
                nextStep += stepCycles;
            }
            const uint64_t run =
                std::min({nextStep - renderCycle, uint64_t(sampleLength - sampleCycles),
                          until - renderCycle});
            sampleSum[0] += int64_t(level[0]) * int64_t(run);
            sampleSum[1] += int64_t(level[1]) * int64_t(run);
            sampleCycles += uint32_t(run);
            renderCycle += run;
        }
        for (size_t i = 0; i < 2; i++) {
            const int32_t x = int32_t(sampleSum[i] / int64_t(sampleLength));
            // The filter's output is kept with 8 more bits, so that its rounding does not
            // eat into quiet signals.
            const int64_t y = (int64_t(x - filterIn[i]) << 8) + ((filterPole * filterOut[i]) >> 16);
            filterIn[i] = x;
            filterOut[i] = y;
            out[2 * frames + i] = int16_t(std::clamp<int64_t>(y >> 8, -32768, 32767));
        }
        frames++;
        sampleLength = 0;
    }
    return frames;
}

// ---- Machine states ----

void cardMockingboard::saveState(stateWriter& w) const {
    w.u64(cycleNow());
    for (size_t i = 0; i < 2; i++) {
        via[i].save(w);
        chip[i].save(w);
        w.u8(latched[i]);
        w.boolean(selected[i]);
        w.u8(busMode[i]);
        w.u8(busData[i]);
        // The chip as it sounds, with the writes still waiting for a render.
        ay38910 v = voice[i];
        v.regs = chip[i].regs;
        v.save(w);
    }
    w.boolean(irqLevel);
    // Where the output stands between two samples, and its filters.
    w.u32(sampleFraction);
    for (size_t i = 0; i < 2; i++) {
        w.u32(uint32_t(filterIn[i]));
        w.u64(uint64_t(filterOut[i]));
    }
}

stateCommit cardMockingboard::loadState(stateReader& r) {
    const uint64_t cycle = r.u64();
    std::array<via6522, 2> vias;
    std::array<ay38910, 2> chips, voices;
    std::array<uint8_t, 2> latches{}, modes{}, data{};
    std::array<bool, 2> selects{};
    for (size_t i = 0; i < 2; i++) {
        vias[i] = via6522::load(r);
        chips[i] = ay38910::load(r);
        latches[i] = r.u8();
        selects[i] = r.boolean();
        modes[i] = r.u8();
        data[i] = r.u8();
        voices[i] = ay38910::load(r);
        if (latches[i] > 15 || modes[i] > 7) r.fail("a sound chip bus out of range");
    }
    const bool irq = r.boolean();
    const uint32_t fraction = r.u32();
    if (fraction >= unitsPerCycle) r.fail("a sample position out of range");
    std::array<int32_t, 2> filterInputs{};
    std::array<int64_t, 2> filterOutputs{};
    for (size_t i = 0; i < 2; i++) {
        filterInputs[i] = int32_t(r.u32());
        filterOutputs[i] = int64_t(r.u64());
        // Far more than the chips' three channels reach.
        if (filterInputs[i] < 0 || filterInputs[i] > (1 << 20) ||
            filterOutputs[i] < -(int64_t(1) << 30) || filterOutputs[i] > (int64_t(1) << 30))
            r.fail("a sound filter out of range");
    }
    r.end();
    return [=, this] {
        for (size_t i = 0; i < 2; i++) {
            const via6522::wiring wires = via[i].wires;
            via[i] = vias[i];
            via[i].wires = wires;
            chip[i] = chips[i];
            voice[i] = voices[i];
            latched[i] = latches[i];
            selected[i] = selects[i];
            busMode[i] = modes[i];
            busData[i] = data[i];
            level[i] = voice[i].output();
            filterIn[i] = filterInputs[i];
            filterOut[i] = filterOutputs[i];
        }
        sampleFraction = fraction;
        eventHead = eventCount = 0;
        renderCycle = cycle;
        nextStep = nextStepAt(cycle);
        sampleLength = 0;
        irqLevel = irq;
        if (onIrqChange) onIrqChange(irq);
    };
}
