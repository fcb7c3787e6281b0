// The four models, the main ROM loader and the Base 64A's paged ROM.
#include <array>

#include "common/errors.h"
#include "machine/apple2.h"
#include "machine/mainApple.h"
#include "machine/softSwitches2.h"
#include "machine/softSwitches2e.h"
#include "resources/resources.h"

void Apple2::setApple2plus() {
    Name = "Apple ][+";
    isApple2e = false;
    cpu = std::make_unique<State>(NewNMOS6502(mmu.get()));
    addApple2SoftSwitches(*io);
}

void Apple2::setApple2e() {
    Name = "Apple IIe";
    isApple2e = true;
    cpu = std::make_unique<State>(NewNMOS6502(mmu.get()));
    mmu->initExtendedRAM(1);
    addApple2SoftSwitches(*io);
    addApple2ESoftSwitches(*io);
}

void Apple2::setApple2eEnhanced() {
    Name = "Apple //e";
    isApple2e = true;
    cpu = std::make_unique<State>(NewCMOS65c02(mmu.get()));
    mmu->initExtendedRAM(1);
    addApple2SoftSwitches(*io);
    addApple2ESoftSwitches(*io);
}

void Apple2::setBase64a() {
    Name = "Base 64A";
    isApple2e = false;
    cpu = std::make_unique<State>(NewNMOS6502(mmu.get()));
    addApple2SoftSwitches(*io);
    addBase64aSoftSwitches(*io);
}

void Apple2::LoadRom(const std::string& filename) {
    std::vector<uint8_t> data = loadResource(filename);
    size_t size = data.size();
    if (size != 0x3000 && size != 0x4000) throw startupError("Rom size not supported");
    // 12 KB answers $D000-$FFFF; 16 KB also holds the IIe's internal $C100-$CFFF ROM.
    auto rom = newMemoryRangeROM(uint16_t(0x10000 - size), toBytes(std::move(data)), "Main ROM");
    mmu->setPhysicalROM(0, rom);
}

void loadBase64aRom(Apple2* a, const std::string& namePrefix) {
    constexpr size_t pieceSize = 0x800;  // each file covers 2 KB of $D000-$FFFF
    constexpr int pageCount = 4;
    constexpr int fileCount = 6;
    std::array<std::vector<uint8_t>, pageCount> pages;
    for (auto& p : pages) p.reserve(pieceSize * fileCount);

    for (int i = 0; i < fileCount; i++) {
        std::string name = namePrefix + strprintf("BASE64A_%X.BIN", 0xD0 + 8 * i);
        std::vector<uint8_t> data = loadResource(name);
        // A file holds its 2 KB piece of one, two or four pages one after the other; a
        // size that is not whole pieces cannot be cut.
        if (data.empty() || data.size() % pieceSize != 0) {
            throw startupError("Rom size not supported");
        }
        for (int j = 0; j < pageCount; j++) {
            size_t start = (size_t(j) * pieceSize) % data.size();
            pages[j].insert(pages[j].end(), data.begin() + start, data.begin() + start + pieceSize);
        }
    }

    // The pages are RAM-like: a write to $D000-$FFFF while the language card does not take
    // it lands in the visible page.
    for (int j = 0; j < pageCount; j++) {
        auto page = newMemoryRange(0xD000, toBytes(std::move(pages[j])),
                                   strprintf("Base64 ROM page %d", j));
        a->mmu->setPhysicalROM(j, page);
    }
    a->mmu->setActiveROMPage(0);
}

namespace {

enum base64aRomAction : int { romAnn0Off, romAnn0On, romAnn1Off, romAnn1On };

uint8_t base64aRomPageSwitch(ioC0Page& io, void*, int action) {
    memoryManager& mmu = *io.apple2->mmu;
    uint8_t page = mmu.getActiveROMPage();
    switch (action) {
        case romAnn0Off:
            page &= 2;
            break;
        case romAnn0On:
            page |= 1;
            break;
        case romAnn1Off:
            page &= 1;
            break;
        default:
            page |= 2;
            break;
    }
    mmu.setActiveROMPage(page);
    return 0;
}

void base64aNothing(ioC0Page&, uint8_t, void*, int) {}

void base64aSpeakerWrite(ioC0Page& io, uint8_t, void*, int) {
    if (io.speaker) io.speaker->Click(io.cycles());
}

softSwitchW writeHandler(void (*fn)(ioC0Page&, uint8_t, void*, int)) {
    softSwitchW w;
    w.fn = fn;
    return w;
}

}  // namespace

void addBase64aSoftSwitches(ioC0Page& io) {
    io.addSoftSwitchW(0x0C, writeHandler(base64aNothing), "80COLOFF");
    io.addSoftSwitchW(0x0E, writeHandler(base64aNothing), "ALTCHARSETOFF");
    io.addSoftSwitchW(0x30, writeHandler(base64aSpeakerWrite), "SPEAKER");

    // The visible ROM page is annunciator 0 plus twice annunciator 1.
    io.addSoftSwitchRW(0x58, softSwitchR{base64aRomPageSwitch, nullptr, romAnn0Off}, "ANN0OFF-ROM");
    io.addSoftSwitchRW(0x59, softSwitchR{base64aRomPageSwitch, nullptr, romAnn0On}, "ANN0ON-ROM");
    io.addSoftSwitchRW(0x5A, softSwitchR{base64aRomPageSwitch, nullptr, romAnn1Off}, "ANN1OFF-ROM");
    io.addSoftSwitchRW(0x5B, softSwitchR{base64aRomPageSwitch, nullptr, romAnn1On}, "ANN1ON-ROM");
}
