// Runs real machines headless for the boot tests and the benchmarks: a scripted keyboard,
// the text page as plain text, and a bounded run loop at full speed.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core6502/execute.h"
#include "floppy/cardDisk2.h"
#include "harness/testUtil.h"
#include "machine/apple2.h"
#include "machine/memoryManager.h"
#include "video/textModes.h"

namespace testutil {

// Types into a machine's keyboard: the keys wait in its latch's queue and reach the program
// one at a time, each once it has cleared the strobe of the one before. The queue is bounded:
// a text longer than its room is typed in parts, each once the program has taken the last.
class scriptedKeyboard {
  public:
    void attach(Apple2& a) { latch = &a.keyboard(); }
    // Return is typed as 13. Throws when the queue has no room for all of it.
    void type(const std::string& text) {
        std::string codes = text;
        for (char& c : codes)
            if (c == '\n') c = 13;
        press(codes);
    }
    // The codes as they are.
    void press(const std::string& codes) {
        if (!latch) throw std::logic_error("scriptedKeyboard: no machine to type into");
        if (codes.size() > keyboardLatch::capacity - latch->waiting())
            throw std::length_error("scriptedKeyboard: " + std::to_string(codes.size()) +
                                    " keys do not fit in the keyboard's queue; type them in parts");
        for (char c : codes)
            if (!latch->push(uint8_t(c))) throw std::length_error("scriptedKeyboard: queue full");
    }
    // The program has taken every key typed.
    bool empty() const { return !latch || latch->waiting() == 0; }

  private:
    keyboardLatch* latch = nullptr;
};

// Row `row` of text page 1 as ASCII; inverse and flashing characters read as capitals,
// lower case stays lower case.
inline std::string textRow(Apple2& a, int row) {
    const std::vector<uint8_t>& ram = *a.mmu->physicalMainRAM->data;
    std::string out;
    for (int col = 0; col < 40; col++) {
        out += textByteChar(ram[0x400 + getTextCharOffset(col, row)], true);
    }
    return out;
}

inline std::string screenText(Apple2& a) {
    std::string out;
    for (int row = 0; row < 24; row++) {
        out += '|';
        out += textRow(a, row);
        out += "|\n";
    }
    return out;
}

inline bool screenContains(Apple2& a, const std::string& text) {
    for (int row = 0; row < 24; row++)
        if (textRow(a, row).find(text) != std::string::npos) return true;
    return false;
}

// The last row with text, without its trailing spaces.
inline std::string lastRow(Apple2& a) {
    for (int row = 23; row >= 0; row--) {
        std::string r = textRow(a, row);
        size_t end = r.find_last_not_of(' ');
        if (end != std::string::npos) return r.substr(0, end + 1);
    }
    return "";
}

// The last line with text is the Applesoft prompt alone.
inline bool atPrompt(Apple2& a) {
    return lastRow(a) == "]";
}

// Executes instructions until `done` holds (looked at every 10,000 instructions) or the
// cycle count passes `cycleLimit`. Returns whether `done` held.
template <typename F>
bool runUntil(Apple2& a, uint64_t cycleLimit, F done) {
    State& cpu = *a.cpu;
    while (cpu.GetCycles() < cycleLimit) {
        const int ran = a.executeUntil(10000, cycleLimit);
        if (ran == 10000 && done()) return true;
    }
    return done();
}

// Runs for at most `cycles` more cycles until the text is on the screen.
inline bool runUntilText(Apple2& a, uint64_t cycles, const std::string& text) {
    return runUntil(a, a.cpu->GetCycles() + cycles, [&] { return screenContains(a, text); });
}

// Power on: publish the decoding and reset, as the run loop does.
inline void powerOn(Apple2& a) {
    a.mmu->remap();
    a.cpu->Reset();
}

// No drive motor of the card in slot 6 runs.
inline bool disksIdle(Apple2& a) {
    auto card = std::dynamic_pointer_cast<cardDisk2>(a.cards[6]);
    return !card || (!card->drive[0].power && !card->drive[1].power);
}

// Runs until the prompt has been there, with the screen unchanged and the disk motors off,
// for a further 500,000 cycles: the start-up program has finished.
inline bool runToStablePrompt(Apple2& a, uint64_t cycleBudget) {
    uint64_t limit = a.cpu->GetCycles() + cycleBudget;
    for (;;) {
        if (!runUntil(a, limit, [&] { return disksIdle(a) && atPrompt(a); })) return false;
        std::string seen = screenText(a);
        uint64_t settle = a.cpu->GetCycles() + 500000;
        bool moved = runUntil(a, settle, [&] { return !disksIdle(a) || screenText(a) != seen; });
        if (!moved) return true;
        if (a.cpu->GetCycles() >= limit) return false;
    }
}

// The last row is Applesoft's prompt, with the //e's cursor ($7F) or none.
inline bool atBasicPrompt(Apple2& a) {
    std::string row = lastRow(a);
    while (!row.empty() && (row.back() == 0x7F || row.back() == ' ')) row.pop_back();
    return row == "]";
}

// The screen with the //e's blinking cursor taken out.
inline std::string steadyScreen(Apple2& a) {
    std::string s = screenText(a);
    for (char& c : s)
        if (c == 0x7F) c = ' ';
    return s;
}

// The BASIC prompt once the keys typed so far have been taken, on a screen that has settled.
inline bool promptAfterKeys(Apple2& a, scriptedKeyboard& kb, uint64_t budget = 100'000'000) {
    const uint64_t limit = a.cpu->GetCycles() + budget;
    while (a.cpu->GetCycles() < limit) {
        if (!runUntil(a, limit, [&] { return kb.empty() && atBasicPrompt(a); })) return false;
        std::string seen = steadyScreen(a);
        if (!runUntil(a, a.cpu->GetCycles() + 300000, [&] { return steadyScreen(a) != seen; }))
            return true;
    }
    return false;
}

// MainApple options of an Apple ][+ on the real ROMs without the cards whose firmware comes
// from the embedded store, followed by `extra`.
inline std::vector<std::string> realPlusOptions(const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args = {"-model",
                                     "2plus",
                                     "-rom",
                                     testData("firmware/apple2plus.rom"),
                                     "-charRom",
                                     testData("firmware/apple2plus-video.rom"),
                                     "-memoryExpSlot",
                                     "-1",
                                     "-thunderClockCardSlot",
                                     "-1",
                                     "-fastChipSlot",
                                     "-1"};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
}

// The same with `disk` in slot 6 and the language card in slot 0 or none. Without a language
// card the DOS 3.3 System Master's greeting program does not load Integer BASIC, which
// halves the boot.
inline std::vector<std::string> realPlusDiskOptions(const std::string& disk, bool languageCard,
                                                    const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args =
        realPlusOptions({"-disk", disk, "-languageCardSlot", languageCard ? "0" : "-1"});
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
}

}  // namespace testutil
