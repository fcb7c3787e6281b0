#include "vantorconsole/consoleCards.h"

#include "cards/languageCardState.h"

namespace {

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
    card->addCardSoftSwitches(cardRead<cardType>, cardWrite<cardType>, card, "", "");
}

}  // namespace

void consoleLanguageCard::assign(const cardSlot& s) {
    s.languageCard().install(1);
    addHandlers(this);
    cardBase::assign(s);
    applyState();
}

void consoleLanguageCard::read(int n) {
    altBank = (n & 0x08) != 0;
    languageCardSwitch(n, true, readState, writeState);
    applyState();
}

void consoleLanguageCard::write() {
    writeState = 0;
    applyState();
}

void consoleLanguageCard::applyState() {
    applyTo(port.languageCard());
}

void consoleSaturnCard::assign(const cardSlot& s) {
    s.languageCard().install(blocks);
    addHandlers(this);
    cardBase::assign(s);
    applyState();
}

void consoleSaturnCard::read(int n) {
    if (n & 0x04) {
        // $C084-$C087 pick blocks 0-3, $C08C-$C08F blocks 4-7.
        activeBlock = uint8_t((n & 0x03) + ((n & 0x08) ? 4 : 0));
    } else {
        altBank = (n & 0x08) != 0;
        languageCardSwitch(n, true, readState, writeState);
    }
    applyState();
}

void consoleSaturnCard::write() {
    writeState = 0;
    applyState();
}

void consoleSaturnCard::applyState() {
    const languageCardBus bus = port.languageCard();
    bus.selectBlock(activeBlock);
    applyTo(bus);
}
