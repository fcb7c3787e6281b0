// The General Instrument AY-3-8910 programmable sound generator: sixteen registers, three
// square-wave tone channels, one noise generator (a 17-bit shift register), the mixer, a
// 16-level logarithmic amplitude per channel, and the envelope generator with its sixteen
// shapes. The two I/O ports are registers only (nothing is wired to them on a Mockingboard:
// an input port reads $FF).
//
// The chip divides its clock by 8 for the tone counters, which toggle their output every
// period of those, so a tone of period TP sounds at clock / (16 TP); the noise and envelope
// counters run at clock / 16: the shift register moves once every noise period NP, the
// envelope takes one of its 16 steps every envelope period EP (a ramp lasts 256 EP clocks).
// A period of 0 counts as 1. step() advances the chip by 8 clocks.
#pragma once

#include <array>
#include <cstdint>

#include "machine/stateStream.h"

class ay38910 {
  public:
    static constexpr int clocksPerStep = 8;
    // The amplitude of a channel at each of the 16 levels: 3 dB a level, 0 at level 0.
    static const std::array<int32_t, 16> amplitude;

    std::array<uint8_t, 16> regs{};

    // All registers 0 and the generators at their start.
    void reset();
    // A register as the bus writes it: the bits the chip does not have are dropped, and a
    // write to the envelope shape starts the envelope again.
    void write(uint8_t reg, uint8_t value);
    // A register as the bus reads it back.
    uint8_t read(uint8_t reg) const;

    void step();
    // The envelope's level (0..15) now.
    uint8_t envelopeLevel() const;
    // The level (0..15) channel `ch` (0..2) outputs now: its amplitude or the envelope's
    // while its mixed tone and noise are high, 0 while they are low.
    uint8_t channelLevel(int ch) const;
    // The three channels' amplitudes summed.
    int32_t output() const {
        return amplitude[channelLevel(0)] + amplitude[channelLevel(1)] + amplitude[channelLevel(2)];
    }

    void save(stateWriter& w) const;
    // A chip with what save wrote; throws stateError.
    static ay38910 load(stateReader& r);

  private:
    void restartEnvelope();

    std::array<uint16_t, 3> toneCount{};
    std::array<bool, 3> toneHigh{};
    bool halfClock = false;  // the noise and envelope counters move every other step
    uint8_t noiseCount = 0;
    uint32_t noiseShift = 1;
    uint16_t envelopeCount = 0;
    uint8_t envelopeStep = 0;  // 0..15 within the ramp
    bool envelopeRising = false;
    bool envelopeHeld = false;
    uint8_t envelopeHeldLevel = 0;
};
