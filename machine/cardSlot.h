// What a card sees of the machine: its slot. On the Apple II bus a card has the sixteen
// soft switches $C080 + 16 x slot + 0..15 (its DEVICE SELECT), the page $Cn00-$CnFF (its
// I/O SELECT, none in slot 0), a share of $C800-$CFFF (I/O STROBE, while the slot holds
// it), the IRQ and NMI lines, and, through the processor's bus, the rest of memory: the
// firmware helpers read and write it as the processor would (a hard disk's block copies).
// It also sees the cycle count, and a busy drive may ask for fast mode.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "machine/ioC0Page.h"

class Apple2;
class Memory;
class memoryHandler;

class cardSlot {
  public:
    cardSlot() = default;
    cardSlot(Apple2* machine, int slot) : machine(machine), slot(slot) {}

    // False for a card not (yet) in a machine.
    bool connected() const { return machine != nullptr; }
    int number() const { return slot; }

    // Offset 0..15 of the slot's soft switches.
    void addSoftSwitchR(int offset, softSwitchR ss, const std::string& name);
    void addSoftSwitchW(int offset, softSwitchW ss, const std::string& name);
    // The ROM answering $Cn00-$CnFF, and the one answering $C800-$CFFF for this slot.
    void setPageRom(std::shared_ptr<memoryHandler> rom);
    void setExpansionRom(std::shared_ptr<memoryHandler> rom);

    // The slot's own source of each line: IRQ held while the card holds it, NMI taken on
    // the edge.
    void setIrq(bool held);
    void setNmi(bool held);

    uint64_t cycles() const;
    // The memory as the processor sees it now (bank switching applies).
    Memory& memory() const;

    // Fast mode while a drive spins (when the machine has it on); each request is released.
    void requestFastMode();
    void releaseFastMode();

  private:
    Apple2* machine = nullptr;
    int slot = 0;
};
