#include "cards/cardLanguage.h"

#include "machine/apple2.h"

namespace {

uint8_t languageCardRead(ioC0Page&, void* ctx, int arg) {
    static_cast<cardLanguage*>(ctx)->ssAction(arg, false);
    return 0;
}

void languageCardWrite(ioC0Page&, uint8_t, void* ctx, int arg) {
    static_cast<cardLanguage*>(ctx)->ssAction(arg, true);
}

}  // namespace

void cardLanguage::assign(Apple2* machine, int s) {
    machine->mmu->initLanguageRAM(1);
    for (int i = 0; i < 16; i++) {
        addCardSoftSwitchR(uint8_t(i), softSwitchR{languageCardRead, this, i}, "LANGCARDR");
        softSwitchW w;
        w.fn = languageCardWrite;
        w.ctx = this;
        w.arg = i;
        addCardSoftSwitchW(uint8_t(i), w, "LANGCARDW");
    }
    cardBase::assign(machine, s);
    applyState();
}

void cardLanguage::ssAction(int n, bool isWrite) {
    // Offsets 0-7 select the second $D000 bank, 8-15 the first.
    altBank = (n & 0x08) == 0;
    switch (n & 0x03) {
        case 0:
            readState = true;
            writeState = 0;
            break;
        case 1:
            readState = false;
            if (!isWrite) writeState++;
            break;
        case 2:
            readState = false;
            writeState = 0;
            break;
        case 3:
            readState = true;
            if (!isWrite) writeState++;
            break;
    }
    // A write between the two arming reads cancels the first one, but it does not disarm
    // writing that is already on.
    if (isWrite && writeState == 1) writeState = 0;
    if (writeState > 2) writeState = 2;
    applyState();
}

void cardLanguage::applyState() {
    a->mmu->setLanguageRAM(readState, writeState == 2, altBank);
}
