#include "vantorconsole/consoleMachine.h"

#include "common/errors.h"
#include "machine/apple2.h"
#include "machine/characterGenerator.h"
#include "machine/softSwitches2.h"
#include "machine/softSwitches2e.h"
#include "resources/resources.h"
#include "system/configFile.h"
#include "system/mainApple.h"
#include "system/options.h"
#include "vantorconsole/consoleCards.h"
#include "vantorconsole/consoleDisk2.h"

namespace {

constexpr size_t romSizeApple2e = 0x4000;
constexpr size_t charRomSize = 2048;

// Status bytes of the buttons ($61-$63) and paddles ($64-$67): nothing sets them, so every
// button and paddle reads $00.
constexpr uint8_t consoleButtonStatus = 0x61;
constexpr uint8_t consolePaddleStatus = 0x64;

// 80STORE keeps its state in the status byte of its read address.
constexpr uint8_t console80StoreStatus = 0x18;

uint8_t readZero(ioC0Page&, void*, int) {
    return 0;
}
constexpr softSwitchR zeroSoftSwitch{readZero};

// A slot ROM page from an image of any size; a short image reads $F4 past its end, like
// an empty slot.
class consoleSlotRom : public memoryHandler {
  public:
    consoleSlotRom(uint16_t base, std::vector<uint8_t> data) : base(base), data(std::move(data)) {}
    uint8_t peek(uint16_t address) override {
        // An address below the base wraps to a large index and so reads $F4 too. With base $C600,
        // $C6FF gives index 255 and $C5FF gives 65535.
        size_t i = uint16_t(address - base);
        return i < data.size() ? data[i] : 0xF4;
    }
    void poke(uint16_t, uint8_t) override {}
    const uint8_t* directReadPage(uint8_t page) override {
        // A direct pointer must cover a whole page, so an image under 256 bytes goes through peek,
        // which supplies the $F4 tail. The pointer refers to this object's own buffer, so data
        // must not be resized after construction.
        if (page != base >> 8 || data.size() < 256) return nullptr;
        return data.data();
    }

  private:
    uint16_t base;
    std::vector<uint8_t> data;
};

// Accepts exactly 2048 bytes and applies the same column map whichever model the main ROM selects.
std::unique_ptr<CharacterGenerator> loadConsoleCharRom(const std::string& name) {
    std::vector<uint8_t> data = loadHostFile(name);
    if (data.size() != charRomSize) throw startupError("Character ROM size not supported");
    auto cg = std::make_unique<CharacterGenerator>();
    cg->data = std::move(data);
    cg->columnMap = charGenColumnsMap2Plus;
    return cg;
}

}  // namespace

consoleOptions parseConsoleOptions(const std::vector<std::string>& args) {
    consoleOptions d;
    optionSet set("vantorconsole", "disk image");
    std::string& rom = set.addString("rom", d.rom, "main rom file");
    std::string& diskRom =
        set.addString("diskRom", d.diskRom, "rom file for the disk drive controller");
    int& disk2Slot = addSlotCardOption(set, slotCardFor("disk2Slot"));
    std::string& disk = set.addString("disk", d.disk, "file to load on the first disk drive");
    double& mhz = set.addFloat("mhz", d.mhz, "cpu speed in Mhz, use 0 for full speed");
    std::string& charRom =
        set.addString("charRom", d.charRom, "rom file for the character generator");
    int& languageCardSlot = addSlotCardOption(set, slotCardFor("languageCardSlot"));
    int& saturnCardSlot = addSlotCardOption(set, slotCardFor("saturnCardSlot"));
    bool& mono = set.addBool("mono", d.mono,
                             "emulate a green phosphor monitor instead of a NTSC color TV (the "
                             "terminal shows the text screen, which has no colour)");
    bool& fastDisk =
        set.addBool("fastDisk", d.fastDisk, "set fast mode when the disks are spinning");
    bool& panicss =
        set.addBool("panicss", d.panicss, "panic if a not implemented soft switch is used");
    set.addAlias("panicSS", "panicss");  // the window program's spelling
    bool& dumpChars = set.addBool("dumpChars", d.dumpChars, "shows the character map");
    // Only a file named: the user's own is written for the window program's options, and the
    // console's ROMs are the host files of its options (it reads no ROM folder either).
    std::string& config = set.addString(
        "config", "", "configuration file: one name = value a line, # comments; none by default");
    // An image given as an argument goes to the first drive, as in the window program.
    std::vector<std::string> positional = set.parse(args);
    if (!config.empty()) readConfigFile(set, config, true);
    if (positional.size() > 1) {
        throw startupError("Only one image can be given as an argument: " + positional[1] +
                           " comes after " + positional[0]);
    }
    if (!positional.empty() && !positional[0].empty()) disk = positional[0];

    consoleOptions o;
    o.rom = rom;
    o.diskRom = diskRom;
    o.disk2Slot = disk2Slot;
    o.disk = disk;
    o.mhz = mhz;
    o.charRom = charRom;
    o.languageCardSlot = languageCardSlot;
    o.saturnCardSlot = saturnCardSlot;
    o.mono = mono;
    o.fastDisk = fastDisk;
    o.panicss = panicss;
    o.dumpChars = dumpChars;
    return o;
}

// Takes the image by value and hands it to the slot's handler, which owns it from then on. Slot 6
// gives 0xC000 + 0x600, so its page starts at $C600.
void setConsoleCardRom(Apple2& a, int slot, std::vector<uint8_t> data) {
    if (slot < 1 || slot > 7) return;  // slot 0 has no $Cn00 page
    a.mmu->setCardROM(
        slot, std::make_shared<consoleSlotRom>(uint16_t(0xC000 + 0x100 * slot), std::move(data)));
}

void addConsoleDisk2(Apple2& a, int slot, const std::string& romFile, const std::string& diskFile) {
    std::vector<uint8_t> rom = loadHostFile(romFile);
    auto c = std::make_shared<cardConsoleDisk2>();
    setConsoleCardRom(a, slot, std::move(rom));
    a.insertCard(c, slot);
    if (!diskFile.empty())
        c->drive[0].insertDiskette(newConsoleDiskette(loadHostFile(diskFile), diskFile), diskFile);
}

void addConsoleApple2SoftSwitches(ioC0Page& io) {
    io.addSoftSwitchRW(0x00, keySoftSwitch, "");
    io.addSoftSwitchRW(0x10, strobeKeyboardSoftSwitch, "");
    // Tape, utility strobe, cassette input and the paddle timer strobe read 0.
    io.addSoftSwitchR(0x20, zeroSoftSwitch, "");
    io.addSoftSwitchR(0x30, speakerSoftSwitch, "");
    io.addSoftSwitchR(0x40, zeroSoftSwitch, "");
    // Both addresses of a pair work on the flag numbered by the even one: $54 and $55 share flag
    // $54, and only the second argument tells them apart.
    for (uint8_t flag = 0x50; flag < 0x60; flag += 2) {
        io.addSoftSwitchRW(flag, getSoftSwitch(flag, false), "");
        io.addSoftSwitchRW(uint8_t(flag + 1), getSoftSwitch(flag, true), "");
    }
    // The second round repeats the first eight addresses higher on the same status bytes, so $61
    // and $69 both report $61, and $67 and $6F both report $67.
    for (uint8_t base : {uint8_t(0x60), uint8_t(0x68)}) {
        io.addSoftSwitchR(base, zeroSoftSwitch, "");
        for (int i = 0; i < 3; i++)
            io.addSoftSwitchR(uint8_t(base + 1 + i),
                              getStatusSoftSwitch(uint8_t(consoleButtonStatus + i)), "");
        for (int i = 0; i < 4; i++)
            io.addSoftSwitchR(uint8_t(base + 4 + i),
                              getStatusSoftSwitch(uint8_t(consolePaddleStatus + i)), "");
    }
    io.addSoftSwitchR(0x70, zeroSoftSwitch, "");
    io.softSwitchesData[ioFlagRGBMode1] = ssOn;
    io.softSwitchesData[ioFlagRGBMode2] = ssOn;
}

// Call this after addConsoleApple2SoftSwitches. In the other order the keyboard registration would
// take back the write side of $C000 from 80STORE.
void addConsoleApple2eSoftSwitches(ioC0Page& io) {
    memoryManager& mmu = *io.apple2->mmu;
    addSoftSwitchesMmu(io, 0x06, 0x07, 0x15, &memoryManager::intCxROMActive, "INTCXROM");
    addSoftSwitchesMmu(io, 0x0A, 0x0B, 0x17, &memoryManager::slotC3ROMActive, "SLOTC3ROM");
    mmu.slotC3ROMActive = false;
    // Replaces the keyboard's write handler at $C000 (and says so). Without auxiliary
    // memory 80STORE maps nothing: it is only a status bit.
    addSoftSwitchesIou(io, 0x00, 0x01, 0x18, console80StoreStatus, "80STORE");
    addSoftSwitchesIou(io, 0x0C, 0x0D, 0x1F, ioFlag80Col, "80COL");
    // ALTCHARSET has no status read here.
    softSwitchW altOff, altOn;
    altOff.asRead = getSoftSwitch(ioFlagAltChar, false);
    altOn.asRead = getSoftSwitch(ioFlagAltChar, true);
    io.addSoftSwitchW(0x0E, altOff, "");
    io.addSoftSwitchW(0x0F, altOn, "");
    io.addSoftSwitchR(0x1C, getStatusSoftSwitch(ioFlagSecondPage), "");
    io.softSwitchesData[ioFlagAltChar] = ssOn;
}

std::unique_ptr<Apple2> buildConsoleApple(const consoleOptions& o) {
    if (o.dumpChars) {
        loadConsoleCharRom(o.charRom)->Dump();
        return nullptr;
    }

    auto a = std::make_unique<Apple2>();
    std::vector<uint8_t> rom = loadHostFile(o.rom);
    checkMainRom(rom, o.rom, mainRomUse::console);
    bool isIIe = rom.size() == romSizeApple2e;

    // The console's I/O page variant must be chosen before the first registration.
    a->io->consoleMode = true;
    a->Name = isIIe ? "Apple IIe" : "Apple ][+";
    a->isApple2e = isIIe;
    a->cpu = std::make_unique<State>(NewNMOS6502Console(a->mmu.get()));
    addConsoleApple2SoftSwitches(*a->io);
    if (isIIe) addConsoleApple2eSoftSwitches(*a->io);
    // 12 KB answer $D000-$FFFF; a 16 KB image also gives the internal $C100-$CFFF ROM.
    uint16_t base = uint16_t(0x10000 - rom.size());
    a->mmu->setPhysicalROM(0, newMemoryRangeROM(base, toBytes(std::move(rom)), "Main ROM"));

    a->setup(!o.mono, o.mhz, o.fastDisk, false);
    a->io->setPanicNotImplemented(o.panicss);

    if (!o.charRom.empty()) a->cg = loadConsoleCharRom(o.charRom);

    // The console's own cards, in the slots that the card table's options give them.
    const std::pair<const slotCard*, int> cards[] = {
        {&slotCardFor("languageCardSlot"), o.languageCardSlot},
        {&slotCardFor("saturnCardSlot"), o.saturnCardSlot},
        {&slotCardFor("disk2Slot"), o.disk2Slot},
    };
    for (const auto& [card, slot] : cards) checkSlotOption(slot, card->option);
    slotClaims slots;
    for (const auto& [card, slot] : cards) slots.claim(*card, slot, slot);
    if (o.languageCardSlot >= 0) {
        auto card = std::make_shared<consoleLanguageCard>();
        a->insertCard(card, o.languageCardSlot);
    }
    if (o.saturnCardSlot >= 0) {
        auto card = std::make_shared<consoleSaturnCard>();
        a->insertCard(card, o.saturnCardSlot);
    }
    if (o.disk2Slot >= 0) addConsoleDisk2(*a, o.disk2Slot, o.diskRom, o.disk);

    a->mmu->remap();
    return a;
}

// The time reference is taken after the reset, so the time spent loading files does not count as
// time the processor has to catch up.
void consoleRunLoop::start() {
    a.cpu->Reset();
    regulator.setReference(a.monotonicNs());
}

void consoleRunLoop::step() {
    a.cpu->ExecuteInstruction();
    regulate();
}

// At full speed, or while a fast request is active, the batch is limited only by n. Otherwise it
// also ends at the cycle where the regulator wants its next check, so that a batch of slow
// instructions does not delay the regulation. The choice is made once per call: a fast request
// raised by the tenth instruction changes the mode from the next call on, which is a reason to
// keep n moderate.
void consoleRunLoop::run(int n) {
    State& cpu = *a.cpu;
    if (a.cycleDurationNs == 0 || a.fastRequestsCounter > 0) {
        cpu.ExecuteInstructions(n);
    } else {
        const uint64_t due = regulator.nextCheck();
        cpu.ExecuteInstructionsUntil(n, stopAtCycle{due});
    }
    regulate();
}

void consoleRunLoop::regulate() {
    a.regulateSpeed(regulator);
}

void runConsoleApple(Apple2& a, const std::atomic<bool>* stop) {
    consoleRunLoop loop(a);
    loop.start();
    // The same as stepping, with the processor's registers kept between instructions.
    while (!stop || !stop->load(std::memory_order_relaxed)) loop.run(1000);
}
