#include "vantorrun/runner.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "cards/cardMouse.h"
#include "cards/hostTime.h"
#include "common/errors.h"
#include "common/wholeFile.h"
#include "floppy/floppyStartup.h"
#include "system/machineState.h"
#include "vantorrun/wavRecorder.h"
#include "video/screen.h"
#include "video/textModes.h"

namespace {

Apple2* flashMachine = nullptr;

// Flashing follows emulated time.
int64_t emulatedNs() {
    return flashMachine ? int64_t(double(flashMachine->cpu->GetCycles()) * slowCycleDurationNs) : 0;
}

// The clock cards read 2001-01-01 00:00 UTC at power-on, then follow emulated time.
constexpr int64_t clockEpochNs = 978'307'200LL * 1'000'000'000LL;
int64_t clockNs() {
    return clockEpochNs + emulatedNs();
}

std::string quoteText(const std::string& t) {
    return "\"" + t + "\"";
}

}  // namespace

bool scriptKeyboard::GetKey(bool strobed, uint8_t& key) {
    if (!strobed || keys.empty()) return false;
    key = keys.front();
    keys.pop_front();
    count.store(keys.size(), std::memory_order_relaxed);
    return true;
}

std::string screenSummary(Apple2& a) {
    std::string out;
    for (const auto& l : screenLines(a)) {
        if (l.empty()) continue;
        if (!out.empty()) out += ' ';
        out += quoteText(l);
    }
    return out.empty() ? "a blank text screen" : "the screen shows " + out;
}

scriptRunner::scriptRunner(Apple2& machine, bool regulate) : a(machine), regulated(regulate) {
    a.SetKeyboardProvider(&keyboard);
    flashMachine = &a;
    setFlashClock(emulatedNs);
    setHostTimeSource(clockNs);
}

scriptRunner::~scriptRunner() {
    a.SetKeyboardProvider(nullptr);
    setFlashClock(nullptr);
    setHostTimeSource(nullptr);
    flashMachine = nullptr;
}

void scriptRunner::execute(uint64_t untilCycle) {
    State& cpu = *a.cpu;
    if (a.traceMLI) {
        while (cpu.GetCycles() < untilCycle) {
            cpu.ExecuteInstruction();
            a.executionTrace();
        }
    } else {
        while (cpu.GetCycles() < untilCycle) {
            a.executeUntil(1 << 20, untilCycle);
        }
    }
    if (wav) wav->advance(cpu.GetCycles());
    // With -mhz, emulated time keeps in step with wall-clock time as in the run loop; the
    // disk's fast mode runs free.
    if (regulated) a.regulateSpeed(regulator);
}

template <typename F>
bool scriptRunner::runFor(uint64_t cycles, F done) {
    const uint64_t limit = a.cpu->GetCycles() + cycles;
    if (done()) return true;
    while (a.cpu->GetCycles() < limit) {
        uint64_t next = std::min(limit, a.cpu->GetCycles() + cyclesPerCheck);
        execute(next);
        if (done()) return true;
    }
    return false;
}

bool scriptRunner::runStep(const step& s, std::string& failure) {
    switch (s.kind) {
        case stepKind::type: {
            keyboard.type(s.text);
            // The step ends when the program has taken the last key; it fails when the
            // program takes none for 10 seconds.
            uint64_t limit = uint64_t(defaultWaitTextSeconds * cyclesPerSecond);
            while (keyboard.waiting() != 0) {
                size_t left = keyboard.waiting();
                if (!runFor(limit, [&] { return keyboard.waiting() < left; })) {
                    failure = std::to_string(left) + " of " + std::to_string(s.text.size()) +
                              " keys not taken: the program read no key for 10 seconds";
                    keyboard.clear();
                    return false;
                }
            }
            return true;
        }
        case stepKind::waitText: {
            auto seen = [&] {
                for (const auto& l : screenLines(a))
                    if (l.find(s.text) != std::string::npos) return true;
                return false;
            };
            if (!runFor(uint64_t(s.seconds * cyclesPerSecond), seen)) {
                char secs[32];
                std::snprintf(secs, sizeof(secs), "%g", s.seconds);
                failure = quoteText(s.text) + " not on the screen after " + secs + " seconds";
                return false;
            }
            return true;
        }
        case stepKind::wait:
            runFor(uint64_t(s.seconds * cyclesPerSecond), [] { return false; });
            return true;
        case stepKind::reset:
            a.executeCommand(s.cold ? cmdColdReset : cmdReset);
            return true;
        case stepKind::screenshot:
            if (auto error = writeSnapshot(Snapshot(a), s.text)) {
                failure = *error;
                return false;
            }
            return true;
        case stepKind::text: {
            std::string out;
            for (const auto& l : screenLines(a)) out += l + "\n";
            if (s.text.empty()) {
                // A full disk or a closed pipe fails the step, as a file would.
                bool ok = std::fwrite(out.data(), 1, out.size(), stdout) == out.size();
                int err = errno;
                if (std::fflush(stdout) != 0 && ok) {
                    ok = false;
                    err = errno;
                }
                if (!ok || std::ferror(stdout)) {
                    failure = std::string("cannot write standard output: ") +
                              std::strerror(err != 0 ? err : EIO);
                    return false;
                }
                return true;
            }
            if (auto error = writeWholeFile(s.text, out.data(), out.size())) {
                failure = "cannot write " + s.text + ": " + error->cause;
                return false;
            }
            return true;
        }
        case stepKind::expectMem: {
            // Through the page map where it is plain memory, as the processor reads it.
            const uint8_t* page = a.mmu->readPage[s.address >> 8];
            uint8_t v = page ? page[s.address & 0xFF] : a.mmu->Peek(s.address);
            if (v != s.value) {
                char text[80];
                std::snprintf(text, sizeof(text), "the byte at $%04X is $%02X, not $%02X",
                              unsigned(s.address), unsigned(v), unsigned(s.value));
                failure = text;
                return false;
            }
            return true;
        }
        case stepKind::saveState:
        case stepKind::loadState:
            try {
                if (s.kind == stepKind::saveState) {
                    SaveMachineState(a, s.text);
                } else {
                    RestoreMachineState(a, s.text);
                    if (wav) wav->restart(a.cpu->GetCycles());
                    // Emulated time goes on from the restored cycle count.
                    regulator.setReference(a.monotonicNs() -
                                           int64_t(double(a.cpu->GetCycles()) * a.cycleDurationNs));
                }
            } catch (const stateError& e) {
                failure = e.what();
                return false;
            }
            return true;
        case stepKind::exit:
            return true;
        case stepKind::mouse:
        case stepKind::mouseButton: {
            cardMouse* mouse = nullptr;
            for (auto& c : a.cards)
                if (auto* m = dynamic_cast<cardMouse*>(c.get())) mouse = m;
            if (!mouse) {
                failure = "the machine has no mouse card (give -mouseSlot)";
                return false;
            }
            if (s.kind == stepKind::mouse) {
                mouse->moveTo(s.mouseX, s.mouseY);
            } else {
                mouse->press(s.down);
            }
            return true;
        }
    }
    return true;
}

int scriptRunner::run(const std::vector<step>& steps) {
    // Power on: publish the decoding and reset, as the run loop does.
    a.mmu->remap();
    a.cpu->Reset();
    regulator.setReference(a.monotonicNs());
    if (wav) wav->start(a);

    int status = 0;
    for (const step& s : steps) {
        std::string failure;
        bool ok = false;
        try {
            ok = runStep(s, failure);
        } catch (const programStop& e) {
            failure = std::string("the machine stopped: ") + e.what();
        }
        if (!ok) {
            std::fprintf(stderr, "vantorrun: %s: %s: %s; %s\n", s.where.c_str(), s.source.c_str(),
                         failure.c_str(), screenSummary(a).c_str());
            status = 1;
            break;
        }
        if (s.kind == stepKind::exit) {
            status = s.status;
            break;
        }
    }
    // Written tracks are kept in the cards until then; a run whose writes did not all reach
    // their files has not done what it was asked.
    if (!saveDisksAtExit(a) && status == 0) status = 1;
    if (wav) {
        const std::string error = wav->finish(a.cpu->GetCycles());
        if (!error.empty()) {
            std::fprintf(stderr, "vantorrun: %s\n", error.c_str());
            status = 1;
        }
    }
    return status;
}
