// The host keyboard as the Apple II keyboard. Printable characters come from SDL's text input
// (so the host layout, Shift and Caps Lock apply); control characters, editing keys and
// arrows come from key events, and the function keys become machine commands, the page view
// or a screen shot.
#pragma once

#include <SDL.h>

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>

#include "machine/apple2.h"
#include "machine/boundedQueue.h"
#include "machine/ioC0Page.h"

class sdlKeyboard : public KeyboardProvider {
  public:
    explicit sdlKeyboard(Apple2* a) : a(a) {
        waitingKeys = &keyChannel.waiting();
        // A key typed while the machine sleeps off its lead is seen at once.
        if (a) keyChannel.wakeOnPut(&a->wake);
    }

    // Key queue of 7-bit codes: filled on the window thread, drained by the emulation thread.
    boundedQueue<uint8_t> keyChannel{100};
    Apple2* a;
    bool showPages = false;  // F7, window thread only
    // The state file F8 saved last in this session (or the one of -state), which Shift+F8
    // restores; window thread only.
    std::string lastStateFile;

    void putKey(const SDL_KeyboardEvent& event);
    void putText(const SDL_TextInputEvent& event);
    // A code that finds the queue full is dropped: the machine is not reading keys (it may
    // be paused), and the window loop must not wait for it. Returns whether it was queued.
    bool putChar(uint8_t ch);
    // The next queued code, once the previous key's strobe has been cleared.
    bool GetKey(bool strobed, uint8_t& key) override;
    // Sends a machine command, waiting a bounded time for room in the command queue.
    void sendCommand(int command);

  private:
    void saveSnapshot();
    void machineState(bool restore);
};

// "vantor-YYYYMMDD-HHMMSS.state" of the local time `t`.
std::string stateFileName(std::time_t t);

std::unique_ptr<sdlKeyboard> newSDLKeyBoard(Apple2* a);
