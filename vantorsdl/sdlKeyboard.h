// The host keyboard as the Apple II keyboard. Printable characters come from SDL's text input
// (so the host layout, Shift and Caps Lock apply); control characters, editing keys and
// arrows come from key events, and the function keys become machine commands, the page view,
// the picture's monitor and scan lines, or a screen shot. The host's clipboard is typed in
// (Shift+Insert, Ctrl+Shift+V) and the text screen copied out (Ctrl+Shift+C).
#pragma once

#include <SDL.h>

#include <cstdint>
#include <ctime>
#include <deque>
#include <memory>
#include <optional>
#include <string>

#include "machine/apple2.h"
#include "video/screen.h"

// The longest text a paste takes, in bytes.
constexpr size_t maxPasteBytes = 64 * 1024;

// Keys go into the machine's keyboard latch, from the window thread.
class sdlKeyboard {
  public:
    explicit sdlKeyboard(Apple2* a) : a(a) {
        if (a) picture.monitor = machineMonitor(a);
    }

    Apple2* a;
    bool showPages = false;  // F7, window thread only
    // The state file F8 saved last in this session (or the one of -state), which Shift+F8
    // restores; window thread only.
    std::string lastStateFile;
    // The monitor and scan lines of the picture (F6, Shift+F6); window thread only.
    pictureOptions picture;
    // Flipped by each Alt+Enter: the window goes to full screen, or back, whenever this
    // differs from what it has done so far.
    bool fullscreenToggle = false;
    // The outcome of the last key that the title shows for a while (the monitor chosen, a
    // screen shot, a paste); the window takes it.
    std::string notice;

    void putKey(const SDL_KeyboardEvent& event);
    void putText(const SDL_TextInputEvent& event);
    // A code that finds the queue full is dropped: the machine is not reading keys (it may
    // be paused), and the window loop must not wait for it. Returns whether it was queued.
    bool putChar(uint8_t ch);
    // Sends a machine command, waiting a bounded time for room in the command queue.
    void sendCommand(int command);
    // Types `text` (UTF-8) at the pace the program takes keys: line ends as Return, lower
    // case as capitals on a machine without it; characters no key gives are left out with one
    // notice, and a text over maxPasteBytes is refused whole.
    void paste(const std::string& text);
    // Moves pasted keys into the key queue while it has room; the window calls it each pass.
    void pumpPaste();
    size_t pasteWaiting() const { return pasteKeys.size(); }
    // The screen shot file of the next F12: snapshot.png, then snapshot-2.png, ... (a file
    // found is never replaced). Returns the name written, or nothing with the cause printed.
    std::optional<std::string> saveSnapshot();

  private:
    void machineState(bool restore);
    void say(const std::string& line);
    std::deque<uint8_t> pasteKeys;
};

// "vantor-YYYYMMDD-HHMMSS.state" of the local time `t`.
std::string stateFileName(std::time_t t);

std::unique_ptr<sdlKeyboard> newSDLKeyBoard(Apple2* a);
