#include "cards/cardMemoryExpansion.h"

#include <algorithm>
#include <memory>

#include "resources/resources.h"

namespace {

enum memExpRegister : int { meLow, meMiddle, meHigh, meData };

void advance(cardMemoryExpansion& c) {
    c.index = (c.index + 1) & memoryExpansionMask;
}

uint8_t memExpRead(ioC0Page&, void* ctx, int arg) {
    cardMemoryExpansion& c = *static_cast<cardMemoryExpansion*>(ctx);
    switch (arg) {
        case meLow:
            return uint8_t(c.index);
        case meMiddle:
            return uint8_t(c.index >> 8);
        case meHigh:
            // The top nibble reads as ones: the card's size, 1 MB.
            return uint8_t(0xF0 | ((c.index >> 16) & 0x0F));
        case meData: {
            uint8_t v = c.ram[size_t(c.index)];
            advance(c);
            return v;
        }
        default:
            return 0xFF;
    }
}

void memExpWrite(ioC0Page&, uint8_t v, void* ctx, int arg) {
    cardMemoryExpansion& c = *static_cast<cardMemoryExpansion*>(ctx);
    switch (arg) {
        case meLow:
            c.index = (c.index & 0xFFF00) | v;
            break;
        case meMiddle:
            c.index = (c.index & 0xF00FF) | (v << 8);
            break;
        case meHigh:
            c.index = (c.index & 0x0FFFF) | ((v & 0x0F) << 16);
            break;
        case meData:
            c.ram[size_t(c.index)] = v;
            advance(c);
            break;
    }
}

}  // namespace

void cardMemoryExpansion::assign(const cardSlot& s) {
    addCardSoftSwitchR(meLow, softSwitchR{&memExpRead, this, meLow}, "MEMORYEXLOR");
    addCardSoftSwitchW(meLow, softSwitchW{&memExpWrite, this, meLow, {}}, "MEMORYEXLOW");
    addCardSoftSwitchR(meMiddle, softSwitchR{&memExpRead, this, meMiddle}, "MEMORYEXMIR");
    addCardSoftSwitchW(meMiddle, softSwitchW{&memExpWrite, this, meMiddle, {}}, "MEMORYEXMIW");
    addCardSoftSwitchR(meHigh, softSwitchR{&memExpRead, this, meHigh}, "MEMORYEXHIR");
    addCardSoftSwitchW(meHigh, softSwitchW{&memExpWrite, this, meHigh, {}}, "MEMORYEXHIW");
    addCardSoftSwitchR(meData, softSwitchR{&memExpRead, this, meData}, "MEMORYEXR");
    addCardSoftSwitchW(meData, softSwitchW{&memExpWrite, this, meData, {}}, "MEMORYEXW");
    for (uint8_t i = 4; i < 16; i++) {
        addCardSoftSwitchR(i, softSwitchR{&memExpRead, this, i}, "MEMORYEXUNUSEDR");
    }
    cardBase::assign(s);
}

void cardMemoryExpansion::saveState(stateWriter& w) const {
    w.i32(index);
    w.block(ram);
}

stateCommit cardMemoryExpansion::loadState(stateReader& r) {
    int32_t i = r.range(0, memoryExpansionMask);
    auto bytes = r.block(ram.size());
    r.end();
    return [=, this] {
        index = i;
        std::copy(bytes.begin(), bytes.end(), ram.begin());
    };
}
