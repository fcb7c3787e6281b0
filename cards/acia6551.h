// The 6551 ACIA: four registers selected by the two low address lines.
//   0  read: the received byte (clears RDRF and the overrun flag); write: the byte to send
//   1  read: status (bit 7 IRQ, 6 DSR and 5 DCD low when the far end is there, 4 TDRE,
//      3 RDRF, 2 overrun, 1 framing, 0 parity), which clears the IRQ flag; write: programmed
//      reset (command bits 0-4 and the overrun flag cleared)
//   2  command: bit 0 DTR (receiver and interrupts on), bit 1 receiver IRQ off, bits 2-3
//      transmitter control (01: TDRE raises IRQ), bit 4 echo, bits 5-7 parity
//   3  control: bits 0-3 baud rate, bit 4 receiver clock, bits 5-6 word length, bit 7 stop
//      bits
// A byte sent leaves at once, so TDRE stays set; the line's next byte enters the receive
// register once the program has read the one before, so nothing is overrun. The rate and
// the frame format are kept for the program but do not change the timing.
#pragma once

#include <cstdint>

#include "machine/stateStream.h"

class acia6551 {
  public:
    // The far end of the line.
    class line {
      public:
        virtual ~line() = default;
        // The next byte that has arrived, if there is one.
        virtual bool receive(uint8_t& byte) = 0;
        virtual void transmit(uint8_t byte) = 0;
        // DCD and DSR: somebody is at the other end.
        virtual bool connected() = 0;
    };

    line* wire = nullptr;
    // Called with the new level of the IRQ output whenever it changes.
    void (*onIrqChange)(void* ctx, bool held) = nullptr;
    void* irqContext = nullptr;

    uint8_t read(int reg);
    void write(int reg, uint8_t value);
    // The RES input: every register and flag as at power-on.
    void reset();
    // Takes the line's next byte when the receive register is free and the receiver is on.
    void poll();

    bool irq() const { return irqFlag; }
    bool receiverOn() const { return (command & 0x01) != 0; }
    bool receiveIrqEnabled() const { return (command & 0x03) == 0x01; }
    bool full() const { return rdrf; }

    void save(stateWriter& w) const;
    // Reads what save wrote; throws stateError.
    static acia6551 load(stateReader& r);
    // The registers of `other`, with this chip's wiring.
    void take(const acia6551& other);

    uint8_t command = 0;
    uint8_t control = 0;
    uint8_t received = 0;
    bool rdrf = false;
    bool overrun = false;
    bool irqFlag = false;

  private:
    void setIrq(bool level);
    bool irqLevel = false;
};
