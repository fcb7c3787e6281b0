// Runs the steps of a script on a machine, on the calling thread: the processor executes in
// batches and the waits are looked at between them, so that a run depends on emulated time
// only.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "debugger/debugger.h"
#include "machine/apple2.h"
#include "machine/speedRegulator.h"
#include "vantorrun/script.h"
#include "video/screen.h"

class wavRecorder;
class videoRecorder;

// Cycles of one emulated second at the machine's own clock.
constexpr double cyclesPerSecond = 1e9 / slowCycleDurationNs;
// Cycles between two looks at the screen of a wait-text: one frame.
constexpr uint64_t cyclesPerCheck = 17030;

// Hands the typed keys to the machine's keyboard as its queue has room: a script may type
// more than the queue holds.
class scriptKeyboard {
  public:
    explicit scriptKeyboard(keyboardLatch& keys) : keys(keys) {}
    void type(const std::string& text) {
        for (char c : text) pending.push_back(uint8_t(c));
        feed();
    }
    // Moves pending keys into the keyboard's queue while it has room.
    void feed() {
        while (!pending.empty() && keys.push(pending.front())) pending.pop_front();
    }
    // The keys the program has not taken yet.
    size_t waiting() const { return pending.size() + keys.waiting(); }
    void clear() {
        pending.clear();
        keys.clear();
    }

  private:
    keyboardLatch& keys;
    std::deque<uint8_t> pending;
};

// The paddles and buttons of the paddle and button steps: paddles at 127, buttons up.
class scriptJoysticks : public JoysticksProvider {
  public:
    bool ReadButton(int i) override { return i >= 0 && i < 3 && buttons[size_t(i)]; }
    bool ReadPaddle(int i, uint8_t& value) override {
        if (i < 0 || i > 3) return false;
        value = paddles[size_t(i)];
        return true;
    }
    std::array<uint8_t, 4> paddles{127, 127, 127, 127};
    std::array<bool, 3> buttons{};
};

// The non-blank lines, each in quotes, for an error line.
std::string screenSummary(Apple2& a);

class scriptRunner {
  public:
    // `regulated`: keep emulated time in step with wall-clock time (-mhz given).
    scriptRunner(Apple2& a, bool regulated);
    ~scriptRunner();

    // Runs the steps; returns the exit status. A failed step prints its line on stderr.
    int run(const std::vector<step>& steps);
    // The debugger of the break, run-to, call and debug steps (and of -symbols, -debugPort);
    // the commands its port posts are run between two batches.
    void attach(debugger* d) { dbg = d; }

    // -wav: records the run's sound (nullptr: none).
    wavRecorder* wav = nullptr;
    // -record: records the run's picture and sound (nullptr: none).
    videoRecorder* record = nullptr;

  private:
    // Runs until `cycles` more have passed, or `done` holds at a check; returns `done`.
    template <typename F>
    bool runFor(uint64_t cycles, F done);
    void execute(uint64_t untilCycle);
    void executeTo(uint64_t untilCycle);
    bool runStep(const step& s, std::string& failure);
    // Runs until the debugger stops the machine, at most `seconds`; false after the limit.
    bool runUntilStopped(double seconds);
    bool resolve(const step& s, uint16_t& address, std::string& failure);

    debugger* dbg = nullptr;
    scriptJoysticks joysticks;
    bool joysticksOn = false;
    Apple2& a;
    bool regulated;
    scriptKeyboard keyboard{a.keyboard()};
    speedRegulator regulator;
};
