#include "machine/cardSlot.h"

#include "machine/apple2.h"

void cardSlot::addSoftSwitchR(int offset, softSwitchR ss, const std::string& name) {
    machine->io->addSoftSwitchR(uint8_t(0x80 + 0x10 * slot + (offset & 0x0F)), ss, name);
}

void cardSlot::addSoftSwitchW(int offset, softSwitchW ss, const std::string& name) {
    machine->io->addSoftSwitchW(uint8_t(0x80 + 0x10 * slot + (offset & 0x0F)), ss, name);
}

void cardSlot::setPageRom(std::shared_ptr<memoryHandler> rom) {
    machine->mmu->setCardROM(slot, std::move(rom));
}

void cardSlot::setExpansionRom(std::shared_ptr<memoryHandler> rom) {
    machine->mmu->setCardROMExtra(slot, std::move(rom));
}

void cardSlot::setIrq(bool held) {
    machine->setIrq(uint32_t(1) << slot, held);
}

void cardSlot::setNmi(bool held) {
    machine->setNmi(uint32_t(1) << slot, held);
}

uint64_t cardSlot::cycles() const {
    return machine->cpu->GetCycles();
}

Memory& cardSlot::memory() const {
    return *machine->mmu;
}

void cardSlot::requestFastMode() {
    machine->requestFastMode();
}

void cardSlot::releaseFastMode() {
    machine->releaseFastMode();
}
