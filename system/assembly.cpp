#include "system/assembly.h"

#include <cstdio>
#include <memory>

#include "cards/cardFastChip.h"
#include "cards/cardLanguage.h"
#include "cards/cardMemoryExpansion.h"
#include "cards/cardMockingboard.h"
#include "cards/cardMouse.h"
#include "cards/cardPrinter.h"
#include "cards/cardSaturn.h"
#include "cards/cardSerial.h"
#include "cards/cardThunderClockPlus.h"
#include "cards/noSlotClock.h"
#include "common/errors.h"
#include "floppy/cardDisk2.h"
#include "floppy/floppyStartup.h"
#include "machine/apple2.h"
#include "resources/resources.h"
#include "storage/blockDisk.h"
#include "storage/cardHardDisk.h"
#include "video/cardRGB.h"
#include "video/cardVidHD.h"

void AddLanguageCard(Apple2& a, int slot) {
    auto c = std::make_shared<cardLanguage>();
    a.insertCard(c, slot);
}

void AddSaturnCard(Apple2& a, int slot) {
    auto c = std::make_shared<cardSaturn>();
    a.insertCard(c, slot);
}

void AddRAMWorks(Apple2& a, int banks) {
    a.mmu->setupRAMWorksCard(banks);
}

void AddMemoryExpansionCard(Apple2& a, int slot, const std::string& romFile) {
    auto rom = loadResource(romFile);
    auto c = std::make_shared<cardMemoryExpansion>();
    c->loadRom(std::move(rom));
    a.insertCard(c, slot);
}

void AddThunderClockPlusCard(Apple2& a, int slot, const std::string& romFile) {
    auto rom = loadResource(romFile);
    auto c = std::make_shared<cardThunderClockPlus>();
    c->loadRom(std::move(rom));
    a.insertCard(c, slot);
}

void AddFastChip(Apple2& a, int slot) {
    auto c = std::make_shared<cardFastChip>();
    c->loadRom(buildFastChipRom());
    a.insertCard(c, slot);
}

void AddNoSlotClock(Apple2& a) {
    a.mmu->setPhysicalROM(0, newNoSlotClockDS1216(a.mmu->physicalROM[0]));
}

void AddNoSlotClockInCard(Apple2& a, int slot) {
    std::shared_ptr<memoryHandler> rom = a.mmu->cardsROM.at(size_t(slot));
    if (!rom) throw startupError("No ROM available on the slot to add a no slot clock");
    a.mmu->setCardROM(slot, newNoSlotClockDS1216(rom));
}

void AddDisk2(Apple2& a, int slot, const std::string& diskRomFile, const std::string& diskImage,
              const std::string& diskBImage) {
    auto rom = loadResource(diskRomFile);
    auto c = std::make_shared<cardDisk2>();
    c->loadRom(std::move(rom));
    a.insertCard(c, slot);
    if (!diskImage.empty()) c->drive[0].insertDiskette(loadDiskette(diskImage), diskImage);
    if (!diskBImage.empty()) c->drive[1].insertDiskette(loadDiskette(diskBImage), diskBImage);
}

void AddSmartPortDisk(Apple2& a, int slot, const std::string& hdImage, bool trace) {
    auto c = std::make_shared<cardHardDisk>();
    c->setTrace(trace);
    c->loadRom(buildHardDiskRom(slot));
    a.insertCard(c, slot);
    c->addDisk(openBlockDisk(hdImage), hdImage);
}

void AddRGBCard(Apple2& a) {
    auto c = std::make_shared<cardRGB>();
    c->assign(cardSlot(&a, cardSlot::noSlot));
    // Not in a slot: kept alive with the machine's other cards for its switches.
    a.replacedCards.push_back(c);
}

void AddVidHD(Apple2& a, int slot) {
    auto c = std::make_shared<cardVidHD>();
    c->loadRom(buildVidHDRom());
    a.insertCard(c, slot);
}

void AddMockingboard(Apple2& a, int slot) {
    a.insertCard(std::make_shared<cardMockingboard>(), slot);
}

void AddMouseCard(Apple2& a, int slot) {
    // Its IRQ output is the source 1 << slot of the processor's line.
    auto mouse = std::make_shared<cardMouse>();
    mouse->loadRom(loadResource("<internal>/MouseInterfaceCard.rom"));
    a.insertCard(mouse, slot);
}

void AddSerialCard(Apple2& a, int slot, int port, const std::string& file) {
    if (port >= 0 && !file.empty()) {
        throw startupError("The serial card takes -serialPort or -serialFile, not both");
    }
    auto c = std::make_shared<cardSerial>();
    if (port >= 0) c->line.listenOn(port);
    if (!file.empty()) c->line.writeTo(file);
    c->loadRom(loadResource("<internal>/SerialCard.rom"));
    a.insertCard(c, slot);
    if (c->line.listening()) {
        std::printf("The serial card in slot %d listens on 127.0.0.1:%d\n", slot, c->line.port());
    }
}

void AddPrinterCard(Apple2& a, int slot, const std::string& file) {
    auto c = std::make_shared<cardPrinter>();
    c->open(file);
    c->loadRom(loadResource("<internal>/PrinterCard.rom"));
    a.insertCard(c, slot);
}
