#include "machine/softSwitches2.h"

namespace softSwitchFns {

uint8_t notImplementedR(ioC0Page& io, void*, int) {
    return uint8_t(io.cycles());
}

void notImplementedW(ioC0Page&, uint8_t, void*, int) {}

uint8_t keyboard(ioC0Page& io, void*, int) {
    return io.keys.read(io.softSwitchesData[ioDataKeyboard]);
}

uint8_t strobeKeyboard(ioC0Page& io, void*, int) {
    relaxedByte& latch = io.softSwitchesData[ioDataKeyboard];
    uint8_t value = latch;
    latch = uint8_t(value & 0x7f);
    return value;
}

uint8_t speaker(ioC0Page& io, void*, int) {
    if (io.speaker) io.speaker->Click(io.cycles());
    return 0;
}

uint8_t strobePaddles(ioC0Page& io, void*, int) {
    io.paddlesStrobeCycle = io.cycles();
    return 0;
}

namespace {

// arg: status index in bits 0-6, the value to set in bit 8.
uint8_t setFlag(ioC0Page& io, void*, int arg) {
    io.softSwitchesData[arg & 0x7f] = (arg & 0x100) ? ssOn : ssOff;
    return 0;
}

uint8_t getStatus(ioC0Page& io, void*, int arg) {
    return io.softSwitchesData[arg & 0x7f];
}

void setStatus(ioC0Page& io, uint8_t value, void*, int arg) {
    io.softSwitchesData[arg & 0x7f] = value;
}

uint8_t button(ioC0Page& io, void*, int i) {
    return (io.joysticks && io.joysticks->ReadButton(i)) ? ssOn : ssOff;
}

uint8_t paddle(ioC0Page& io, void*, int i) {
    uint8_t value = 0;
    if (!io.joysticks || !io.joysticks->ReadPaddle(i, value)) return 0xff;
    // The 558 timer of the real machine runs about 11 cycles per paddle unit.
    uint64_t cyclesNeeded = uint64_t(value) * 11;
    uint64_t cyclesElapsed = io.cycles() - io.paddlesStrobeCycle;
    return cyclesElapsed < cyclesNeeded ? 0x80 : 0x00;
}

}  // namespace
}  // namespace softSwitchFns

softSwitchR getSoftSwitch(uint8_t ioFlag, bool isSet) {
    return {&softSwitchFns::setFlag, nullptr, (ioFlag & 0x7f) | (isSet ? 0x100 : 0)};
}

softSwitchR getStatusSoftSwitch(uint8_t ioFlag) {
    return {&softSwitchFns::getStatus, nullptr, ioFlag & 0x7f};
}

softSwitchW setStatusSoftSwitch(uint8_t ioFlag) {
    softSwitchW w;
    w.fn = &softSwitchFns::setStatus;
    w.arg = ioFlag & 0x7f;
    return w;
}

softSwitchR getButtonSoftSwitch(int i) {
    return {&softSwitchFns::button, nullptr, i};
}

softSwitchR getPaddleSoftSwitch(int i) {
    return {&softSwitchFns::paddle, nullptr, i};
}

void addApple2SoftSwitches(ioC0Page& io) {
    io.addSoftSwitchRW(0x00, keySoftSwitch, "KEYBOARD");
    io.addSoftSwitchRW(0x10, strobeKeyboardSoftSwitch, "AKD");
    io.addSoftSwitchR(0x20, notImplementedSoftSwitchR, "TAPEOUT");
    io.addSoftSwitchR(0x30, speakerSoftSwitch, "SPEAKER");
    io.addSoftSwitchR(0x40, notImplementedSoftSwitchR, "STROBE");

    static const char* const displayNames[16] = {
        "TEXTOFF", "TEXTON", "MIXEDOFF", "MIXEDON", "PAGE2OFF", "PAGE2ON", "HIRESOFF", "HIRESON",
        "ANN0OFF", "ANN0ON", "ANN1OFF",  "ANN1ON",  "ANN2OFF",  "ANN2ON",  "ANN3OFF",  "ANN3ON",
    };
    // $C050-$C05F: pairs of off/on switches; the status lives at the even address' index.
    for (int i = 0; i < 16; i++) {
        uint8_t address = uint8_t(0x50 + i);
        io.addSoftSwitchRW(address, getSoftSwitch(uint8_t(address & 0xfe), (i & 1) != 0),
                           displayNames[i]);
    }

    // $C060-$C06F twice over: cassette input, three buttons, four paddles.
    static const char* const buttonNames[3] = {"PB0", "PB1", "PB2"};
    static const char* const paddleNames[4] = {"PDL0", "PDL1", "PDL2", "PDL3"};
    for (uint8_t base : {uint8_t(0x60), uint8_t(0x68)}) {
        io.addSoftSwitchR(base, notImplementedSoftSwitchR, "CASSETTE");
        for (int i = 0; i < 3; i++)
            io.addSoftSwitchR(uint8_t(base + 1 + i), getButtonSoftSwitch(i), buttonNames[i]);
        for (int i = 0; i < 4; i++)
            io.addSoftSwitchR(uint8_t(base + 4 + i), getPaddleSoftSwitch(i), paddleNames[i]);
    }
    io.addSoftSwitchR(0x70, strobePaddlesSoftSwitch, "RESETPDL");

    io.softSwitchesData[ioFlagRGBMode1] = ssOn;
    io.softSwitchesData[ioFlagRGBMode2] = ssOn;
}
