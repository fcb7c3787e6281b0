// The assembly of a machine: each function builds one card (or a piece on the motherboard)
// and puts it into the machine, in its slot. The start-up calls them in a fixed order, after
// the model and its ROMs; the tests and the benchmarks build machines with them too.
#pragma once

#include <string>

class Apple2;

// The 16 KB language card and the 256 KB Saturn card.
void AddLanguageCard(Apple2& a, int slot);
void AddSaturnCard(Apple2& a, int slot);
// The RAMWorks auxiliary memory of a IIe: `banks` banks of 64 KB.
void AddRAMWorks(Apple2& a, int banks);
// The RAM disk card and the clock card, their ROMs read from a resource (throws
// startupError).
void AddMemoryExpansionCard(Apple2& a, int slot, const std::string& romFile);
void AddThunderClockPlusCard(Apple2& a, int slot, const std::string& romFile);
// The FASTChip accelerator.
void AddFastChip(Apple2& a, int slot);
// The No-Slot-Clock in front of the main ROM, or in front of a slot's ROM (throws
// startupError when that slot has none).
void AddNoSlotClock(Apple2& a);
void AddNoSlotClockInCard(Apple2& a, int slot);
// The Disk II controller with its ROM and the images of its two drives ("" for none).
void AddDisk2(Apple2& a, int slot, const std::string& diskRomFile, const std::string& diskImage,
              const std::string& diskBImage);
// A SmartPort hard disk card with its block image (throws startupError).
void AddSmartPortDisk(Apple2& a, int slot, const std::string& hdImage, bool trace);
// The RGB modes of the 80-column RGB card, and the VidHD card.
void AddRGBCard(Apple2& a);
void AddVidHD(Apple2& a, int slot);
// The Mockingboard: its IRQ output is the slot's source of the processor's IRQ line, and its
// timers are timed events of the machine.
void AddMockingboard(Apple2& a, int slot);
void AddMouseCard(Apple2& a, int slot);
// The serial card's line: a TCP port on 127.0.0.1 (0: any free one), or a file, or none.
void AddSerialCard(Apple2& a, int slot, int port, const std::string& file);
void AddPrinterCard(Apple2& a, int slot, const std::string& file);
