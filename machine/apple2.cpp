#include "machine/apple2.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>

#include "common/errors.h"
#include "machine/cardBase.h"
#include "machine/characterGenerator.h"
#include "machine/stateStream.h"
#include "machine/traceProDOS.h"

namespace {

// A steady clock never steps back when the system time is changed, so differences between two
// readings stay valid. The absolute value has no meaning of its own.
int64_t steadyNowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

constexpr int instructionsPerBatch = 100;
// Upper limit of one paused wait, 0.2 s; a command put into the empty queue wakes the loop sooner.
constexpr int64_t pausedSleepNs = 200'000'000;
constexpr uint64_t speedDisplayCycles = 1'000'000;

}  // namespace

Apple2::Apple2()
    : mmu(std::make_unique<memoryManager>(this)),
      io(std::make_unique<ioC0Page>(this)),
      commandChannel(std::make_unique<boundedQueue<int>>(100)),
      taskChannel(std::make_unique<boundedQueue<machineTask>>(100)),
      monotonicNs(&steadyNowNs),
      sleepNs([this](int64_t ns) { wake.sleepFor(ns); }) {
    io->publishQuietReads(mmu.get());
    io->keys.wakeOnPush(&wake);
    commandChannel->wakeOnPut(&wake);
    taskChannel->wakeOnPut(&wake);
}

Apple2::~Apple2() = default;

void Apple2::setup(bool color, double clockMhz, bool fast, bool withTraceMLI) {
    // A fresh queue drops any command posted before setup, and it knows no wake signal until it is
    // connected again.
    commandChannel = std::make_unique<boundedQueue<int>>(100);
    commandChannel->wakeOnPut(&wake);
    isColor = color;
    fastMode = fast;
    if (withTraceMLI) traceMLI = std::make_unique<traceProDOS>(this);
    // Converts MHz to nanoseconds per cycle: 2 MHz gives 500. Zero or a negative clock gives 0,
    // the same value cmdToggleSpeed uses for its fast setting.
    cycleDurationNs = clockMhz > 0 ? 1000.0 / clockMhz : 0;
}

void Apple2::SetSpeakerProvider(SpeakerProvider* s) {
    io->setSpeakerProvider(s);
}
void Apple2::SetJoysticksProvider(JoysticksProvider* j) {
    io->setJoysticksProvider(j);
}

void Apple2::insertCard(std::shared_ptr<card> c, int slot) {
    std::shared_ptr<card>& place = cards.at(size_t(slot));
    if (c) c->assign(cardSlot(this, slot));
    if (place) replacedCards.push_back(std::move(place));
    place = std::move(c);
}

void Apple2::flushCards() {
    for (auto& c : cards)
        if (c) c->flush();
}

void Apple2::requestFastMode() {
    // Requests are counted, not flagged, so overlapping ones from several callers keep the machine
    // fast until the last is released. Each request needs exactly one release, with fastMode
    // unchanged in between, or the count goes out of balance.
    if (fastMode) fastRequestsCounter++;
}

void Apple2::releaseFastMode() {
    if (fastMode) fastRequestsCounter--;
}

void Apple2::regulateSpeed(speedRegulator& regulator) {
    regulator.regulate(cpu->GetCycles(), cycleDurationNs, fastRequestsCounter > 0, monotonicNs,
                       [this](int64_t ns) { return regulationSleep(ns); });
}

bool Apple2::regulationSleep(int64_t ns) {
    sleepNs(ns);
    // The count is compared with the one kept from the previous sleep, so a wake that came while
    // instructions were executing is reported too, not just one that cut this sleep short.
    uint64_t wakes = wake.count();
    bool woken = wakes != wakesSeen;
    wakesSeen = wakes;
    return woken;
}

// Blocks while 100 commands are waiting. The run loop is what empties the queue, so a call from
// its own thread on a full queue would never return.
void Apple2::SendCommand(int command) {
    commandChannel->put(command);
}

bool Apple2::PostTask(machineTask task) {
    return taskChannel->tryPut(std::move(task));
}

void Apple2::runPendingTasks() {
    // Only those waiting now: a task that posts another leaves it to the next pass.
    // The count is read without the lock: this runs after every batch.
    for (size_t n = taskChannel->waiting().load(std::memory_order_relaxed); n > 0; n--) {
        std::optional<machineTask> task = taskChannel->tryTake();
        if (!task) break;
        (*task)(*this);
    }
}

void Apple2::executionTrace() {
    if (traceMLI) traceMLI->inspect();
}

void Apple2::dumpDebugInfo() {
    static const struct {
        const char* name;
        uint16_t address;
    } pageZero[] = {{"CSWL", 0x36}, {"CSWH", 0x37}, {"KSWL", 0x38}, {"KSWH", 0x39}};
    // Straight from main RAM: the auxiliary zero page may be switched in.
    const uint8_t* ram = mmu->physicalMainRAM->data->data();
    std::printf("Page zero values:\n");
    for (const auto& z : pageZero)
        std::printf("  %s(0x%x): 0x%02x\n", z.name, unsigned(z.address), unsigned(ram[z.address]));
}

void Apple2::executeCommand(int command) {
    switch (command) {
        case cmdToggleSpeed:
            if (cycleDurationNs != 0) {
                std::printf("Fast\n");
                cycleDurationNs = 0;
            } else {
                std::printf("Slow\n");
                cycleDurationNs = slowCycleDurationNs;
            }
            break;
        case cmdToggleSpeedDisplay:
            showSpeed = !showSpeed;
            break;
        case cmdToggleColor:
            isColor = !isColor;
            break;
        case cmdDumpDebugInfo:
            dumpDebugInfo();
            break;
        case cmdNextCharGenPage:
            if (cg) {
                cg->nextPage();
                std::printf("Chargen page %d\n", cg->page.load());
            }
            break;
        case cmdToggleCpuTrace:
            if (cpu) cpu->SetTrace(!cpu->GetTrace());
            break;
        case cmdReset:
            if (hardwareReset) {
                pulseResetLine();
            } else {
                for (auto& c : cards)
                    if (c && c->hearsEveryReset()) c->reset();
            }
            if (cpu) cpu->Reset();
            break;
        case cmdColdReset:
            coldReset();
            break;
        case cmdSaveState:
        case cmdLoadState:
            stateCommand(command);
            break;
        default:
            break;
    }
    // The messages of a function key show at once, also when standard output is a pipe.
    std::fflush(stdout);
}

namespace {

// The decoder's bank flags, in one order for the record and the cold reset.
std::array<bool*, 10> bankFlags(memoryManager& m) {
    return {&m.lcActiveRead,         &m.lcActiveWrite,         &m.lcAltBank,     &m.altZeroPage,
            &m.altMainRAMActiveRead, &m.altMainRAMActiveWrite, &m.store80Active, &m.slotC3ROMActive,
            &m.intCxROMActive,       &m.intC8ROMActive};
}

// Zeros, as RAM holds at power-on; byte stores, as the display thread reads the RAM.
void clearRange(memoryRange* r) {
    if (!r || !r->data) return;
    uint8_t* p = r->data->data();
    for (size_t i = 0; i < r->data->size(); i++) storeShared(p + i, 0);
}

}  // namespace

void Apple2::recordPowerOn() {
    powerOn = std::make_unique<powerOnSwitches>();
    for (size_t i = 0; i < powerOn->status.size(); i++)
        powerOn->status[i] = io->softSwitchesData[i].load();
    std::array<bool*, 10> flags = bankFlags(*mmu);
    for (size_t i = 0; i < flags.size(); i++) powerOn->flags[i] = *flags[i];
    powerOn->lcSelectedBlock = mmu->lcSelectedBlock;
    powerOn->activeSlot = mmu->activeSlot;
    powerOn->extendedRAMBlock = mmu->extendedRAMBlock;
    powerOn->romPage = mmu->romPage;
}

void Apple2::coldReset() {
    if (!powerOn) recordPowerOn();
    memoryManager& m = *mmu;
    clearRange(m.physicalMainRAM.get());
    for (auto* banks :
         {&m.physicalLangRAM, &m.physicalLangAltRAM, &m.physicalExtRAM, &m.physicalExtAltRAM})
        for (auto& r : *banks) clearRange(r.get());
    // The display thread reads some of the flags (80STORE): stored as the switches do.
    std::array<bool*, 10> flags = bankFlags(m);
    for (size_t i = 0; i < flags.size(); i++)
        std::atomic_ref<bool>(*flags[i]).store(powerOn->flags[i], std::memory_order_relaxed);
    m.lcSelectedBlock = powerOn->lcSelectedBlock;
    m.activeSlot = powerOn->activeSlot;
    m.extendedRAMBlock = powerOn->extendedRAMBlock;
    m.romPage = powerOn->romPage;
    for (size_t i = 0; i < powerOn->status.size(); i++)
        io->softSwitchesData[i] = powerOn->status[i];
    m.remap();
    // Power comes back on every card too.
    for (auto& c : cards)
        if (c) c->reset();
    cpu->Reset();
}

void Apple2::pulseResetLine() {
    if (isApple2e) {
        mmu->resetSwitches();
        // The IOU clears its switches but TEXT and MIXED.
        for (uint8_t flag : {ioFlagSecondPage, ioFlagHiRes, ioFlagAnnunciator0, ioFlagAnnunciator1,
                             ioFlagAnnunciator2, ioFlagAnnunciator3, ioFlag80Col, ioFlagAltChar})
            io->softSwitchesData[flag] = ssOff;
    } else {
        // No MMU: of the decoding, only the cards' $C800 flip-flops hear RESET.
        mmu->intC8ROMActive = false;
        mmu->activeSlot = 0;
        mmu->remap();
    }
    for (auto& c : cards)
        if (c) c->reset();
}

bool Apple2::requestState(int command, const std::string& fileName) {
    std::lock_guard<std::mutex> lock(stateMutex);
    // Under the lock: the run loop takes the name only after the command.
    if (!commandChannel->tryPut(command)) return false;
    // Added only once the command is accepted, so a refused request leaves no name behind to be
    // taken by a later command.
    stateFiles.push_back(fileName);
    return true;
}

bool Apple2::RequestSaveState(const std::string& fileName) {
    return requestState(cmdSaveState, fileName);
}

bool Apple2::RequestLoadState(const std::string& fileName) {
    return requestState(cmdLoadState, fileName);
}

std::string Apple2::TakeStateOutcome() {
    std::lock_guard<std::mutex> lock(stateMutex);
    // Reading also clears the text, so an outcome is handed out once; one that is not collected in
    // time is overwritten by the next.
    return std::exchange(stateOutcome, std::string());
}

void Apple2::stateCommand(int command) {
    std::string fileName;
    {
        std::lock_guard<std::mutex> lock(stateMutex);
        if (stateFiles.empty()) return;
        fileName = std::move(stateFiles.front());
        stateFiles.pop_front();
    }
    std::string outcome;
    try {
        if (!saveStateFile || !restoreStateFile) throw stateError("No machine states here");
        if (command == cmdSaveState) {
            saveStateFile(*this, fileName);
            outcome = "State saved to " + fileName;
        } else {
            restoreStateFile(*this, fileName);
            outcome = "State restored from " + fileName;
        }
        std::printf("%s\n", outcome.c_str());
    } catch (const stateError& e) {
        outcome = e.what();
        std::fflush(stdout);
        std::fprintf(stderr, "%s\n", outcome.c_str());
        std::fflush(stderr);
    }
    std::lock_guard<std::mutex> lock(stateMutex);
    stateOutcome = outcome;
}

int Apple2::executeUntil(int n, uint64_t limit) {
    if (events.empty()) return cpu->ExecuteInstructionsUntil(n, stopAtCycle{limit});
    const uint64_t due = events.next(cpu->GetCycles());
    const int ran = cpu->ExecuteInstructionsUntil(n, stopAtCycle{std::min(limit, due)});
    // A device that ended the batch (an access to its registers) may have moved its cycle.
    if (cpu->batchEndRequested) events.changed();
    if (cpu->GetCycles() >= due) events.run(cpu->GetCycles());
    return ran;
}

void Apple2::Run() {
    // Flags may have been set directly during start-up: publish the decoding once.
    mmu->remap();
    // A restored state goes on where it was.
    if (powerOnReset) {
        if (!powerOn) recordPowerOn();
        cpu->Reset();
    }

    speedRegulator regulator;
    regulator.setReference(monotonicNs());
    int64_t speedReferenceTime = regulator.reference();
    uint64_t speedReferenceCycles = 0;

    for (;;) {
        if (paused) {
            regulationSleep(pausedSleepNs);  // a command ends it
        } else {
            if (debugControl) {
                // Held at a breakpoint: wait for a command.
                if (debugControl->runInstructions(instructionsPerBatch) == 0)
                    regulationSleep(pausedSleepNs);
            } else if (traceMLI) {
                for (int i = 0; i < instructionsPerBatch; i++) {
                    cpu->ExecuteInstruction();
                    executionTrace();
                }
            } else if (events.empty()) {
                // Nothing to inspect between instructions: PC stays in a register.
                cpu->ExecuteInstructions(instructionsPerBatch);
            } else {
                executeUntil(instructionsPerBatch, timedEventSource::never);
            }
        }

        while (std::optional<int> command = commandChannel->tryTake()) {
            if (*command == cmdStop) {
                // Written tracks are kept in the cards until then.
                flushCards();
                return;
            }
            regulator.checkNow();  // the speed or the references may have changed
            if (*command == cmdTogglePause) {
                paused = !paused;
                regulator.setReference(monotonicNs());
                speedReferenceTime = regulator.reference();
            } else {
                executeCommand(*command);
                if (*command == cmdLoadState) {
                    // The cycle count has jumped: emulated time starts again from here.
                    regulator.setReference(monotonicNs() -
                                           int64_t(double(cpu->GetCycles()) * cycleDurationNs));
                    speedReferenceTime = monotonicNs();
                    speedReferenceCycles = cpu->GetCycles();
                }
            }
        }
        runPendingTasks();

        regulateSpeed(regulator);

        // Nothing runs while paused, so there is no speed to show.
        if (showSpeed && !paused) {
            uint64_t cycles = cpu->GetCycles();
            if (cycles > speedReferenceCycles + speedDisplayCycles) {
                int64_t now = monotonicNs();
                double mhz = 1000.0 * double(cycles - speedReferenceCycles) /
                             double(now - speedReferenceTime);
                std::printf("Freq: %f Mhz\n", mhz);
                std::fflush(stdout);
                speedReferenceCycles = cycles;
                speedReferenceTime = now;
            }
        }
    }
}
