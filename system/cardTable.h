// The cards a start-up puts in the slots, one row a card: the name its messages give it,
// the option that picks its slot (also the entry of a machine state's configuration that
// records it), the default slot, the help text and the builder. The rows are in the order
// the cards are built, which is also the order their slots are claimed: of two cards given
// one slot, the later row is refused.
#pragma once

#include <array>
#include <cstddef>
#include <cstdlib>
#include <string>
#include <string_view>

#include "system/assembly.h"

class Apple2;
class optionSet;

// What the builders need beyond the slot: the images and ROM of the options that name them.
struct cardMedia {
    std::string diskRom;
    std::string disk;
    std::string diskb;
    std::string hd;
    std::string disk35;
    bool traceHD = false;
    // The ThunderClock Plus firmware (the built-in one, or a dump of the ROM folder).
    std::string thunderClockRom = "<internal>/ThunderclockPlusROM.bin";
    // The serial card's line and the printer card's file.
    int serialPort = -1;
    std::string serialFile;
    std::string printerFile;
};

struct slotCard {
    // As the messages name it: "the Disk II controller (-disk2Slot 6)".
    const char* name;
    // The option of its slot and its entry in a machine state's configuration; nullptr for
    // a card in a fixed slot.
    const char* option;
    int defaultSlot;
    // A value of the option below it means no card (-1 is none for all; 0 for some too).
    int lowestSlot;
    // A card built only when its image is named; its slot is fallbackSlot when the option's
    // value is below lowestSlot.
    std::string cardMedia::*image;
    int fallbackSlot;
    const char* help;
    void (*build)(Apple2& a, int slot, const cardMedia& media);
};

inline constexpr std::array<slotCard, 13> slotCards{{
    {"language card", "languageCardSlot", 0, 0, nullptr, -1,
     "slot for the 16kb language card. -1 for none",
     [](Apple2& a, int slot, const cardMedia&) { AddLanguageCard(a, slot); }},
    {"Saturn card", "saturnCardSlot", -1, 0, nullptr, -1,
     "slot for the 256kb Saturn card. -1 for none",
     [](Apple2& a, int slot, const cardMedia&) { AddSaturnCard(a, slot); }},
    {"Memory Expansion card", "memoryExpSlot", 1, 0, nullptr, -1,
     "slot for the Memory Expansion card with 1MB. -1 for none",
     [](Apple2& a, int slot, const cardMedia&) {
         AddMemoryExpansionCard(a, slot, "<internal>/MemoryExpansionCard-341-0344a.bin");
     }},
    {"ThunderClock Plus card", "thunderClockCardSlot", 4, 1, nullptr, -1,
     "slot for the ThunderClock Plus card. -1 for none",
     [](Apple2& a, int slot, const cardMedia& m) {
         AddThunderClockPlusCard(a, slot, m.thunderClockRom);
     }},
    {"VidHD card", "vidHDSlot", 2, 0, nullptr, -1,
     "slot for the VidHD card, only for //e models. -1 for none",
     [](Apple2& a, int slot, const cardMedia&) { AddVidHD(a, slot); }},
    {"Mockingboard", "mockingboardSlot", -1, 0, nullptr, -1,
     "slot for the Mockingboard sound card. -1 for none",
     [](Apple2& a, int slot, const cardMedia&) { AddMockingboard(a, slot); }},
    {"mouse card", "mouseSlot", -1, 0, nullptr, -1, "slot for the mouse card. -1 for none",
     [](Apple2& a, int slot, const cardMedia&) { AddMouseCard(a, slot); }},
    {"serial card", "serialSlot", -1, 0, nullptr, -1, "slot for the serial card. -1 for none",
     [](Apple2& a, int slot, const cardMedia& m) {
         AddSerialCard(a, slot, m.serialPort, m.serialFile);
     }},
    {"printer card", "printerSlot", -1, 0, nullptr, -1,
     "slot for the parallel printer card. -1 for none",
     [](Apple2& a, int slot, const cardMedia& m) { AddPrinterCard(a, slot, m.printerFile); }},
    {"SmartPort disk of -disk35", nullptr, 5, 0, &cardMedia::disk35, 5, "",
     [](Apple2& a, int slot, const cardMedia& m) {
         AddSmartPortDisk(a, slot, m.disk35, m.traceHD);
     }},
    {"FASTChip card", "fastChipSlot", 3, 0, nullptr, -1,
     "slot for the FASTChip accelerator card, -1 for none",
     [](Apple2& a, int slot, const cardMedia&) { AddFastChip(a, slot); }},
    {"Disk II controller", "disk2Slot", 6, 1, nullptr, -1, "slot for the disk driver. -1 for none.",
     [](Apple2& a, int slot, const cardMedia& m) {
         AddDisk2(a, slot, m.diskRom, m.disk, m.diskb);
     }},
    {"hard disk", "hdSlot", -1, 1, &cardMedia::hd, 7,
     "slot for the hard disk of -hd or of an image argument; below 1 means slot 7",
     [](Apple2& a, int slot, const cardMedia& m) { AddSmartPortDisk(a, slot, m.hd, m.traceHD); }},
}};

// The row of the card whose slot `option` picks.
constexpr const slotCard& slotCardFor(std::string_view option) {
    for (const slotCard& c : slotCards)
        if (c.option && option == c.option) return c;
    std::abort();  // our own misuse: no card has this option
}

// Whether `name` is the entry of a card's slot in a machine state's configuration.
bool isSlotCardOption(std::string_view name);

// Adds the option of the card's slot to `opts`, with its default and help text.
int& addSlotCardOption(optionSet& opts, const slotCard& card);

// The slot the card takes for the value of its option (its fixed slot when it has none), or
// -1 for no card: a value below the card's lowest slot, or no image for a card built for one.
int slotCardSlot(const slotCard& card, int value, const cardMedia& media);

// The cards of a command line in their slots, to refuse a second card for a taken slot
// before any card is built: a card put there would push the first one out of the slot
// table while leaving some of its soft switches and ROM in place.
class slotClaims {
  public:
    // Claims `slot` for `card`, put there by its option's value `value` (the message names
    // the option when the two are the same). A negative slot is no card. Throws
    // startupError naming both cards when the slot is taken.
    void claim(const slotCard& card, int slot, int value);

  private:
    std::string cards[8];
};
