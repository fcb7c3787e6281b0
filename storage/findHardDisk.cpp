// The hard disk card of a machine's slot, for the programs that change its image.
#include "machine/apple2.h"
#include "storage/cardHardDisk.h"

cardHardDisk* findHardDisk(Apple2& a, int slot) {
    if (slot < 0 || slot >= int(a.cards.size())) return nullptr;
    return dynamic_cast<cardHardDisk*>(a.cards[size_t(slot)].get());
}
