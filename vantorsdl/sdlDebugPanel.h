// The debugger in the window: Ctrl+F12 holds the machine (and, pressed again, lets it go on) and
// reads debugger commands from the terminal that started the program; while the machine is held the
// window shows a panel over the picture (registers, code around PC, stack, soft switches, memory)
// in the machine's own characters.
//
// Threads: the terminal is read on a thread of its own, which posts each command to the
// emulation thread as a task and prints the answer; the task also writes the panel's lines,
// which the window thread reads under a lock (only while the panel is in use). The emulation
// thread never touches the terminal.
#pragma once

#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "machine/apple2.h"
#include "video/frameImage.h"

class debugger;

constexpr int panelColumns = 80;
constexpr int panelRows = 24;

// The panel's 24 lines of the held machine (emulation thread). `memory`: the first address
// of the memory view.
std::vector<std::string> debugPanelLines(debugger& d, uint16_t memory);

// The lines in the machine's characters, lit in `light`, over the picture dimmed to an
// eighth: 560 x 192, 80 columns of 7 x 8 dots.
frameImage renderDebugPanel(Apple2* a, const std::vector<std::string>& lines,
                            const frameImage& picture, rgba light);

class sdlDebugPanel {
  public:
    // `existing`: the debugger of -symbols or -debugPort, or nullptr: one is attached to the
    // machine the first time the panel opens. Commands are read from `input` (a file
    // descriptor), answers written to `output`.
    sdlDebugPanel(Apple2* a, debugger* existing, int input = 0, std::FILE* output = stdout);
    // After the machine's thread has ended (an attached debugger goes with the panel).
    ~sdlDebugPanel();
    sdlDebugPanel(const sdlDebugPanel&) = delete;
    sdlDebugPanel& operator=(const sdlDebugPanel&) = delete;

    // The key (window thread): holds the machine and starts reading the terminal; while the
    // machine is held, lets it go on.
    void key();
    // Whether the window shows the panel; its lines (window thread).
    bool shown() const { return visible.load(std::memory_order_acquire); }
    std::vector<std::string> lines();
    // Whether the key was ever pressed (window thread): before, nothing is asked of the panel.
    bool used() const { return reader.joinable(); }
    // The stop notices to print (window thread).
    std::vector<std::string> takeNotices();

  private:
    // Emulation thread.
    void attach();
    void refresh();
    void readTerminal();
    std::string apply(const std::string& line);

    Apple2* a;
    debugger* dbg;
    int input;
    std::FILE* output;
    std::unique_ptr<debugger> owned;
    uint16_t memoryView = 0;
    bool hooked = false;
    std::atomic<bool> visible{false};
    std::atomic<bool> ending{false};
    std::mutex linesMutex;
    std::vector<std::string> panel;
    std::vector<std::string> notices;
    std::thread reader;
};
