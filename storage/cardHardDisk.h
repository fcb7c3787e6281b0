// A SmartPort hard disk card. Not a model of a real controller: its 256-byte slot ROM is
// generated for the slot and holds just enough 6502 code to boot from the disk and to pass
// every ProDOS block-driver call ($Cn40) and every SmartPort call ($Cn43) to the emulator
// through reads and writes of the card's soft switches. The emulator carries out the whole
// call inside that one access and answers with a ProDOS error code.
//
// A write-protected image (a read-only file, one locked by another program, a 2MG whose
// header locks it) answers WRITE with $2B and reports the protection in both STATUS calls.
// STATUS writes memory only where the caller gave a buffer. The block-driver STATUS
// ($Cn40, command 0) writes nothing: the ROM returns the block count in X (low) and Y
// (high), and A is 0, or $2B when the disk is write-protected. The SmartPort STATUS
// ($Cn43, command 0) writes into the status list its parameter list points to (p+2, p+3),
// by the status code at p+4: for unit 0, code 0, the 8 bytes of the SmartPort's own status
// (1 device, no interrupts, six bytes 0); for any other unit, code 0, the 4 bytes of the
// device status (general status byte, block count low, middle, high), and code 3, the 25
// bytes of its device information block; any other code gives $21 and writes nothing. The
// general status byte is $F0 (block device, write allowed, read allowed, on line), or $B4
// (block device, read allowed, on line, write-protected) when the disk is write-protected.
//
//   $C080+s16  HDCOMMAND      read: the block-driver call described in $42-$47
//   $C081+s16  HDBLOCKSLO     read: block count, low byte
//   $C082+s16  HDBLOCKHI      read: block count, high byte
//   $C083+s16  HDSMARTPORT    read: the SmartPort call whose JSR return address was written
//   $C084+s16  HDSMARTPORTLO  write: low byte of that address
//   $C085+s16  HDSMARTPORTHI  write: high byte
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "machine/cardBase.h"
#include "storage/blockDisk.h"

class Apple2;

// ProDOS result codes of the card.
enum : uint8_t {
    prodosNoError = 0x00,
    smartPortBadStatusCode = 0x21,
    prodosIOError = 0x27,
    prodosWriteProtected = 0x2B,
};

// The largest ProDOS volume; a 65536-block image is reported as this.
constexpr uint32_t prodosMaxBlocks = 65535;

// The 256 bytes of the slot ROM.
std::vector<uint8_t> buildHardDiskRom(int slot);

class cardHardDisk : public cardBase {
  public:
    std::shared_ptr<blockDisk> disk;
    // The image of `disk` as the user named it; empty when the card holds none.
    std::string imagePath;
    // The return address pushed by the last SmartPort call's JSR: the command byte follows
    // at +1 and the parameter list address at +2.
    uint16_t mliParams = 0;
    bool trace = false;

    void assign(const cardSlot& slot) override;
    void setTrace(bool t) { trace = t; }
    void addDisk(std::shared_ptr<blockDisk> d, std::string path = {}) {
        disk = std::move(d);
        imagePath = disk ? std::move(path) : std::string();
    }

    uint8_t readBlock(uint32_t block, uint16_t dest);
    uint8_t writeBlock(uint32_t block, uint16_t source);
    // The block-driver STATUS: writes no memory.
    uint8_t status(uint8_t unit);
    // The SmartPort STATUS with status code `code`: the reply goes to `list`.
    uint8_t smartPortStatus(uint8_t unit, uint16_t list, uint8_t code);

    // The calls behind HDCOMMAND and HDSMARTPORT.
    uint8_t prodosCommand();
    uint8_t smartPortCommand();
    // The block count as the ROM hands it to ProDOS in X and Y.
    uint16_t reportedBlocks() const;

    // The image is named by path and opened again from its file.
    void saveState(stateWriter& w) const override;
    stateCommit loadState(stateReader& r) override;
    // The one drive.
    std::vector<cardMedium> media() const override;

  private:
    uint8_t transfer(uint8_t command, uint32_t block, uint16_t address);
};

// The hard disk card in `slot`, or nullptr when the slot holds another card or none.
cardHardDisk* findHardDisk(Apple2& a, int slot);
// Opens the block image `path` and puts it into the card in place of its disk, which is
// closed. A file that cannot be used throws startupError with the start-up's message and
// leaves the card as it was. Runs on the emulation thread (or before it starts).
void insertBlockImage(cardHardDisk& card, const std::string& path);
// Closes the card's image; the card then answers every call with an I/O error.
void ejectBlockImage(cardHardDisk& card);
