/*
 * Turns a card's requests into calls on the machine that holds it: its I/O page, memory manager,
 * processor, event list and task queue. A slot keeps just pointers and a number, so copies of it
 * act on the same machine. Calls that install switches or ROMs check the slot number first, while
 * the speed and video services take addresses on the I/O page directly and need no slot.
 */
#include "machine/cardSlot.h"

#include "common/errors.h"
#include "machine/apple2.h"
#include "machine/softSwitches2.h"

namespace {

void ignoreWrite(ioC0Page&, uint8_t, void*, int) {}

// A card's own misuse of its slot.
void checkInSlot(int slot) {
    if (slot < 0 || slot > 7)
        stopProgram(strprintf("Assert failed. Card slot %d out of range", slot));
}

}  // namespace

// Keeps the address of the machine's processor pointer, not its value, so a processor set later is
// still seen by cycles(). The memory manager's pointer is copied here, so it must exist already.
cardSlot::cardSlot(Apple2* m, int s)
    : machine(m), mmu(m ? m->mmu.get() : nullptr), cpu(m ? &m->cpu : nullptr), slot(s) {
    if (s != noSlot) checkInSlot(s);
}

void cardSlot::addSoftSwitchR(int offset, softSwitchR ss, const std::string& name) {
    checkInSlot(slot);
    // Slot 6 with offset 12 gives 0x80 + 0x60 + 0x0C = 0xEC, that is $C0EC. With noSlot (-1) the
    // sum would start at 0x70, among the mainboard's switches, hence the check above.
    machine->io->addSoftSwitchR(uint8_t(0x80 + 0x10 * slot + (offset & 0x0F)), ss, name);
}

void cardSlot::addSoftSwitchW(int offset, softSwitchW ss, const std::string& name) {
    checkInSlot(slot);
    machine->io->addSoftSwitchW(uint8_t(0x80 + 0x10 * slot + (offset & 0x0F)), ss, name);
}

void cardSlot::setPageRom(std::shared_ptr<memoryHandler> rom) {
    checkInSlot(slot);
    machine->mmu->setCardROM(slot, std::move(rom));
}

void cardSlot::setExpansionRom(std::shared_ptr<memoryHandler> rom) {
    checkInSlot(slot);
    machine->mmu->setCardROMExtra(slot, std::move(rom));
}

void cardSlot::setIrq(bool held) {
    // One bit a slot (slot 6 holds 0x40), so a card letting go leaves the line held for the
    // others.
    machine->setIrq(uint32_t(1) << slot, held);
}

void cardSlot::setNmi(bool held) {
    machine->setNmi(uint32_t(1) << slot, held);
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

void cardSlot::addTimedEvent(timedEventSource* source) {
    machine->events.add(source);
}

void cardSlot::removeTimedEvent(timedEventSource* source) {
    machine->events.remove(source);
}

void cardSlot::timingChanged() {
    machine->cpu->endBatch();
}

// Only the pointer ctx is queued, so what it points to must outlive the wait until the task runs.
bool cardSlot::runBetweenBatches(void (*work)(void* ctx), void* ctx) {
    // Two pointers: the task is held without an allocation.
    return machine->PostTask([work, ctx](Apple2&) { work(ctx); });
}

void speedControl::addRegister(uint8_t address, softSwitchW ss, const std::string& name) const {
    if (address < 0x6A || address > 0x6F)
        stopProgram(strprintf("Assert failed. $C0%02X is no speed register", unsigned(address)));
    machine->io->addSoftSwitchW(address, ss, name);
}

void videoControl::addSwitchR(uint8_t address, softSwitchR ss, const std::string& name) const {
    machine->io->addSoftSwitchR(address, ss, name);
}

void videoControl::addSwitchW(uint8_t address, softSwitchW ss, const std::string& name) const {
    machine->io->addSoftSwitchW(address, ss, name);
}

void videoControl::addSwitchRW(uint8_t address, softSwitchR ss, const std::string& name) const {
    machine->io->addSoftSwitchRW(address, ss, name);
}

void videoControl::addStatusRegister(uint8_t address, uint8_t ioFlag,
                                     const std::string& name) const {
    // Both handlers get the same ioFlag, which is what makes a read return the last byte written.
    machine->io->addSoftSwitchR(address, getStatusSoftSwitch(ioFlag), name);
    machine->io->addSoftSwitchW(address, setStatusSoftSwitch(ioFlag), name);
}

void videoControl::addIgnoredRegister(uint8_t address, const std::string& name) const {
    machine->io->addSoftSwitchR(address, notImplementedSoftSwitchR, name);
    machine->io->addSoftSwitchW(address, softSwitchW{&ignoreWrite, nullptr, 0, {}}, name);
}

relaxedByte* videoControl::status() const {
    return machine->io->softSwitchesData.data();
}
