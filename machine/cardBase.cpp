#include "machine/cardBase.h"

#include "common/errors.h"

void cardBase::loadRom(std::vector<uint8_t> data) {
    if (port.connected()) {
        stopProgram("Assert failed. Rom must be loaded before inserting the card in the slot");
    }
    size_t size = data.size();
    if (size != 0x100 && size != 0x800 && size != 0x1000) {
        // A wrong firmware file is a configuration problem found at start-up.
        throw startupError("Invalid ROM size");
    }
    byteArray bytes = toBytes(std::move(data));
    switch (size) {
        case 0x100:
            // $Cn00 only; the base is set when the slot is known.
            romCsxx = newMemoryRangeROM(0, bytes, "Slot ROM");
            break;
        case 0x800:
            // $Cn00 shows the first page, $C800-$CFFF the whole image.
            romCsxx = newMemoryRangeROM(0, bytes, "Slor ROM");
            romC8xx = newMemoryRangeROM(0xC800, bytes, "Slot C8 ROM");
            break;
        default:
            // One image for $C000-$CFFF: the slot sees its own page and the upper 2 KB.
            romCxxx = newMemoryRangeROM(0xC000, bytes, "Slot ROM");
            break;
    }
}

void cardBase::assign(const cardSlot& s) {
    if (s.number() < 0 || s.number() > 7)
        stopProgram(strprintf("Assert failed. Card slot %d out of range", s.number()));
    port = s;
    slot = s.number();

    if (slot != 0) {
        // Slot 0 has no $Cn00 page.
        if (romCsxx) {
            romCsxx->setBase(uint16_t(0xC000 + 0x100 * slot));
            port.setPageRom(romCsxx);
        }
        if (romC8xx) port.setExpansionRom(romC8xx);
        if (romCxxx) {
            port.setPageRom(romCxxx);
            port.setExpansionRom(romCxxx);
        }
    }

    for (int i = 0; i < 16; i++) {
        if (_ssr[i]) port.addSoftSwitchR(i, _ssr[i], _ssrName[i]);
        if (_ssw[i]) port.addSoftSwitchW(i, _ssw[i], _sswName[i]);
    }
}

void cardBase::addCardSoftSwitchR(uint8_t address, softSwitchR ss, const std::string& name) {
    _ssr[address & 0x0F] = ss;
    _ssrName[address & 0x0F] = name;
}

void cardBase::addCardSoftSwitchW(uint8_t address, softSwitchW ss, const std::string& name) {
    _ssw[address & 0x0F] = ss;
    _sswName[address & 0x0F] = name;
}

void cardBase::addCardSoftSwitches(decltype(softSwitchR::fn) read, decltype(softSwitchW::fn) write,
                                   void* ctx, const std::string& readName,
                                   const std::string& writeName) {
    for (int i = 0; i < 16; i++) {
        addCardSoftSwitchR(uint8_t(i), softSwitchR{read, ctx, i}, readName);
        softSwitchW w;
        w.fn = write;
        w.ctx = ctx;
        w.arg = i;
        addCardSoftSwitchW(uint8_t(i), w, writeName);
    }
}
