#include "vantorconsole/consoleCards.h"

#include "machine/apple2.h"

namespace {

// Offsets 0-3 of each half: the read source and the write-enable counter.
void readWriteAction(int n, bool& readState, uint8_t& writeState) {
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
    if (writeState > 2) writeState = 2;
}

template <typename cardType>
uint8_t cardRead(ioC0Page&, void* ctx, int arg) {
    static_cast<cardType*>(ctx)->read(arg);
    return 0;
}

template <typename cardType>
void cardWrite(ioC0Page&, uint8_t, void* ctx, int) {
    static_cast<cardType*>(ctx)->write();
}

template <typename cardType>
void addHandlers(cardType* card) {
    for (int i = 0; i < 16; i++) {
        card->addCardSoftSwitchR(uint8_t(i), softSwitchR{cardRead<cardType>, card, i}, "");
        softSwitchW w;
        w.fn = cardWrite<cardType>;
        w.ctx = card;
        w.arg = i;
        card->addCardSoftSwitchW(uint8_t(i), w, "");
    }
}

}  // namespace

void consoleLanguageCard::assign(Apple2* machine, int s) {
    machine->mmu->initLanguageRAM(1);
    addHandlers(this);
    cardBase::assign(machine, s);
    applyState();
}

void consoleLanguageCard::read(int n) {
    altBank = (n & 0x08) != 0;
    readWriteAction(n, readState, writeState);
    applyState();
}

void consoleLanguageCard::write() {
    writeState = 0;
    applyState();
}

void consoleLanguageCard::applyState() {
    a->mmu->setLanguageRAM(readState, writeState == 2, altBank);
}

void consoleSaturnCard::assign(Apple2* machine, int s) {
    machine->mmu->initLanguageRAM(blocks);
    addHandlers(this);
    cardBase::assign(machine, s);
    applyState();
}

void consoleSaturnCard::read(int n) {
    if (n & 0x04) {
        // $C084-$C087 pick blocks 0-3, $C08C-$C08F blocks 4-7.
        activeBlock = uint8_t((n & 0x03) + ((n & 0x08) ? 4 : 0));
    } else {
        altBank = (n & 0x08) != 0;
        readWriteAction(n, readState, writeState);
    }
    applyState();
}

void consoleSaturnCard::write() {
    writeState = 0;
    applyState();
}

void consoleSaturnCard::applyState() {
    a->mmu->setLanguageRAMActiveBlock(activeBlock);
    a->mmu->setLanguageRAM(readState, writeState == 2, altBank);
}
