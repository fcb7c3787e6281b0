// The expansion-card interface and the part every card shares: the card is given its ROM
// image, then inserted in a slot (Apple2::insertCard), which hands it its cardSlot; there it
// installs the ROM and its sixteen soft switches $C080 + 16 x slot + 0..15. The slot is all
// a card sees of the machine.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "machine/cardSlot.h"
#include "machine/memoryRange.h"
#include "machine/softSwitch.h"
#include "machine/stateStream.h"

// A medium in one of a card's drives, as a machine state records it.
struct cardMedium {
    bool floppy = false;   // an image read whole (a 5.25-inch disk), or a block image
    bool present = false;  // the drive holds a medium
    // The image as the user named it (path or resource name); "" when the drive is empty or
    // the medium was made in memory.
    std::string path;
    std::string where;  // "the disk image in drive 1"
    int fd = -1;        // the file the medium keeps open, or -1
};

class card {
public:
    virtual ~card() = default;
    // The card takes its slot: called by the machine as the card is inserted.
    virtual void assign(const cardSlot& slot) = 0;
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
    // The media in the card's drives, one entry a drive, for a machine state's record of
    // the images.
    virtual std::vector<cardMedium> media() const { return {}; }
};

class cardBase : public card {
public:
    // The card's slot, once assigned: all it sees of the machine.
    cardSlot port;
    std::shared_ptr<memoryRangeROM> romCsxx;
    std::shared_ptr<memoryRangeROM> romC8xx;
    std::shared_ptr<memoryRangeROM> romCxxx;
    int slot = 0;
    std::array<softSwitchR, 16> _ssr{};
    std::array<softSwitchW, 16> _ssw{};
    std::array<std::string, 16> _ssrName;
    std::array<std::string, 16> _sswName;

    void assign(const cardSlot& slot) override;
    void loadRom(std::vector<uint8_t> data) override;

    void addCardSoftSwitchR(uint8_t address, softSwitchR ss, const std::string& name);
    void addCardSoftSwitchW(uint8_t address, softSwitchW ss, const std::string& name);
    // The same read and write handler on all sixteen offsets, called with `ctx` (the card as
    // the handlers' type) and the offset (0..15) as arg.
    void addCardSoftSwitches(decltype(softSwitchR::fn) read, decltype(softSwitchW::fn) write,
                             void* ctx, const std::string& readName, const std::string& writeName);
};
