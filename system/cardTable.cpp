#include "system/cardTable.h"

#include "common/errors.h"
#include "system/options.h"

bool isSlotCardOption(std::string_view name) {
    for (const slotCard& c : slotCards)
        if (c.option && name == c.option) return true;
    return false;
}

int& addSlotCardOption(optionSet& opts, const slotCard& card) {
    return opts.addInt(card.option, card.defaultSlot, card.help);
}

int slotCardSlot(const slotCard& card, int value, const cardMedia& media) {
    if (!card.option) value = card.defaultSlot;
    if (card.image) {
        if ((media.*card.image).empty()) return -1;
        return value < card.lowestSlot ? card.fallbackSlot : value;
    }
    return value < card.lowestSlot ? -1 : value;
}

void slotClaims::claim(const slotCard& card, int slot, int value) {
    if (slot < 0 || slot > 7) return;
    std::string what = card.option && slot == value
                           ? strprintf("the %s (-%s %d)", card.name, card.option, slot)
                           : strprintf("the %s (slot %d)", card.name, slot);
    std::string& taken = cards[slot];
    if (!taken.empty()) {
        throw startupError(
            strprintf("Slot %d has two cards: %s and %s; give one of them "
                      "another slot, or -1 for none",
                      slot, taken.c_str(), what.c_str()));
    }
    taken = what;
}
