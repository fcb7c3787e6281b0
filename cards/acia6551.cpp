#include "cards/acia6551.h"

namespace {

constexpr uint8_t statusIrq = 0x80;
constexpr uint8_t statusDsr = 0x40;
constexpr uint8_t statusDcd = 0x20;
constexpr uint8_t statusTdre = 0x10;
constexpr uint8_t statusRdrf = 0x08;
constexpr uint8_t statusOverrun = 0x04;

// Command bits 2-3 at 01: RTS on, TDRE raises IRQ.
bool transmitIrqEnabled(uint8_t command) {
    return (command & 0x0D) == 0x05;
}

// Echo mode: what is received goes out again, with bits 2-3 at 00.
bool echoing(uint8_t command) {
    return (command & 0x1C) == 0x10;
}

}  // namespace

void acia6551::setIrq(bool level) {
    irqFlag = level;
    // DTR off holds every interrupt off.
    const bool out = irqFlag && receiverOn();
    if (out == irqLevel) return;
    irqLevel = out;
    if (onIrqChange) onIrqChange(irqContext, out);
}

void acia6551::poll() {
    if (rdrf || !receiverOn() || !wire) return;
    uint8_t byte = 0;
    if (!wire->receive(byte)) return;
    received = byte;
    rdrf = true;
    if (echoing(command)) wire->transmit(byte);
    if (receiveIrqEnabled()) setIrq(true);
}

uint8_t acia6551::read(int reg) {
    switch (reg & 3) {
        case 0: {
            poll();
            const uint8_t value = received;
            rdrf = false;
            overrun = false;
            return value;
        }
        case 1: {
            poll();
            uint8_t value = statusTdre;
            if (irqFlag) value |= statusIrq;
            if (!wire || !wire->connected()) value |= statusDsr | statusDcd;
            if (rdrf) value |= statusRdrf;
            if (overrun) value |= statusOverrun;
            setIrq(false);
            return value;
        }
        case 2:
            return command;
        default:
            return control;
    }
}

void acia6551::write(int reg, uint8_t value) {
    switch (reg & 3) {
        case 0:
            if (wire) wire->transmit(value);
            // The byte is out at once: TDRE is set again.
            if (transmitIrqEnabled(command)) setIrq(true);
            break;
        case 1:
            command &= 0xE0;
            overrun = false;
            setIrq(irqFlag);
            break;
        case 2:
            command = value;
            if (transmitIrqEnabled(command)) irqFlag = true;
            setIrq(irqFlag);
            break;
        default:
            control = value;
            break;
    }
}

void acia6551::reset() {
    command = 0;
    control = 0;
    rdrf = false;
    overrun = false;
    setIrq(false);
}

void acia6551::save(stateWriter& w) const {
    w.u8(command);
    w.u8(control);
    w.u8(received);
    w.boolean(rdrf);
    w.boolean(overrun);
    w.boolean(irqFlag);
}

acia6551 acia6551::load(stateReader& r) {
    acia6551 c;
    c.command = r.u8();
    c.control = r.u8();
    c.received = r.u8();
    c.rdrf = r.boolean();
    c.overrun = r.boolean();
    c.irqFlag = r.boolean();
    return c;
}

void acia6551::take(const acia6551& other) {
    command = other.command;
    control = other.control;
    received = other.received;
    rdrf = other.rdrf;
    overrun = other.overrun;
    // The processor's line is told in any case.
    irqLevel = !(other.irqFlag && receiverOn());
    setIrq(other.irqFlag);
}
