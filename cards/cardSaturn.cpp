#include "cards/cardSaturn.h"

#include "cards/languageCardState.h"

namespace {

uint8_t saturnRead(ioC0Page&, void* ctx, int arg) {
    static_cast<cardSaturn*>(ctx)->ssAction(arg);
    return 0;
}

void saturnWrite(ioC0Page&, uint8_t, void* ctx, int arg) {
    static_cast<cardSaturn*>(ctx)->ssAction(arg);
}

}  // namespace

void cardSaturn::assign(const cardSlot& s) {
    s.languageCard().install(blocks);
    addCardSoftSwitches(saturnRead, saturnWrite, this, "SATURNR", "SATURNW");
    cardBase::assign(s);
    applyState();
}

void cardSaturn::ssAction(int n) {
    if ((n & 0x04) != 0) {
        // $C084-$C087 select blocks 0-3, $C08C-$C08F blocks 4-7.
        activeBlock = uint8_t((n & 0x03) | ((n & 0x08) >> 1));
    } else {
        // Unlike the language card, $C088-$C08B reach the second $D000 bank.
        altBank = (n & 0x08) != 0;
        // Writes count towards write-enable like reads.
        languageCardSwitch(n, true, readState, writeState);
    }
    applyState();
}

void cardSaturn::reset() {
    applyState();
}

void cardSaturn::saveState(stateWriter& w) const {
    save(w);
    w.u8(activeBlock);
}

stateCommit cardSaturn::loadState(stateReader& r) {
    const languageCardRegisters l = load(r);
    uint8_t block = r.u8();
    if (l.writeState > 2 || block >= blocks) r.fail("a bank register out of range");
    r.end();
    return [=, this] {
        languageCardRegisters::operator=(l);
        activeBlock = block;
    };
}

void cardSaturn::applyState() {
    const languageCardBus bus = port.languageCard();
    bus.selectBlock(activeBlock);
    applyTo(bus);
}
