// What a card sees of the machine: its slot. On the Apple II bus a card has the sixteen
// soft switches $C080 + 16 x slot + 0..15 (its DEVICE SELECT), the page $Cn00-$CnFF (its
// I/O SELECT, none in slot 0), a share of $C800-$CFFF (I/O STROBE, while the slot holds
// it), the IRQ and NMI lines, and, through the processor's bus, the rest of memory: the
// firmware helpers read and write it as the processor would (a hard disk's block copies).
// It also sees the cycle count, may ask to be called at a cycle (a timer that runs out) or
// between two batches, and a busy drive may ask for fast mode.
//
// A few cards have hardware that reaches past the slot connector; each gets it as a
// service of its slot, named for what it does:
//   languageCard()  the bank switching of $D000-$FFFF, which the memory manager does for
//                   the language cards (the language card, the Saturn card)
//   speed()         the accelerator's registers at $C06A-$C06F (the FASTChip)
//   video()         the display's soft switches and status bytes, which a video card
//                   watches or extends (VidHD's registers at $C022-$C035, the RGB card's
//                   mode register behind $C050 and $C05E-$C05F)
//
// The machine builds the slot when the card is inserted (Apple2::insertCard) and hands it to
// card::assign; a card keeps it and knows nothing else of the machine. Machine states go
// through the card's own saveState and loadState.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "machine/memoryManager.h"
#include "machine/softSwitch.h"

class Apple2;
class Memory;
class memoryHandler;
class timedEventSource;

// The $D000-$FFFF banking of the language cards. The RAM is the memory manager's: a card
// installs its blocks of 16 KB once, then selects where reads and writes go.
class languageCardBus {
  public:
    explicit languageCardBus(memoryManager* m = nullptr) : m(m) {}
    // The card's RAM: `blocks` of 16 KB (12 KB for $E000-$FFFF and $D000-$DFFF, plus the
    // second 4 KB bank of $D000-$DFFF).
    void install(int blocks) const { m->initLanguageRAM(blocks); }
    // Reads from the RAM (or the ROM), writes to the RAM (or nowhere), and the $D000 bank.
    void select(bool readRam, bool writeRam, bool altBank) const {
        m->setLanguageRAM(readRam, writeRam, altBank);
    }
    // The 16 KB block that answers (a Saturn card's eight).
    void selectBlock(uint8_t block) const { m->setLanguageRAMActiveBlock(block); }

  private:
    memoryManager* m;
};

// The accelerator's write-only registers $C06A-$C06F on the mainboard's I/O page.
class speedControl {
  public:
    explicit speedControl(Apple2* machine = nullptr) : machine(machine) {}
    // `address` is $6A..$6F (the low byte of $C06A-$C06F).
    void addRegister(uint8_t address, softSwitchW ss, const std::string& name) const;

  private:
    Apple2* machine;
};

// The display's soft switches and the video registers among the mainboard's switches
// ($C020-$C05F), and the status bytes the display reads.
class videoControl {
  public:
    explicit videoControl(Apple2* machine = nullptr) : machine(machine) {}
    // A switch in place of the machine's own at $C000 + address.
    void addSwitchR(uint8_t address, softSwitchR ss, const std::string& name) const;
    void addSwitchW(uint8_t address, softSwitchW ss, const std::string& name) const;
    // One handler for reads and writes, as the display switches have it.
    void addSwitchRW(uint8_t address, softSwitchR ss, const std::string& name) const;
    // A register that keeps the byte written in status byte `ioFlag` and reads it back.
    void addStatusRegister(uint8_t address, uint8_t ioFlag, const std::string& name) const;
    // A register the card has but does not model: reads give a changing value, writes go
    // nowhere.
    void addIgnoredRegister(uint8_t address, const std::string& name) const;
    // The 128 status bytes (ioFlagText, ioFlag80Col, ...), which the display reads.
    relaxedByte* status() const;

  private:
    Apple2* machine;
};

class cardSlot {
  public:
    // A slot not in a machine: connected() is false, and nothing else may be used.
    cardSlot() = default;
    // Slot `slot` (0..7) of the machine, or noSlot for a card outside the slots (the RGB
    // output of an 80-column card), which has the services alone.
    cardSlot(Apple2* machine, int slot);
    static constexpr int noSlot = -1;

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

    // The processor's cycle count; 0 out of a machine or before the machine has a processor.
    // Inline: some cards read it at every access.
    uint64_t cycles() const { return cpu && *cpu ? (*cpu)->GetCycles() : 0; }
    // The memory as the processor sees it now (bank switching applies).
    Memory& memory() const;

    // Fast mode while a drive spins (when the machine has it on); each request is released.
    void requestFastMode();
    void releaseFastMode();

    // The card is called at the cycles it asks for (see timedEvents). Adding and removing
    // are for the card's accesses and commits, never for its runEvent.
    void addTimedEvent(timedEventSource* source);
    void removeTimedEvent(timedEventSource* source);
    // An access moved the card's next cycle: the processor stops at the end of the
    // instruction, and the run loop asks the cards again.
    void timingChanged();
    // work(ctx) to run on the emulation thread between two batches; false when too much
    // waits already.
    bool runBetweenBatches(void (*work)(void* ctx), void* ctx);

    // The services past the slot connector (see above).
    languageCardBus languageCard() const { return languageCardBus(mmu); }
    speedControl speed() const { return speedControl(machine); }
    videoControl video() const { return videoControl(machine); }

  private:
    Apple2* machine = nullptr;
    memoryManager* mmu = nullptr;
    // The machine's processor, which a model sets after the machine is built.
    const std::unique_ptr<State>* cpu = nullptr;
    int slot = 0;
};
