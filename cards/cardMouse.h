// The mouse card: the position, the button and the interrupts of a mouse, behind sixteen
// registers at $C080 + 16 x slot that the card's firmware (firmware/mouse.s) uses:
//
//   read  0-3  the position the last command latched: X low, X high, Y low, Y high
//   read  4    the status READ latched: bit 7 button down, bit 6 down at the read before,
//              bit 5 moved since the read before
//   read  5    the mode
//   read  6    the interrupt's causes SERVE took: bit 3 vertical blanking, bit 2 button,
//              bit 1 move
//   write 0-3  the argument: a position (X, Y) or the low and the high bound
//   write 5    the mode: bit 0 the mouse is on (it moves, its button counts), bits 1-3 the
//              interrupts on move, on button and on vertical blanking
//   write 7    a command: 0 READ, 1 SERVE (takes the causes, releases IRQ), 2 POS (the
//              argument), 3 CLAMP X and 4 CLAMP Y (the argument's bounds), 5 HOME (the low
//              bounds), 6 CLEAR (0, 0), 7 INIT (bounds 0-1023, position 0, 0, mode 0).
//              Every command but SERVE latches the position.
//
// The interrupts come at the start of each vertical blank, every 17030 cycles: the causes
// of the interrupts the mode enables are gathered there, and IRQ is held until SERVE (or
// a mode without them) takes them. While the mode enables no interrupt the card is not a
// timed event of the machine and costs nothing.
//
// The host moves the mouse and presses its button from any thread (move, press); the card
// takes what came at each command and each vertical blank. moveTo is for the emulation
// thread.
#pragma once

#include <atomic>
#include <cstdint>

#include "machine/cardBase.h"
#include "machine/timedEvents.h"

class cardMouse : public cardBase, public timedEventSource {
  public:
    static constexpr uint64_t frameCycles = 17030;

    void assign(const cardSlot& slot) override;
    // Mode 0, no interrupt pending, IRQ released.
    void reset() override;
    // The card's interface chip hears the RESET line.
    bool hearsEveryReset() const override { return true; }
    void saveState(stateWriter& w) const override;
    stateCommit loadState(stateReader& r) override;

    uint8_t read(uint8_t reg);
    void write(uint8_t reg, uint8_t value);

    // Host input: a relative move and the button, from any thread.
    void move(int dx, int dy);
    void press(bool down);
    // Puts the mouse at (x, y), clamped, as a move would (emulation thread).
    void moveTo(int x, int y);

    // The start of each vertical blank while an interrupt is enabled.
    uint64_t nextEvent(uint64_t now) override;
    void runEvent(uint64_t now) override;

    // The card's state, for the machine's tests.
    int x = 0, y = 0;
    int minX = 0, maxX = 1023, minY = 0, maxY = 1023;
    uint8_t mode = 0;
    bool button = false;      // down, as the card last took it
    bool buttonRead = false;  // down at the last READ
    bool movedSinceRead = false;
    bool movedSinceFrame = false;
    bool buttonChanged = false;  // since the last vertical blank
    uint8_t causes = 0;          // pending interrupt causes, bits 1-3
    bool irqHeld = false;
    uint8_t argument[4] = {};
    uint8_t latched[4] = {};
    uint8_t status = 0;
    uint8_t served = 0;
    // The frame (cycle / frameCycles) whose vertical blank was last taken.
    uint64_t frameDone = 0;
    bool ticking = false;

  private:
    void takeHostInput();
    // The position, within the bounds; `moved`: the mouse moved it (the program's own
    // positions are no moves for the status or the interrupt).
    void placeAt(int nx, int ny, bool moved);
    void latchPosition();
    void command(uint8_t c);
    void setMode(uint8_t m);
    void updateIrq();
    void updateTicking();
    uint64_t cycleNow() const;

    std::atomic<int> pendingDx{0};
    std::atomic<int> pendingDy{0};
    std::atomic<bool> hostButton{false};
};
