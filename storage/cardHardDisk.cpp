#include "storage/cardHardDisk.h"

#include <cstdio>

#include "common/errors.h"

namespace {

// Zero-page parameters of a ProDOS block-driver call.
enum : uint16_t {
    zpCommand = 0x42,
    zpUnit = 0x43,
    zpBuffer = 0x44,
    zpBlock = 0x46,
};

enum : uint8_t {
    commandStatus = 0,
    commandRead = 1,
    commandWrite = 2,
};

enum : uint8_t {
    ssCommand = 0,
    ssBlocksLo = 1,
    ssBlocksHi = 2,
    ssSmartPort = 3,
    ssSmartPortLo = 4,
    ssSmartPortHi = 5,
};

cardHardDisk& self(void* ctx) {
    return *static_cast<cardHardDisk*>(ctx);
}

uint8_t commandSwitch(ioC0Page&, void* ctx, int) {
    return self(ctx).prodosCommand();
}

uint8_t blocksLoSwitch(ioC0Page&, void* ctx, int) {
    return uint8_t(self(ctx).reportedBlocks());
}

uint8_t blocksHiSwitch(ioC0Page&, void* ctx, int) {
    return uint8_t(self(ctx).reportedBlocks() >> 8);
}

uint8_t smartPortSwitch(ioC0Page&, void* ctx, int) {
    return self(ctx).smartPortCommand();
}

void smartPortLoSwitch(ioC0Page&, uint8_t value, void* ctx, int) {
    cardHardDisk& c = self(ctx);
    c.mliParams = uint16_t((c.mliParams & 0xFF00) | value);
    if (c.trace) std::printf("[CardHardDisk] Smart port LO: 0x%x.\n", c.mliParams);
}

void smartPortHiSwitch(ioC0Page&, uint8_t value, void* ctx, int) {
    cardHardDisk& c = self(ctx);
    c.mliParams = uint16_t((value << 8) | (c.mliParams & 0x00FF));
    if (c.trace) std::printf("[CardHardDisk] Smart port HI: 0x%x.\n", c.mliParams);
}

uint16_t peekWord(Memory& m, uint16_t address) {
    return uint16_t(m.read(address) | (m.read(uint16_t(address + 1)) << 8));
}

}  // namespace

std::vector<uint8_t> buildHardDiskRom(int slot) {
    const uint8_t s16 = uint8_t(slot * 16);
    const uint8_t cn = uint8_t(0xC0 + slot);
    std::vector<uint8_t> rom(256, 0);
    auto put = [&](size_t at, std::initializer_list<uint8_t> bytes) {
        for (uint8_t b : bytes) rom[at++] = b;
    };
    // The ProDOS block-device signature in the operands of four LDA #: $20, $00, $03 and
    // $00 for a SmartPort. Slot 7 shows $3C instead, as a Disk II does, so that the
    // autostart ROM of the ][+ boots it.
    put(0x00, {0xA9, 0x20, 0xA9, 0x00, 0xA9, 0x03, 0xA9, uint8_t(slot == 7 ? 0x3C : 0x00)});
    // Boot: READ block 0 of unit 0 into $0800, then run it with X = slot x 16.
    put(0x08, {0xA9, 0x01, 0x85, 0x42});
    put(0x0C, {0xA9, 0x00, 0x85, 0x43, 0x85, 0x44, 0x85, 0x46, 0x85, 0x47});
    put(0x16, {0xA9, 0x08, 0x85, 0x45});
    put(0x1A, {0xAD, uint8_t(0x80 + s16), 0xC0});
    put(0x1D, {0xA2, s16});
    put(0x1F, {0x4C, 0x01, 0x08});
    // $Cn40: the block-driver entry; $Cn43, three bytes on, the SmartPort entry.
    put(0x40, {0x4C, 0x80, cn});
    // The SmartPort entry: the JSR's return address goes to the card, and back on the
    // stack 3 bytes on, past the command byte and the parameter list address.
    size_t pc = 0x43;
    auto op = [&](std::initializer_list<uint8_t> bytes) {
        put(pc, bytes);
        pc += bytes.size();
    };
    op({0xD8});                                       // CLD: binary arithmetic on the address
    op({0x68});                                       // PLA: return address, low byte
    op({0x8D, uint8_t(0x84 + s16), 0xC0});            // STA HDSMARTPORTLO
    op({0x18});                                       // CLC
    op({0x69, 0x03});                                 // ADC #3
    op({0xA8});                                       // TAY
    op({0x68});                                       // PLA: high byte
    op({0x8D, uint8_t(0x85 + s16), 0xC0});            // STA HDSMARTPORTHI
    op({0x69, 0x00});                                 // ADC #0: the carry of the low byte
    op({0x48});                                       // PHA
    op({0x98});                                       // TYA
    op({0x48});                                       // PHA
    op({0xAD, uint8_t(0x83 + s16), 0xC0});            // LDA HDSMARTPORT: the call, A = result
    op({0x18, 0xF0, 0x01, 0x38, 0x60});               // CLC BEQ +1 SEC RTS
    put(0x80, {0xAD, uint8_t(0x80 + s16), 0xC0});     // LDA HDCOMMAND
    put(0x83, {0x48});                                // PHA
    put(0x84, {0xAE, uint8_t(0x81 + s16), 0xC0});     // LDX HDBLOCKSLO
    put(0x87, {0xAC, uint8_t(0x82 + s16), 0xC0});     // LDY HDBLOCKHI
    put(0x8A, {0x18, 0x68, 0xF0, 0x01, 0x38, 0x60});  // CLC PLA BEQ +1 SEC RTS
    // $CnFC-$CnFD total blocks 0: ProDOS asks STATUS. $CnFE: status and read.
    put(0xFC, {0x00, 0x00, 0x03, 0x40});
    return rom;
}

void cardHardDisk::assign(const cardSlot& s) {
    addCardSoftSwitchR(ssCommand, softSwitchR{&commandSwitch, this, 0}, "HDCOMMAND");
    addCardSoftSwitchR(ssBlocksLo, softSwitchR{&blocksLoSwitch, this, 0}, "HDBLOCKSLO");
    addCardSoftSwitchR(ssBlocksHi, softSwitchR{&blocksHiSwitch, this, 0}, "HDBLOCKHI");
    addCardSoftSwitchR(ssSmartPort, softSwitchR{&smartPortSwitch, this, 0}, "HDSMARTPORT");
    addCardSoftSwitchW(ssSmartPortLo, softSwitchW{&smartPortLoSwitch, this, 0, {}},
                       "HDSMARTPORTLO");
    addCardSoftSwitchW(ssSmartPortHi, softSwitchW{&smartPortHiSwitch, this, 0, {}},
                       "HDSMARTPORTHI");
    cardBase::assign(s);
}

std::vector<cardMedium> cardHardDisk::media() const {
    return {{false, disk != nullptr, disk ? imagePath : std::string(),
             "the hard disk image in slot " + std::to_string(slot), disk ? disk->file : -1}};
}

uint16_t cardHardDisk::reportedBlocks() const {
    if (!disk) return 0;
    // ProDOS reads the count in 16 bits: a 65536-block image would be a disk of 0 blocks.
    return uint16_t(disk->blocks > prodosMaxBlocks ? prodosMaxBlocks : disk->blocks);
}

uint8_t cardHardDisk::transfer(uint8_t command, uint32_t block, uint16_t address) {
    switch (command) {
        case commandRead:
            return readBlock(block, address);
        case commandWrite:
            return writeBlock(block, address);
        default:
            return prodosIOError;
    }
}

uint8_t cardHardDisk::prodosCommand() {
    Memory& m = port.memory();
    const uint8_t command = m.read(zpCommand);
    const uint8_t unit = m.read(zpUnit);
    const uint16_t buffer = peekWord(m, zpBuffer);
    const uint16_t block = peekWord(m, zpBlock);
    if (trace)
        std::printf("[CardHardDisk] Prodos command %u on slot %d, unit $%x, block %u to $%x.\n",
                    command, slot, unit, block, buffer);
    if (command == commandStatus) return status(unit);
    return transfer(command, block, buffer);
}

uint8_t cardHardDisk::smartPortCommand() {
    Memory& m = port.memory();
    const uint8_t command = m.read(uint16_t(mliParams + 1));
    const uint16_t p = peekWord(m, uint16_t(mliParams + 2));
    const uint8_t unit = m.read(uint16_t(p + 1));
    const uint16_t address = peekWord(m, uint16_t(p + 2));
    // READ and WRITE name the block in three bytes: a 2MG image may hold more than 65,536.
    const uint32_t block = peekWord(m, uint16_t(p + 4)) | uint32_t(m.read(uint16_t(p + 6))) << 16;
    if (trace)
        std::printf("[CardHardDisk] Smart port command %u on slot %d, unit $%x, block %u to $%x.\n",
                    command, slot, unit, block, address);
    // For STATUS the address is the status list and p+4 the status code.
    if (command == commandStatus) return smartPortStatus(unit, address, uint8_t(block));
    return transfer(command, block, address);
}

uint8_t cardHardDisk::readBlock(uint32_t block, uint16_t dest) {
    if (trace) std::printf("[CardHardDisk] Read block %u into $%x.\n", block, dest);
    blockData data;
    if (!disk || disk->read(block, data)) return prodosIOError;
    // As processor writes: bank switching applies, and the address wraps at $FFFF.
    Memory& m = port.memory();
    for (uint16_t i = 0; i < blockSize; i++) m.write(uint16_t(dest + i), data[i]);
    return prodosNoError;
}

uint8_t cardHardDisk::writeBlock(uint32_t block, uint16_t source) {
    if (trace) std::printf("[CardHardDisk] Write block %u from $%x.\n", block, source);
    if (!disk) return prodosIOError;
    if (!disk->writable()) return prodosWriteProtected;
    blockData data;
    Memory& m = port.memory();
    for (uint16_t i = 0; i < blockSize; i++) data[i] = m.read(uint16_t(source + i));
    return disk->write(block, data) ? prodosIOError : prodosNoError;
}

uint8_t cardHardDisk::status(uint8_t unit) {
    if (trace) std::printf("[CardHardDisk] Status for %u.\n", unit);
    if (!disk) return prodosIOError;
    return disk->writable() ? prodosNoError : prodosWriteProtected;
}

uint8_t cardHardDisk::smartPortStatus(uint8_t unit, uint16_t list, uint8_t code) {
    if (trace) std::printf("[CardHardDisk] Status for %u into $%x.\n", unit, list);
    if (!disk) return prodosIOError;
    uint8_t reply[25] = {};
    size_t length = 0;
    if (unit == 0) {
        if (code != 0) return smartPortBadStatusCode;
        reply[0] = 1;     // one device
        reply[1] = 0x40;  // no interrupts
        length = 8;
    } else {
        if (code != 0 && code != 3) return smartPortBadStatusCode;
        const uint32_t count = disk->blocks > 0xFFFFFF ? 0xFFFFFF : disk->blocks;
        reply[0] = disk->writable() ? 0xF0 : 0xB4;
        reply[1] = uint8_t(count);
        reply[2] = uint8_t(count >> 8);
        reply[3] = uint8_t(count >> 16);
        length = 4;
        if (code == 3) {
            // The device information block: the name, space-padded to 16 characters, then
            // type $02 (hard disk), subtype $00 and version $0100.
            static const char deviceName[] = "VANTOR HD";
            reply[4] = uint8_t(sizeof deviceName - 1);
            for (size_t i = 0; i < 16; i++)
                reply[5 + i] = i < sizeof deviceName - 1 ? uint8_t(deviceName[i]) : uint8_t(' ');
            reply[21] = 0x02;
            reply[22] = 0x00;
            reply[23] = 0x00;
            reply[24] = 0x01;
            length = 25;
        }
    }
    Memory& m = port.memory();
    for (size_t i = 0; i < length; i++) m.write(uint16_t(list + i), reply[i]);
    return prodosNoError;
}

void insertBlockImage(cardHardDisk& card, const std::string& path) {
    // Blocks are written through at once: the old image holds nothing to write back.
    std::shared_ptr<blockDisk> d = openBlockDisk(path);
    card.addDisk(std::move(d), path);
}

void ejectBlockImage(cardHardDisk& card) {
    card.addDisk(nullptr);
}

void cardHardDisk::saveState(stateWriter& w) const {
    w.u16(mliParams);
    w.str(disk ? imagePath : "");
}

stateCommit cardHardDisk::loadState(stateReader& r) {
    uint16_t params = r.u16();
    std::string name = r.str();
    r.end();
    std::shared_ptr<blockDisk> d;
    if (!name.empty()) {
        const stateImage& image = r.image(name);
        try {
            d = openBlockDisk(name);
        } catch (const startupError& e) {
            throw stateError(std::string("Cannot restore the state: ") + e.what());
        }
        if (image.readOnly) d->readOnly = true;
    }
    return [=, this] {
        mliParams = params;
        addDisk(d, name);
    };
}
