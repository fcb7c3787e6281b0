#include "cards/cardSaturn.h"

#include "machine/apple2.h"

namespace {

uint8_t saturnRead(ioC0Page&, void* ctx, int arg) {
    static_cast<cardSaturn*>(ctx)->ssAction(arg);
    return 0;
}

void saturnWrite(ioC0Page&, uint8_t, void* ctx, int arg) {
    static_cast<cardSaturn*>(ctx)->ssAction(arg);
}

}  // namespace

void cardSaturn::assign(Apple2* machine, int s) {
    machine->mmu->initLanguageRAM(blocks);
    for (int i = 0; i < 16; i++) {
        addCardSoftSwitchR(uint8_t(i), softSwitchR{saturnRead, this, i}, "SATURNR");
        softSwitchW w;
        w.fn = saturnWrite;
        w.ctx = this;
        w.arg = i;
        addCardSoftSwitchW(uint8_t(i), w, "SATURNW");
    }
    cardBase::assign(machine, s);
    applyState();
}

void cardSaturn::ssAction(int n) {
    if ((n & 0x04) != 0) {
        // $C084-$C087 select blocks 0-3, $C08C-$C08F blocks 4-7.
        activeBlock = uint8_t((n & 0x03) | ((n & 0x08) >> 1));
    } else {
        // Unlike the language card, $C088-$C08B reach the second $D000 bank.
        altBank = (n & 0x08) != 0;
        switch (n & 0x03) {
            case 0:
                readState = true;
                writeState = 0;
                break;
            case 1:
                readState = false;
                writeState++;
                break;
            case 2:
                readState = false;
                writeState = 0;
                break;
            case 3:
                readState = true;
                writeState++;
                break;
        }
    }
    if (writeState > 2) writeState = 2;
    applyState();
}

void cardSaturn::applyState() {
    a->mmu->setLanguageRAMActiveBlock(activeBlock);
    a->mmu->setLanguageRAM(readState, writeState == 2, altBank);
}
