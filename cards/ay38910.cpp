#include "cards/ay38910.h"

namespace {

// The bits each register has.
constexpr std::array<uint8_t, 16> registerMask = {0xFF, 0x0F, 0xFF, 0x0F, 0xFF, 0x0F, 0x1F, 0xFF,
                                                  0x1F, 0x1F, 0x1F, 0xFF, 0xFF, 0x0F, 0xFF, 0xFF};

enum : uint8_t {
    regNoise = 6,
    regMixer = 7,
    regAmplitudeA = 8,
    regEnvelopeFine = 11,
    regEnvelopeCoarse = 12,
    regShape = 13,
    regPortA = 14,
    regPortB = 15,
};

// The envelope shape's bits.
constexpr uint8_t shapeHold = 0x01;
constexpr uint8_t shapeAlternate = 0x02;
constexpr uint8_t shapeAttack = 0x04;
constexpr uint8_t shapeContinue = 0x08;

constexpr std::array<int32_t, 16> amplitudeTable() {
    std::array<int32_t, 16> a{};
    double x = 10000.0;
    for (int level = 15; level >= 1; level--) {
        a[size_t(level)] = int32_t(x + 0.5);
        x /= 1.4142135623730951;
    }
    return a;
}

}  // namespace

const std::array<int32_t, 16> ay38910::amplitude = amplitudeTable();

void ay38910::reset() {
    *this = ay38910();
    restartEnvelope();
}

void ay38910::restartEnvelope() {
    envelopeCount = 0;
    envelopeStep = 0;
    envelopeRising = (regs[regShape] & shapeAttack) != 0;
    envelopeHeld = false;
}

void ay38910::write(uint8_t reg, uint8_t value) {
    reg &= 0x0F;
    regs[reg] = value & registerMask[reg];
    if (reg == regShape) restartEnvelope();
}

uint8_t ay38910::read(uint8_t reg) const {
    reg &= 0x0F;
    // An I/O port set as input reads its pins, which nothing drives.
    if (reg == regPortA && !(regs[regMixer] & 0x40)) return 0xFF;
    if (reg == regPortB && !(regs[regMixer] & 0x80)) return 0xFF;
    return regs[reg];
}

uint8_t ay38910::envelopeLevel() const {
    if (envelopeHeld) return envelopeHeldLevel;
    return envelopeRising ? envelopeStep : uint8_t(15 - envelopeStep);
}

uint8_t ay38910::channelLevel(int ch) const {
    const uint8_t mixer = regs[regMixer];
    // The mixer's enables are active low; a channel with both off is held high.
    const bool tone = toneHigh[size_t(ch)] || (mixer & (1 << ch));
    const bool noise = (noiseShift & 1) || (mixer & (8 << ch));
    if (!tone || !noise) return 0;
    const uint8_t a = regs[size_t(regAmplitudeA + ch)];
    return (a & 0x10) ? envelopeLevel() : uint8_t(a & 0x0F);
}

void ay38910::step() {
    for (size_t ch = 0; ch < 3; ch++) {
        uint16_t period = uint16_t(regs[2 * ch] | (regs[2 * ch + 1] << 8));
        if (period == 0) period = 1;
        if (++toneCount[ch] >= period) {
            toneCount[ch] = 0;
            toneHigh[ch] = !toneHigh[ch];
        }
    }
    halfClock = !halfClock;
    if (halfClock) return;

    uint8_t noisePeriod = regs[regNoise];
    if (noisePeriod == 0) noisePeriod = 1;
    if (++noiseCount >= noisePeriod) {
        noiseCount = 0;
        const uint32_t feedback = (noiseShift ^ (noiseShift >> 3)) & 1;
        noiseShift = (noiseShift >> 1) | (feedback << 16);
    }

    if (envelopeHeld) return;
    uint16_t envelopePeriod = uint16_t(regs[regEnvelopeFine] | (regs[regEnvelopeCoarse] << 8));
    if (envelopePeriod == 0) envelopePeriod = 1;
    if (++envelopeCount < envelopePeriod) return;
    envelopeCount = 0;
    if (++envelopeStep < 16) return;
    // The end of a ramp.
    const uint8_t shape = regs[regShape];
    const uint8_t last = envelopeRising ? 15 : 0;
    envelopeStep = 15;
    if (!(shape & shapeContinue)) {
        envelopeHeld = true;
        envelopeHeldLevel = 0;
    } else if (shape & shapeHold) {
        envelopeHeld = true;
        envelopeHeldLevel = (shape & shapeAlternate) ? uint8_t(15 - last) : last;
    } else {
        envelopeStep = 0;
        if (shape & shapeAlternate) envelopeRising = !envelopeRising;
    }
}

void ay38910::save(stateWriter& w) const {
    for (uint8_t r : regs) w.u8(r);
    for (size_t ch = 0; ch < 3; ch++) {
        w.u16(toneCount[ch]);
        w.boolean(toneHigh[ch]);
    }
    w.boolean(halfClock);
    w.u8(noiseCount);
    w.u32(noiseShift);
    w.u16(envelopeCount);
    w.u8(envelopeStep);
    w.boolean(envelopeRising);
    w.boolean(envelopeHeld);
    w.u8(envelopeHeldLevel);
}

ay38910 ay38910::load(stateReader& r) {
    ay38910 c;
    for (size_t i = 0; i < c.regs.size(); i++) {
        c.regs[i] = r.u8();
        if (c.regs[i] & ~registerMask[i]) r.fail("an AY-3-8910 register with bits it has not");
    }
    for (size_t ch = 0; ch < 3; ch++) {
        c.toneCount[ch] = r.u16();
        c.toneHigh[ch] = r.boolean();
    }
    c.halfClock = r.boolean();
    c.noiseCount = r.u8();
    c.noiseShift = r.u32();
    c.envelopeCount = r.u16();
    c.envelopeStep = r.u8();
    c.envelopeRising = r.boolean();
    c.envelopeHeld = r.boolean();
    c.envelopeHeldLevel = r.u8();
    if (c.noiseShift == 0 || c.noiseShift >= (1u << 17) || c.envelopeStep > 15 ||
        c.envelopeHeldLevel > 15)
        r.fail("an AY-3-8910 generator out of range");
    return c;
}
