// Block images: a hard-disk or 3.5-inch image of 512-byte blocks, as ProDOS sees a block
// device. Two layouts: a 2MG file (a header, then the blocks in ProDOS order) and a raw
// image that is nothing but blocks (.po, .hdv).
//
// The file stays open and every block operation goes straight to it: there is no cache,
// so a written block is in the file as soon as write returns. An image open for writing
// holds an exclusive advisory lock (flock) from open to close, shared by all the openings
// of the same file in this process: a second program that finds it locked opens it for
// reading only, says so in one line on stderr, and its machine sees the disk
// write-protected.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

constexpr uint32_t blockSize = 512;
// The largest raw image: 65536 blocks.
constexpr uint64_t maxRawImageBytes = 33554432;
constexpr uint32_t file2mgPreamble = 0x474D4932;  // "2IMG"
constexpr size_t file2mgHeaderBytes = 48;
// The whole header, reserved bytes included: the blocks cannot start before its end.
constexpr uint32_t file2mgHeaderSize = 64;
// Flags bit 31: the disk is locked, the emulated machine sees it write-protected.
constexpr uint32_t file2mgLocked = 0x80000000;

// The first 48 bytes of a 2MG file, little-endian. The reserved bytes up to offset 63 are
// not read: the data is found by OffsetData alone.
struct file2mgHeader {
    uint32_t Preamble = 0;
    uint32_t Creator = 0;
    uint16_t HeaderSize = 0;
    uint16_t Version = 0;
    uint32_t Format = 0;
    uint32_t Flags = 0;
    uint32_t Blocks = 0;
    uint32_t OffsetData = 0;
    uint32_t LengthData = 0;
    uint32_t OffsetComment = 0;
    uint32_t LengthComment = 0;
    uint32_t OffsetCreator = 0;
    uint32_t LengthCreator = 0;
};

// The text of a failure, or none.
using blockError = std::optional<std::string>;
using blockData = std::array<uint8_t, blockSize>;

class blockDisk {
  public:
    blockDisk() = default;
    ~blockDisk();
    blockDisk(const blockDisk&) = delete;
    blockDisk& operator=(const blockDisk&) = delete;

    std::string name;
    int file = -1;
    // The file is open for reading only: writing was denied, or another program holds
    // the lock.
    bool readOnly = false;
    bool lockedByAnother = false;
    // The 2MG header locks the disk.
    bool writeProtected = false;
    uint32_t dataOffset = 0;  // file offset of block 0
    uint32_t blocks = 0;

    // Block b is the 512 bytes at dataOffset + 512 x b.
    blockError read(uint32_t block, blockData& out) const;
    blockError write(uint32_t block, const blockData& data);

    // The file's current size, or the error of the query.
    blockError size(uint64_t& bytes) const;
    // Whether the emulated machine may write blocks.
    bool writable() const { return !readOnly && !writeProtected; }

  private:
    friend std::shared_ptr<blockDisk> openBlockDisk(const std::string& filename);
    // This opening counts among the holders of the process's lock on the file.
    bool sharesLock = false;
    uint64_t lockDevice = 0, lockInode = 0;
};

// Opens the image for reading and writing, or for reading only when writing is denied or
// another program holds its lock; throws startupError with the message when it cannot be
// used. A file that starts with "2IMG" is a 2MG image, any other a raw one.
std::shared_ptr<blockDisk> openBlockDisk(const std::string& filename);
// Reads the file as a 2MG image: on success sets blocks, dataOffset and writeProtected.
// A message names the file and what is wrong with it.
blockError parse2mg(blockDisk& disk);
// Reads and checks the 48 header bytes at the start of the open file.
blockError readHeader(const blockDisk& disk, file2mgHeader& header);
