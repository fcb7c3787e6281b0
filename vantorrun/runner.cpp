/*
 * Runs a script's steps on a machine in emulated time and turns the outcome into an exit status.
 * run powers the machine on and gives the steps in order to runStep, up to the first failure or an
 * exit step; disks, recording and sound are finished after that, also when a step failed. Steps
 * that take time go through runFor or runUntilStopped, which advance in slices by way of execute
 * and executeTo. The flash and host time sources are global and read the machine through
 * flashMachine, so only one runner may exist at a time.
 */
#include "vantorrun/runner.h"

#include <png.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "cards/cardMouse.h"
#include "cards/hostTime.h"
#include "common/errors.h"
#include "common/wholeFile.h"
#include "debugger/fileBytes.h"
#include "floppy/floppyStartup.h"
#include "recorder/videoRecorder.h"
#include "recorder/wavRecorder.h"
#include "system/machineState.h"
#include "video/screen.h"
#include "video/textModes.h"

namespace {

// The clock callbacks take no argument, so they find their machine here. The constructor sets it
// and the destructor clears it; while it is null, emulated time is 0.
Apple2* flashMachine = nullptr;

// Flashing follows emulated time.
int64_t emulatedNs() {
    // The fixed slowCycleDurationNs is used because the machine's own cycleDurationNs is 0 in a
    // full-speed run, where time would stand still.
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

// Skips empty lines and quotes the others: the lines HELLO, an empty one and READY become: the
// screen shows "HELLO" "READY". It ends the message of a failed step.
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
    flashMachine = &a;
    setFlashClock(emulatedNs);
    setHostTimeSource(clockNs);
}

// The joystick provider is a member of this runner, so the machine must let go of it before the
// runner is gone. The clock callbacks are taken away before the machine pointer they read.
scriptRunner::~scriptRunner() {
    if (joysticksOn) a.SetJoysticksProvider(nullptr);
    setFlashClock(nullptr);
    setHostTimeSource(nullptr);
    flashMachine = nullptr;
}

void scriptRunner::execute(uint64_t untilCycle) {
    // A recording takes its frames at their cycles; the debugger's batches may stop early,
    // so with it the frames come after each batch.
    if (!record || dbg) {
        executeTo(untilCycle);
        if (record) record->advance(a);
        return;
    }
    while (a.cpu->GetCycles() < untilCycle) {
        // Runs to the next frame or to the target, whichever comes first, but at least one cycle
        // on. With the count at 1003 and a frame due at 1000 it aims at 1004, so a frame already
        // passed cannot keep the loop in place.
        executeTo(std::min(untilCycle, std::max(record->nextFrame(), a.cpu->GetCycles() + 1)));
        record->advance(a);
    }
}

// Picks one of three ways to run: the debugger, single instructions for the MLI trace, or large
// batches. Sound and speed regulation then follow once for the whole batch. Since instructions are
// not split, the count can end a little past untilCycle.
void scriptRunner::executeTo(uint64_t untilCycle) {
    State& cpu = *a.cpu;
    if (dbg) {
        dbg->runUntilCycle(untilCycle);
        // The commands of the debugger's port.
        a.runPendingTasks();
    } else if (a.traceMLI) {
        // The trace looks at the machine after every instruction, so batches cannot be used here.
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

// Tells whether done() came true within the given cycles. It also returns true when a breakpoint
// stops the machine; waitMem tells the two apart by testing its condition once more.
template <typename F>
bool scriptRunner::runFor(uint64_t cycles, F done) {
    const uint64_t limit = a.cpu->GetCycles() + cycles;
    if (done()) return true;
    // A step that runs goes on from a breakpoint where the last one stopped.
    if (dbg) dbg->resume();
    while (a.cpu->GetCycles() < limit) {
        // The condition is looked at only between slices, so one that holds briefly inside a slice
        // can be missed. The last slice is cut to end at the limit.
        uint64_t next = std::min(limit, a.cpu->GetCycles() + cyclesPerCheck);
        execute(next);
        if (dbg && dbg->isStopped()) {
            // A breakpoint ends the step.
            std::printf("%s\n", dbg->lastStop().c_str());
            std::fflush(stdout);
            return true;
        }
        if (done()) return true;
    }
    return false;
}

// Needs a debugger. Unlike runFor it does not resume: the calling step has already given the
// debugger its order, through runTo or a command.
bool scriptRunner::runUntilStopped(double seconds) {
    const uint64_t limit = a.cpu->GetCycles() + uint64_t(seconds * cyclesPerSecond);
    while (a.cpu->GetCycles() < limit) {
        execute(std::min(limit, a.cpu->GetCycles() + cyclesPerCheck));
        if (dbg->isStopped()) return true;
    }
    return false;
}

// Gives the step's number when it has no label, else asks the debugger for the label. Without a
// debugger any label fails, with the same message as an unknown one.
bool scriptRunner::resolve(const step& s, uint16_t& address, std::string& failure) {
    address = s.address;
    if (s.label.empty()) return true;
    if (dbg && dbg->parseAddress(s.label, address)) return true;
    failure = "no label \"" + s.label + "\" in the symbols";
    return false;
}

namespace {

// The frame as screenshot writes it, compared with the PNG `file`: "" when they are the
// same, else the failure, with the differing pixels written into FILE.diff.png.
std::string compareScreenshot(Apple2& a, const std::string& file) {
    // The frame is written out and read back so that both pictures come from the same PNG reader.
    // The temporary file lies beside the expected one, so that folder must be writable.
    std::string shot = file + ".now.png";
    if (auto error = writeSnapshot(Snapshot(a), shot)) return *error;
    auto readPng = [](const std::string& name, png_image& image, std::vector<uint8_t>& pixels) {
        image = {};
        image.version = PNG_IMAGE_VERSION;
        if (!png_image_begin_read_from_file(&image, name.c_str())) return false;
        // Asking for RGBA between the two read calls makes libpng convert whatever the file holds
        // to four bytes a pixel, which the comparison below counts on.
        image.format = PNG_FORMAT_RGBA;
        pixels.resize(PNG_IMAGE_SIZE(image));
        return png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr) != 0;
    };
    png_image want{}, have{};
    std::vector<uint8_t> wantPixels, havePixels;
    bool readHave = readPng(shot, have, havePixels);
    std::remove(shot.c_str());
    if (!readHave) return "cannot read back the frame";
    if (!readPng(file, want, wantPixels)) {
        png_image_free(&want);
        return "cannot read the PNG " + file;
    }
    // One index runs over both pixel buffers below, so the sizes must be equal before the loop
    // starts.
    if (want.width != have.width || want.height != have.height)
        return strprintf("the frame is %ux%u, %s is %ux%u", have.width, have.height, file.c_str(),
                         want.width, want.height);
    size_t differ = 0;
    std::vector<uint8_t> diff(havePixels.size());
    // One turn is one pixel, so differ counts pixels and not bytes. Alpha takes part in the
    // comparison, although the difference picture itself is written opaque.
    for (size_t i = 0; i < havePixels.size(); i += 4) {
        bool same = std::equal(&havePixels[i], &havePixels[i] + 4, &wantPixels[i]);
        if (!same) differ++;
        // Differing pixels in red over a dimmed frame.
        diff[i] = same ? uint8_t(havePixels[i] / 4) : 255;
        diff[i + 1] = same ? uint8_t(havePixels[i + 1] / 4) : 0;
        diff[i + 2] = same ? uint8_t(havePixels[i + 2] / 4) : 0;
        diff[i + 3] = 255;
    }
    if (differ == 0) return "";
    std::string diffFile = file + ".diff.png";
    png_image out = have;
    out.format = PNG_FORMAT_RGBA;
    out.opaque = nullptr;
    std::string written =
        png_image_write_to_file(&out, diffFile.c_str(), 0, diff.data(), 0, nullptr)
            ? ", the difference in " + diffFile
            : ", and " + diffFile + " could not be written";
    return strprintf("%zu pixels differ from %s", differ, file.c_str()) + written;
}

}  // namespace

// Carries out one step and returns whether it passed; on false, failure holds the cause. The
// breakAt, runTo, call and debug steps use dbg without a test, so a debugger must be attached
// before a script with one of them runs.
bool scriptRunner::runStep(const step& s, std::string& failure) {
    uint16_t address = 0;
    if (!resolve(s, address, failure)) return false;
    switch (s.kind) {
        case stepKind::breakAt: {
            std::string answer = dbg->execute(strprintf("break $%04X", address));
            if (answer.rfind("error: ", 0) == 0) {
                // Cuts the seven characters of the prefix and the newline at the end: for "error:
                // bad" with its newline, 11 characters, the length is 11 - 8 = 3, which leaves
                // "bad".
                failure = answer.substr(7, answer.size() - 8);
                return false;
            }
            return true;
        }
        case stepKind::runTo:
        case stepKind::call: {
            const uint16_t pc = a.cpu->reg.getPC();
            const uint8_t sp = a.cpu->reg.getSP();
            if (s.kind == stepKind::call) {
                // The routine returns to PC as it is: its RTS takes PC-1 from the stack.
                const uint16_t back = uint16_t(pc - 1);
                // Pushes the return address as JSR does, high byte first. With PC $0300 and SP
                // $FF, $02 goes to $01FF, $FF to $01FE, and SP becomes $FD; RTS takes $02FF and
                // adds one. The 8-bit casts keep the pushes inside the stack page when SP wraps.
                a.mmu->Poke(uint16_t(0x100 | sp), uint8_t(back >> 8));
                a.mmu->Poke(uint16_t(0x100 | uint8_t(sp - 1)), uint8_t(back));
                a.cpu->reg.setSP(uint8_t(sp - 2));
                a.cpu->reg.setPC(address);
                // The stack pointer from before the push goes along with the address: it is the
                // value that the routine's matching RTS brings back.
                dbg->runTo(pc, sp);
            } else {
                dbg->runTo(address);
            }
            const bool stopped = runUntilStopped(s.seconds);
            const uint16_t target = s.kind == stepKind::call ? pc : address;
            // Being stopped is not enough, since a breakpoint on the way stops the machine too.
            // The step passes only with PC on the target.
            if (!stopped || a.cpu->reg.getPC() != target) {
                char secs[32];
                std::snprintf(secs, sizeof(secs), "%g", s.seconds);
                failure = !stopped ? strprintf("$%04X", target) + " not reached after " + secs +
                                         " seconds"
                                   : dbg->lastStop();
                if (s.kind == stepKind::call && !stopped)
                    failure = "the routine did not return after " + std::string(secs) + " seconds";
                // The target may not have been reached, so it is withdrawn and cannot stop the
                // machine later.
                dbg->clearRunTo();
                return false;
            }
            return true;
        }
        case stepKind::expectReg: {
            int v = dbg ? dbg->registerValue(s.reg) : -1;
            // A negative value means the debugger is absent or gave no value for the name. The
            // processor's registers answer then, and a name other than A, X, Y, S or P is taken as
            // PC.
            if (v < 0) {
                const registers& r = a.cpu->reg;
                v = s.reg == "A"   ? r.getA()
                    : s.reg == "X" ? r.getX()
                    : s.reg == "Y" ? r.getY()
                    : s.reg == "S" ? r.getSP()
                    : s.reg == "P" ? r.getP()
                                   : r.getPC();
            }
            // In this step s.address carries the expected register value. PC is reported with four
            // hex digits, the one-byte registers with two.
            if (v != s.address) {
                failure =
                    strprintf(s.reg == "PC" ? "%s is $%04X, not $%04X" : "%s is $%02X, not $%02X",
                              s.reg.c_str(), unsigned(v), unsigned(s.address));
                return false;
            }
            return true;
        }
        case stepKind::waitMem: {
            auto reached = [&] { return a.mmu->inspect(address) == s.value; };
            // The condition is tested again because runFor also returns true at a breakpoint. In
            // that case the message leaves out the seconds, as the wait was cut short.
            if (!runFor(uint64_t(s.seconds * cyclesPerSecond), reached) || !reached()) {
                char secs[32];
                std::snprintf(secs, sizeof(secs), "%g", s.seconds);
                failure = strprintf("the byte at $%04X is $%02X, not $%02X", address,
                                    unsigned(a.mmu->inspect(address) & 0xff), unsigned(s.value));
                if (!(dbg && dbg->isStopped()))
                    failure += std::string(" after ") + secs + " seconds";
                return false;
            }
            return true;
        }
        case stepKind::load: {
            std::vector<uint8_t> bytes;
            std::string cause = readFileBytes(s.text, 0x10000, bytes);
            if (!cause.empty()) {
                failure = "cannot read " + s.text + ": " + cause;
                return false;
            }
            // Checked before the first byte is stored, so a file that is too long changes no
            // memory. From $FF00, 256 bytes just fit and 257 fail.
            if (size_t(address) + bytes.size() > 0x10000) {
                failure = strprintf("%zu bytes from $%04X go past $FFFF", bytes.size(), address);
                return false;
            }
            for (size_t i = 0; i < bytes.size(); i++) a.mmu->Poke(uint16_t(address + i), bytes[i]);
            return true;
        }
        // Only PC changes; the code there runs when a later step lets time pass.
        case stepKind::jump:
            a.cpu->reg.setPC(address);
            return true;
        case stepKind::paddle:
        case stepKind::button:
            // The provider is attached at the first paddle or button step, so a script without one
            // leaves the machine's joysticks as they were. It then stays until the runner is
            // destroyed.
            if (!joysticksOn) {
                a.SetJoysticksProvider(&joysticks);
                joysticksOn = true;
            }
            if (s.kind == stepKind::paddle)
                joysticks.paddles[size_t(s.number)] = s.value;
            else
                joysticks.buttons[size_t(s.number)] = s.value != 0;
            return true;
        case stepKind::expectScreenshot:
            failure = compareScreenshot(a, s.text);
            return failure.empty();
        case stepKind::debug: {
            dbg->hold();
            std::string answer = dbg->execute(s.text);
            std::fwrite(answer.data(), 1, answer.size(), stdout);
            std::fflush(stdout);
            if (answer.rfind("error: ", 0) == 0) {
                failure = "the debugger answered " + answer.substr(0, answer.size() - 1);
                return false;
            }
            // next, finish and run-to run until they stop.
            if (!dbg->isStopped()) {
                if (!runUntilStopped(defaultWaitTextSeconds)) {
                    failure = "the machine did not stop within 10 seconds";
                    return false;
                }
                std::printf("%s\n", dbg->lastStop().c_str());
                std::fflush(stdout);
            }
            return true;
        }
        case stepKind::type: {
            keyboard.type(s.text);
            // The step ends when the program has taken the last key; it fails when the
            // program takes none for 10 seconds.
            uint64_t limit = uint64_t(defaultWaitTextSeconds * cyclesPerSecond);
            while (keyboard.waiting() != 0) {
                // Counted anew for each round, so the 10 seconds apply to each wait for a key and
                // not to the whole text: five keys taken 9 seconds apart still pass.
                size_t left = keyboard.waiting();
                // The condition does work as well: each look offers the keyboard's next key
                // through feed(), and the round ends once fewer keys are waiting.
                bool taken = runFor(limit, [&] {
                    keyboard.feed();
                    return keyboard.waiting() < left;
                });
                if (!taken) {
                    failure = std::to_string(left) + " of " + std::to_string(s.text.size()) +
                              " keys not taken: the program read no key for 10 seconds";
                    keyboard.clear();
                    return false;
                }
            }
            return true;
        }
        case stepKind::waitText: {
            // Searches line by line, so a text that runs over from one screen line to the next is
            // not found.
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
            // The condition never holds, so the full time passes unless a breakpoint ends it
            // sooner. The result is not used: the step passes both ways.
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
                // Kept at once, because the flush may change errno.
                int err = errno;
                // A short text may get no further than the stdio buffer, so a full disk can first
                // show at the flush. If the write had already failed, its own cause is the one
                // reported.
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
                    // Restoring makes the cycle count jump, so sound and recording are restarted
                    // at the new count. The regulator's reference is set back by the emulated time
                    // already run, so that the jump does not count as a lead or a lag.
                    RestoreMachineState(a, s.text);
                    if (wav) wav->restart(a.cpu->GetCycles());
                    if (record) record->restart(a.cpu->GetCycles());
                    // Emulated time goes on from the restored cycle count.
                    regulator.setReference(a.monotonicNs() -
                                           int64_t(double(a.cpu->GetCycles()) * a.cycleDurationNs));
                }
            } catch (const stateError& e) {
                failure = e.what();
                return false;
            }
            return true;
        // Nothing to do here: run sees the kind after the step has passed, takes its status and
        // leaves the loop.
        case stepKind::exit:
            return true;
        case stepKind::mouse:
        case stepKind::mouseButton: {
            cardMouse* mouse = nullptr;
            // The loop does not stop at a match, so with several mouse cards the last one in the
            // slots is used.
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

// Returns 0 when every step passed and the files were written, 1 after a failure, or the status of
// an exit step that was reached.
int scriptRunner::run(const std::vector<step>& steps) {
    // Power on: publish the decoding and reset, as the run loop does.
    a.mmu->remap();
    // Comes after the remap because a 6502 reset fetches its start address from $FFFC, for which
    // the memory map must be in place.
    a.cpu->Reset();
    regulator.setReference(a.monotonicNs());
    if (wav) wav->start(a);
    if (record) record->start(a);

    int status = 0;
    for (const step& s : steps) {
        std::string failure;
        bool ok = false;
        // A machine that stops itself counts as a failed step, so the disks are still saved and
        // the recordings closed below.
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
    // Closed before the sound, because its mixer may be the wav recorder itself. An error here or
    // in the sound sets 1 even over an exit step's own status, while a failed disk save replaces
    // only 0: after exit 3 it stays 3.
    if (record) {
        const std::string error = record->finish(a.cpu->GetCycles());
        if (!error.empty()) {
            std::fprintf(stderr, "vantorrun: %s\n", error.c_str());
            status = 1;
        }
    }
    if (wav) {
        const std::string error = wav->finish(a.cpu->GetCycles());
        if (!error.empty()) {
            std::fprintf(stderr, "vantorrun: %s\n", error.c_str());
            status = 1;
        }
    }
    return status;
}
