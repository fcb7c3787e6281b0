// The debugger: breakpoints, stepping and inspection of a machine, driven by one command
// language (see `help`) from vantorrun's scripts, the TCP port and, later, a window panel.
//
// Everything here runs on the emulation thread: the run loop runs its batches through
// runInstructions while the debugger is attached, and a command from another thread is
// posted to the machine as a task (debugServer does so). The batches run with a stop that
// the interpreter asks only where the code may go elsewhere (a jump, a branch taken, a step
// into another page): a page without a PC breakpoint runs unchecked, one with a breakpoint
// instruction by instruction; a memory breakpoint takes only the pages it watches out of the
// processor's direct page map.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core6502/execute.h"
#include "debugger/symbols.h"
#include "machine/apple2.h"

class debugger : public runControl, private memoryWatch {
  public:
    // Attaches to the machine: its run loop runs through this debugger from now on.
    explicit debugger(Apple2& machine);
    ~debugger() override;
    debugger(const debugger&) = delete;
    debugger& operator=(const debugger&) = delete;

    // Runs one command line; returns its answer, lines each ending in '\n', the last one
    // "ok" or "error: ...". A command that fails changes nothing.
    std::string execute(const std::string& line);

    // runControl: the run loop's batches.
    int runInstructions(int n) override;
    // Runs until the cycle count reaches `cycle` or the machine stops; false once stopped.
    bool runUntilCycle(uint64_t cycle);

    // Whether the machine is held (at a breakpoint, after a step or a stop command).
    bool isStopped() const { return stopped; }
    // Holds the machine, or lets it run, without a notice.
    void hold() { stopped = true; }
    void resume();
    // Called with "stopped at ..." (without the line end) each time the machine stops while
    // running: a breakpoint, the end of next/finish/run-to.
    std::function<void(const std::string&)> onStop;
    // The last stop notice, "" before the first.
    const std::string& lastStop() const { return stopLine; }

    // A temporary stop at address, with the processor's stack pointer at or above sp when
    // sp >= 0 (run-to, next, vantorrun's call): the machine runs until it stops there.
    void runTo(uint16_t address, int sp = -1);
    void clearRunTo();

    symbolTable symbols;
    // "$0803" or "$0803 start+3".
    std::string addressText(uint16_t address) const;
    // The trace line's registers and the cycle count.
    std::string registersLine() const;

    // Parses an address or label; false with nothing changed when it is neither.
    bool parseAddress(const std::string& text, uint16_t& out) const;
    // Reads a register by name (A X Y S P PC, case ignored); -1 for another name.
    int registerValue(const std::string& name) const;

    // The instruction at address as the disassembler writes it: "LDA #$00".
    std::string instructionText(uint16_t address, int& bytes) const;

    // A breakpoint's condition, compiled (debugger.cpp).
    struct condition;

  private:
    struct breakpoint;
    // The history shows up to historySize - 1 instructions.
    static constexpr size_t historySize = 1024;
    // The batch's stop. One type for every use, so that the batch interpreter is compiled
    // once more only. It looks at PCs by page (interpreter::stopsByPage): a page with no
    // breakpoint runs unchecked, one with a PC breakpoint or the temporary stop instruction
    // by instruction, asking the PC map after each. The history is kept as marks: the PC
    // that starts each straight run (after a jump, a taken branch, a return, an interrupt,
    // a step into another page, each instruction run by the table), with the count of the
    // instructions run before it; the instructions between two marks follow each other by
    // their lengths. The map and the ring lie in the object itself.
    struct batchStop {
        // A mark: the PC in the low 16 bits, the low 16 bits of the count of the
        // instructions run before it in the high. Two marks are less than 65536 instructions
        // apart (a straight run stays in its page), so the counts follow from the
        // differences.
        static uint32_t mark(uint16_t pc, uint32_t index) { return uint32_t(pc) | index << 16; }
        // One mark an instruction at most (markStart replaces a mark of the same count):
        // this many hold the history and the run that leads into it.
        static constexpr size_t markCount = 2 * historySize;
        std::array<uint32_t, markCount> ring{};
        uint32_t next = 0;  // marks made
        // The instructions run while the debugger is attached, up to the current run of the
        // interpreter.
        uint32_t total = 0;
        // One byte an address: 1 for a PC breakpoint or the temporary stop; one a page: 1
        // where its addresses have one.
        std::array<uint8_t, 65536> map{};
        std::array<uint8_t, 256> pages{};
        void markAt(uint16_t pc, uint32_t index) {
            ring[next++ & (markCount - 1)] = mark(pc, index);
        }
        // The PC the next instruction runs from, set or not since the last.
        void markStart(uint16_t pc) {
            if (next != 0 && (ring[(next - 1) & (markCount - 1)] >> 16) == (total & 0xffff)) next--;
            markAt(pc, total);
        }
        // After an instruction run through the table: pc is the next.
        bool operator()(uint16_t pc, uint64_t) {
            markAt(pc, ++total);
            return map[pc] != 0;
        }
        int enterCode(uint16_t pc, uint32_t ran) {
            markAt(pc, total + ran);
            if (pages[pc >> 8] == 0) [[likely]]
                return interpreter::stopRun;
            return map[pc] != 0 ? interpreter::stopHere : interpreter::stopStep;
        }
        bool stepsThrough(uint16_t pc) const { return pages[pc >> 8] != 0; }
        void ran(int n) { total += uint32_t(n); }
    };
    // The PCs of the last n instructions run (at most historySize - 1), oldest first.
    std::vector<uint16_t> history(int n) const;

    void watchedRead(uint16_t address) override;
    void watchedWrite(uint16_t address, uint8_t value) override;
    void floodMap();

    std::string run(const std::vector<std::string>& words);
    void rebuildMaps();
    int runBatch(int n, uint64_t cycleLimit);
    // After the batch stopped at pc: whether a breakpoint (or the temporary stop) holds.
    bool stopHere(uint16_t pc, std::string& reason);
    void stopWith(const std::string& reason);
    int peek(uint16_t address) const;
    int bankPeek(const std::string& bank, uint32_t address, std::string& error) const;
    bool bankPoke(const std::string& bank, uint32_t address, uint8_t value, std::string& error);
    std::string disassemble(uint16_t address, int count) const;
    void tracedInstruction();

    Apple2& a;
    std::vector<breakpoint> breakpoints;
    int nextId = 1;
    bool stopped = false;
    std::string stopLine;
    // Set by a watch during an instruction; the batch ends after it.
    bool watchHit = false;
    std::string watchReason;
    std::array<bool, 256> opMap{};
    bool anyOp = false;
    batchStop stopper;
    bool inBatch = false;
    // The map was set everywhere by a watch hit: rebuilt after the batch.
    bool mapFlooded = false;
    // The temporary stop.
    int tempAddress = -1;
    int tempSp = -1;
    std::FILE* traceFile = nullptr;
    std::string traceName;
};
