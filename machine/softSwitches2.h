// The soft switches every Apple II model has, and the small handler factories that cards
// and other parts use to build their own switches.
#pragma once

#include <cstdint>

#include "machine/ioC0Page.h"

namespace softSwitchFns {
uint8_t notImplementedR(ioC0Page& io, void* ctx, int arg);
void notImplementedW(ioC0Page& io, uint8_t value, void* ctx, int arg);
uint8_t keyboard(ioC0Page& io, void* ctx, int arg);
uint8_t strobeKeyboard(ioC0Page& io, void* ctx, int arg);
uint8_t speaker(ioC0Page& io, void* ctx, int arg);
uint8_t strobePaddles(ioC0Page& io, void* ctx, int arg);
}  // namespace softSwitchFns

// Sets status byte `ioFlag` to ssOn (isSet) or ssOff and returns 0. Registered with
// addSoftSwitchRW, so a write acts the same.
softSwitchR getSoftSwitch(uint8_t ioFlag, bool isSet);
// Returns status byte `ioFlag` unchanged.
softSwitchR getStatusSoftSwitch(uint8_t ioFlag);
// Stores the written byte into status byte `ioFlag`.
softSwitchW setStatusSoftSwitch(uint8_t ioFlag);
// ssOn when a joysticks provider is present and button i is pressed, else ssOff.
softSwitchR getButtonSoftSwitch(int i);
// Paddle timer: $80 until value x 11 cycles after the last strobe, then $00; $FF when
// there is no provider or no such paddle.
softSwitchR getPaddleSoftSwitch(int i);

// Fixed handlers.
// Reads the low byte of the cycle count: a changing, meaningless value.
inline constexpr softSwitchR notImplementedSoftSwitchR{&softSwitchFns::notImplementedR};
inline constexpr softSwitchW notImplementedSoftSwitchW{
    &softSwitchFns::notImplementedW, nullptr, 0, {}};
// $C000: a waiting key enters the latch while its strobe is clear; returns the latch.
inline constexpr softSwitchR keySoftSwitch{&softSwitchFns::keyboard};
// $C010: returns the latch, then clears the strobe (bit 7).
inline constexpr softSwitchR strobeKeyboardSoftSwitch{&softSwitchFns::strobeKeyboard};
// $C030: one speaker toggle, stamped with the cycle count; returns 0.
inline constexpr softSwitchR speakerSoftSwitch{&softSwitchFns::speaker};
// $C070: starts the paddle timers; returns 0.
inline constexpr softSwitchR strobePaddlesSoftSwitch{&softSwitchFns::strobePaddles};

// Registers the switches of every model, then sets the RGB mode status bytes to $80.
void addApple2SoftSwitches(ioC0Page& io);
