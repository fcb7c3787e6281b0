// The machine of the console program: an Apple ][+ (12 KB main ROM) or an Apple IIe without
// auxiliary memory (16 KB main ROM) on the console's NMOS 6502, with the console's own
// soft-switch sets, language and Saturn cards, Disk II controller and run loop. Every file
// is a host file read whole at start-up.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "machine/speedRegulator.h"
#include "system/cardTable.h"

class Apple2;
class ioC0Page;

struct consoleOptions {
    std::string rom = "../romdumps/Apple2_Plus.rom";
    std::string diskRom = "../romdumps/DISK2.rom";
    int disk2Slot = slotCardFor("disk2Slot").defaultSlot;
    std::string disk = "../romdumps/dos33.dsk";
    double mhz = 1.0227142857142857;
    std::string charRom = "../romdumps/Apple2rev7CharGen.rom";
    int languageCardSlot = slotCardFor("languageCardSlot").defaultSlot;
    int saturnCardSlot = slotCardFor("saturnCardSlot").defaultSlot;
    bool mono = false;
    bool fastDisk = true;
    bool panicss = false;
    bool dumpChars = false;
};

// Parses the arguments after the program name; options and an image argument (the first
// drive's, in place of -disk) in any order. Throws optionExit on a help request or a bad
// option, startupError for a second image argument.
consoleOptions parseConsoleOptions(const std::vector<std::string>& args);

// Builds the machine. With dumpChars it prints the character map and returns nullptr (the
// program then ends with status 0). Throws startupError with the message on any failure.
std::unique_ptr<Apple2> buildConsoleApple(const consoleOptions& o);

// Installs a card ROM image of any size for slot 1-7: $Cn00-$CnFF answers from its first
// bytes ($F4 past the end of a short image); there is no $C800 expansion ROM.
void setConsoleCardRom(Apple2& a, int slot, std::vector<uint8_t> data);

// Inserts the console's Disk II card in `slot` with the ROM file `romFile` and, when
// `diskFile` is not empty, that image in drive 1. Throws startupError on a bad file.
void addConsoleDisk2(Apple2& a, int slot, const std::string& romFile, const std::string& diskFile);

// The console's soft switches: the Apple II set, and the IIe additions for a 16 KB ROM.
void addConsoleApple2SoftSwitches(ioC0Page& io);
void addConsoleApple2eSoftSwitches(ioC0Page& io);

// The shortest lead the console sleeps off. Longer than the graphical program's: there is no
// sound to feed, and the screen is redrawn only ten times a second.
constexpr int64_t consoleMinSleepNs = 40'000'000;

// The console run loop: a reset, then one instruction at a time, with the speed regulation
// after each one (the regulator reads the clock only when a step is due).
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
    speedRegulator regulator{consoleMinSleepNs};
};

// Runs the machine until `stop` is set, looked at every thousand instructions (for ever
// without it).
void runConsoleApple(Apple2& a, const std::atomic<bool>* stop = nullptr);
