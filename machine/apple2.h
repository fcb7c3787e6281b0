// The emulated machine: processor, memory manager, I/O page, character generator and the
// eight expansion slots, with the run loop that executes instructions in batches, applies
// machine commands and keeps emulated time in step with wall-clock time.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "common/relaxed.h"
#include "core6502/execute.h"
#include "machine/boundedQueue.h"
#include "machine/ioC0Page.h"
#include "machine/memoryManager.h"
#include "machine/speedRegulator.h"
#include "machine/timedEvents.h"
#include "machine/wakeSignal.h"

class CharacterGenerator;
class card;
class traceProDOS;

enum machineCommand : int {
    cmdToggleSpeed = 1,
    cmdToggleSpeedDisplay = 2,
    cmdToggleColor = 3,
    cmdDumpDebugInfo = 4,
    cmdNextCharGenPage = 5,
    cmdToggleCpuTrace = 6,
    cmdStop = 7,
    cmdReset = 8,
    cmdTogglePause = 9,
    // Save or restore a machine state; the file name was handed over by RequestSaveState or
    // RequestLoadState.
    cmdSaveState = 10,
    cmdLoadState = 11,
    // Power off and on with the disks kept: RAM cleared, soft switches as at power-on, then
    // the processor's reset.
    cmdColdReset = 12,
};

// A debugger attached to the run loop (debugger/): while set, it runs the batches.
class runControl {
public:
    virtual ~runControl() = default;
    // Runs up to n instructions unless the debugger holds the machine; returns how many ran,
    // 0 while it holds it.
    virtual int runInstructions(int n) = 0;
};

// Nanoseconds of one cycle at 1.0227142857142857 MHz.
constexpr double slowCycleDurationNs = 977.7901941611957;

class Apple2 {
public:
    Apple2();  // newApple2: Name "Pending", a memory manager and an I/O page
    ~Apple2();

    std::string Name = "Pending";
    // The ROM files it runs in a few words ("apple2e.rom and 2 other ROM files"), set by
    // MainApple; "" for the built-in firmware.
    std::string firmwareDescription;
    std::unique_ptr<State> cpu;
    std::unique_ptr<memoryManager> mmu;
    std::unique_ptr<ioC0Page> io;
    std::unique_ptr<CharacterGenerator> cg;
    std::array<std::shared_ptr<card>, 8> cards;
    // Cards replaced in their slot by a later one; kept alive because their soft switches stay
    // registered where the new card has none.
    std::vector<std::shared_ptr<card>> replacedCards;
    bool isApple2e = false;
    // The processor's interrupt lines, for the cards: IRQ is held while any of its sources
    // (one bit each) holds it; NMI is taken on the edge its first source makes.
    void setIrq(uint32_t sources, bool held) { cpu->setIrq(sources, held); }
    // The devices that ask to be called at a cycle.
    timedEvents events;
    // Runs at most n instructions, until the cycle count reaches `limit`, stopping at the
    // next timed event and calling its device there; returns how many ran.
    int executeUntil(int n, uint64_t limit);
    void setNmi(uint32_t sources, bool held) { cpu->setNmi(sources, held); }
    // Cuts the run loop's sleep short when a command, a task or a key arrives.
    wakeSignal wake;
    std::unique_ptr<boundedQueue<int>> commandChannel;
    // Work for the emulation thread (a disk change), run by the run loop between two
    // batches, after the commands waiting at that moment.
    using machineTask = std::function<void(Apple2&)>;
    std::unique_ptr<boundedQueue<machineTask>> taskChannel;
    double cycleDurationNs = 0;
    relaxedBool isColor;
    bool fastMode = false;
    int fastRequestsCounter = 0;
    bool profile = false;
    relaxedBool showSpeed;
    relaxedBool paused;
    std::unique_ptr<traceProDOS> traceMLI;
    // The start-up options that shape the machine, as name and value, recorded by MainApple:
    // a machine state carries them to build the same machine again.
    std::vector<std::pair<std::string, std::string>> startupConfig;
    // Images in use that are private copies removed at exit (vantorrun's -discardWrites),
    // each with the image it copies: a machine state cannot name them.
    std::vector<std::pair<std::string, std::string>> scratchImages;
    // No image file is ever written (-discardWrites): a restored state's images are opened
    // read-only too.
    bool discardWrites = false;
    // The debugger running the batches, or none; the label files of -symbols and the
    // port of -debugPort (0: none), for the program that attaches one.
    runControl* debugControl = nullptr;
    std::vector<std::string> symbolFiles;
    int debugPort = 0;
    // Run starts with a reset, unless the machine holds a restored state.
    bool powerOnReset = true;
    // cmdReset also does what the RESET line does before the processor reads its vector
    // (pulseResetLine); off: the processor alone is reset.
    bool hardwareReset = false;

    // apple2.cpp: run loop and commands
    void Run();
    void SendCommand(int command);
    // Queues a task without waiting; false when 100 tasks are already waiting.
    bool PostTask(machineTask task);
    // Runs the tasks waiting now, in the order they were posted (the run loop calls it).
    void runPendingTasks();
    bool IsPaused() const { return paused; }
    bool IsProfiling() const { return profile; }
    void setProfiling(bool value) { profile = value; }
    void requestFastMode();
    void releaseFastMode();
    void setup(bool isColor, double clockMhz, bool fastMode, bool traceMLI);
    // The keyboard the front ends type into, from any thread.
    keyboardLatch& keyboard() { return io->keys; }
    void SetSpeakerProvider(SpeakerProvider* s);
    void SetJoysticksProvider(JoysticksProvider* j);
    // Puts the card in the slot (0..7), handing it its cardSlot (card::assign); a card there
    // before is kept in replacedCards.
    void insertCard(std::shared_ptr<card> c, int slot);
    void executeCommand(int command);
    // The RESET line: on the IIe the MMU's and the IOU's switches return to their reset
    // state; every card's reset input is pulsed.
    void pulseResetLine();
    void dumpDebugInfo();
    void executionTrace();
    // The soft switches and bank registers as the machine powers on, kept for a cold reset
    // (MainApple records them once the machine is built; Run, when nobody did).
    void recordPowerOn();
    void coldReset();

    // Commits every card's pending media changes (see card::flush).
    void flushCards();

    // Machine states from another thread: the file name is queued and the run loop saves or
    // restores between two batches; the outcome line ("State saved to ...", or the error)
    // is printed and kept for TakeStateOutcome.
    // False, with nothing queued, when the command queue is full.
    bool RequestSaveState(const std::string& fileName);
    bool RequestLoadState(const std::string& fileName);
    // The outcome of the last request carried out since the previous call, or "".
    std::string TakeStateOutcome();
    // What writes and reads the state files for those requests; it knows every card, so the
    // start-up that assembles the machine gives it. Each throws stateError with the message.
    std::function<void(Apple2&, const std::string&)> saveStateFile;
    std::function<void(Apple2&, const std::string&)> restoreStateFile;

    // Time source of the run loop: monotonic nanoseconds and a sleep of that many
    // nanoseconds. The steady clock and a sleep on `wake` by default; tests put in a
    // simulated clock.
    std::function<int64_t()> monotonicNs;
    std::function<void(int64_t)> sleepNs;
    // A run loop's sleep: sleepNs, and whether `wake` was woken since the last one, that is
    // whether something arrived that the program should see before the lead is slept off.
    bool regulationSleep(int64_t ns);
    // The regulation point of a run loop using `regulator`, with this machine's speed, fast
    // mode, clock and sleep.
    void regulateSpeed(speedRegulator& regulator);

private:
    struct powerOnSwitches {
        std::array<uint8_t, 128> status{};
        std::array<bool, 10> flags{};
        uint8_t lcSelectedBlock = 0, activeSlot = 0, extendedRAMBlock = 0, romPage = 0;
    };
    std::unique_ptr<powerOnSwitches> powerOn;
    bool requestState(int command, const std::string& fileName);
    void stateCommand(int command);
    std::mutex stateMutex;
    std::deque<std::string> stateFiles;
    std::string stateOutcome;
    uint64_t wakesSeen = 0;
};
