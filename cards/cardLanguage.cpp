#include "cards/cardLanguage.h"

#include "cards/languageCardState.h"

namespace {

uint8_t languageCardRead(ioC0Page&, void* ctx, int arg) {
    static_cast<cardLanguage*>(ctx)->ssAction(arg, false);
    return 0;
}

void languageCardWrite(ioC0Page&, uint8_t, void* ctx, int arg) {
    static_cast<cardLanguage*>(ctx)->ssAction(arg, true);
}

}  // namespace

void cardLanguage::assign(const cardSlot& s) {
    s.languageCard().install(1);
    addCardSoftSwitches(languageCardRead, languageCardWrite, this, "LANGCARDR", "LANGCARDW");
    cardBase::assign(s);
    applyState();
}

void cardLanguage::ssAction(int n, bool isWrite) {
    // Offsets 0-7 select the second $D000 bank, 8-15 the first.
    altBank = (n & 0x08) == 0;
    // Only reads count towards write-enable.
    languageCardSwitch(n, !isWrite, readState, writeState);
    // A write between the two arming reads cancels the first one, but it does not disarm
    // writing that is already on.
    if (isWrite && writeState == 1) writeState = 0;
    applyState();
}

void cardLanguage::reset() {
    languageCardRegisters::operator=({});
    applyState();
}

// The bank flags themselves are the memory manager's and come back with it.
void cardLanguage::saveState(stateWriter& w) const {
    save(w);
}

stateCommit cardLanguage::loadState(stateReader& r) {
    const languageCardRegisters l = load(r);
    if (l.writeState > 2) r.fail("a write-enable count above 2");
    r.end();
    return [=, this] { languageCardRegisters::operator=(l); };
}

void cardLanguage::applyState() {
    applyTo(port.languageCard());
}
