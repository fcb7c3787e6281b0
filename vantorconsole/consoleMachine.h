// The machine of the console program: an Apple ][+ (12 KB main ROM) or an Apple IIe without
// auxiliary memory (16 KB main ROM) on the console's NMOS 6502, with the console's own
// soft-switch sets, language and Saturn cards, Disk II controller and run loop. Every file
// is a host file read whole at start-up.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class Apple2;
class ioC0Page;

struct consoleOptions {
    std::string rom = "../romdumps/Apple2_Plus.rom";
    std::string diskRom = "../romdumps/DISK2.rom";
    int disk2Slot = 6;
    std::string disk = "../romdumps/dos33.dsk";
    double mhz = 1.0227142857142857;
    std::string charRom = "../romdumps/Apple2rev7CharGen.rom";
    int languageCardSlot = 0;
    int saturnCardSlot = -1;
    bool mono = false;
    bool fastDisk = true;
    bool panicss = false;
    bool dumpChars = false;
};

// Parses the arguments after the program name. Throws optionExit on a help request or a
// bad option. Positional arguments are ignored.
consoleOptions parseConsoleOptions(const std::vector<std::string>& args);

// Builds the machine. With dumpChars it prints the character map and returns nullptr (the
// program then ends with status 0). Throws startupError with the message on any failure.
std::unique_ptr<Apple2> buildConsoleApple(const consoleOptions& o);

// Installs a card ROM image of any size for slot 1-7: $Cn00-$CnFF answers from its first
// bytes ($F4 past the end of a short image); there is no $C800 expansion ROM.
void setConsoleCardRom(Apple2& a, int slot, std::vector<uint8_t> data);

// The console's soft switches: the Apple II set, and the IIe additions for a 16 KB ROM.
void addConsoleApple2SoftSwitches(ioC0Page& io);
void addConsoleApple2eSoftSwitches(ioC0Page& io);

// Speed regulation, applied after every instruction. Given the cycle count, the cycle
// duration and the wall-clock time (ns since the reference time), returns how long to
// sleep; when emulated and wall-clock time are more than 100 ms apart it moves
// referenceNs so that they agree again and returns 0.
int64_t consoleSpeedWait(uint64_t cycles, double cycleDurationNs, int64_t nowNs,
                         int64_t& referenceNs);

// The shortest lead worth a sleep: the regulated console sleeps about a hundred times a
// second and stays within this much of wall time.
constexpr int64_t consoleMinSleepNs = 8'000'000;

// One regulation step: the wait of consoleSpeedWait, slept only when it reaches
// consoleMinSleepNs (returned; 0 otherwise), and in nextCheckCycles the cycle count at which
// the clock is next worth reading: when the lead kept could have grown to consoleMinSleepNs
// if the host took no time, and at the latest after consoleMinSleepNs of emulated time.
int64_t consoleRegulationStep(uint64_t cycles, double cycleDurationNs, int64_t nowNs,
                              int64_t& referenceNs, uint64_t& nextCheckCycles);

// The console run loop: a reset, then one instruction at a time, with the speed regulation
// after each one at which a regulation step is due.
class consoleRunLoop {
  public:
    explicit consoleRunLoop(Apple2& a) : a(a) {}
    void start();
    void step();
    // Up to n steps: the instructions run until one after which a regulation step is due.
    void run(int n);

  private:
    void regulate();
    Apple2& a;
    int64_t referenceNs = 0;
    uint64_t nextCheckCycles = 0;
};

[[noreturn]] void runConsoleApple(Apple2& a);
