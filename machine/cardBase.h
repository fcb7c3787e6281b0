// The expansion-card interface and the part every card shares: the card is given its ROM
// image, then assigned to a slot, where it installs the ROM in the memory manager and its
// sixteen soft switches $C080 + 16 x slot + 0..15 in the I/O page.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "machine/cardSlot.h"
#include "machine/ioC0Page.h"
#include "machine/memoryRange.h"
#include "machine/stateStream.h"

class Apple2;

class card {
public:
    virtual ~card() = default;
    virtual void assign(Apple2* a, int slot) = 0;
    virtual void loadRom(std::vector<uint8_t> data) = 0;
    // Commits pending changes of the card's media (a written floppy track) to their files.
    // Called when the run loop stops and when the program exits normally.
    virtual void flush() {}
    // The RESET line of the slot, pulsed by a hardware reset before the processor reads its
    // vector. A card whose hardware does not hear RESET keeps its state.
    virtual void reset() {}
    // Whether the card hears RESET on every reset, -hardwareReset or not: the cards the
    // first machines had keep their state through a reset without that option.
    virtual bool hearsEveryReset() const { return false; }
    // The card's registers and RAM in a machine state. loadState reads and checks what
    // saveState wrote (for a card of the same kind built by the same configuration) and
    // loads what it needs, without changing the card; it throws stateError. The card takes
    // the state when the returned commit runs.
    virtual void saveState(stateWriter&) const {}
    virtual stateCommit loadState(stateReader&) { return [] {}; }
};

class cardBase : public card {
public:
    // The card's slot, once assigned: all that most cards use of the machine.
    cardSlot port;
    // The whole machine, for the cards that reach past their slot (the language cards'
    // bank switching of $D000-$FFFF, the accelerator's speed registers).
    Apple2* a = nullptr;
    std::shared_ptr<memoryRangeROM> romCsxx;
    std::shared_ptr<memoryRangeROM> romC8xx;
    std::shared_ptr<memoryRangeROM> romCxxx;
    int slot = 0;
    std::array<softSwitchR, 16> _ssr{};
    std::array<softSwitchW, 16> _ssw{};
    std::array<std::string, 16> _ssrName;
    std::array<std::string, 16> _sswName;

    void assign(Apple2* a, int slot) override;
    void loadRom(std::vector<uint8_t> data) override;

    void addCardSoftSwitchR(uint8_t address, softSwitchR ss, const std::string& name);
    void addCardSoftSwitchW(uint8_t address, softSwitchW ss, const std::string& name);
    // The same read and write handler on all sixteen offsets, called with `ctx` (the card as
    // the handlers' type) and the offset (0..15) as arg.
    void addCardSoftSwitches(decltype(softSwitchR::fn) read, decltype(softSwitchW::fn) write,
                             void* ctx, const std::string& readName, const std::string& writeName);
};
