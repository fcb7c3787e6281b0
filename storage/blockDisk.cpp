/*
 * Opens disk images and moves whole blocks between them and memory. Opening tries the file as a
 * 2MG image first and, if that is refused, as raw blocks from its first byte; either way it
 * settles the block count and the data offset that later reads and writes rely on. Transfers carry
 * their own file offset, so they share no file position. They return a blockError, empty on
 * success, whereas a failed open throws startupError.
 */
#include "storage/blockDisk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/errors.h"
#include "common/littleEndian.h"

namespace {

// The errors after which opening for reading only may still work; EROFS comes from a file system
// mounted read-only.
bool accessDenied(int error) {
    return error == EACCES || error == EPERM || error == EROFS;
}

// The whole count at `offset`, or the failure; a short transfer is a failure too.
blockError readAt(const blockDisk& d, uint8_t* out, size_t count, uint64_t offset) {
    size_t done = 0;
    while (done < count) {
        // pread may deliver less than asked, so the loop goes on from what is done. A count of 0
        // is the end of the file and must end the loop, which would otherwise never finish.
        ssize_t got = ::pread(d.file, out + done, count - done, off_t(offset + done));
        if (got < 0) {
            if (errno == EINTR) continue;
            return "read " + d.name + ": " + systemMessage(errno);
        }
        if (got == 0) return "read " + d.name + ": unexpected end of file";
        done += size_t(got);
    }
    return std::nullopt;
}

// The counterpart of readAt. A failure after a partial write leaves the first part of the block
// changed.
blockError writeAt(const blockDisk& d, const uint8_t* data, size_t count, uint64_t offset) {
    size_t done = 0;
    while (done < count) {
        ssize_t put = ::pwrite(d.file, data + done, count - done, off_t(offset + done));
        if (put < 0) {
            if (errno == EINTR) continue;
            return "write " + d.name + ": " + systemMessage(errno);
        }
        if (put == 0) return "write " + d.name + ": nothing written";
        done += size_t(put);
    }
    return std::nullopt;
}

// Widened to 64 bits before multiplying. With a data offset of 64, block 2 starts two block sizes
// after byte 64.
uint64_t blockOffset(const blockDisk& d, uint32_t block) {
    return uint64_t(d.dataOffset) + uint64_t(blockSize) * block;
}

}  // namespace

// The descriptor is negative when the open failed. A throw in openBlockDisk also ends here, so the
// file does not stay open.
blockDisk::~blockDisk() {
    if (file >= 0) ::close(file);
}

blockError blockDisk::size(uint64_t& bytes) const {
    struct stat info;
    if (::fstat(file, &info) != 0) return "stat " + name + ": " + systemMessage(errno);
    if (S_ISREG(info.st_mode)) {
        bytes = uint64_t(info.st_size);
        return std::nullopt;
    }
    // A block device knows its size only through a seek to its end.
    off_t end = ::lseek(file, 0, SEEK_END);
    if (end < 0) return "seek " + name + ": " + systemMessage(errno);
    bytes = uint64_t(end);
    return std::nullopt;
}

blockError blockDisk::read(uint32_t block, blockData& out) const {
    // Blocks count from 0: with 280 blocks the last valid number is 279.
    if (block >= blocks) return "disk block number is too big";
    return readAt(*this, out.data(), blockSize, blockOffset(*this, block));
}

blockError blockDisk::write(uint32_t block, const blockData& data) {
    if (readOnly) return "can't write in a readonly disk";
    if (block >= blocks) return "disk block number is too big";
    // A write past the end of a file that shrank would grow it again with a hole before the
    // block: the emulated program gets an error instead.
    uint64_t bytes = 0;
    if (blockError e = size(bytes)) return e;
    const uint64_t offset = blockOffset(*this, block);
    // The end of the block is compared, so a file that ends exactly there is long enough.
    if (bytes < offset + blockSize)
        return "write " + name + ": the image is shorter than its blocks";
    return writeAt(*this, data.data(), blockSize, offset);
}

// Fields are taken from fixed offsets as little-endian values, whatever the host's byte order or
// the padding of the struct. h is filled even when a check then fails.
blockError readHeader(const blockDisk& disk, file2mgHeader& h) {
    uint8_t b[file2mgHeaderBytes];
    if (blockError e = readAt(disk, b, sizeof b, 0)) return e;
    h.Preamble = le32(b + 0);
    h.Creator = le32(b + 4);
    h.HeaderSize = le16(b + 8);
    h.Version = le16(b + 10);
    h.Format = le32(b + 12);
    h.Flags = le32(b + 16);
    h.Blocks = le32(b + 20);
    h.OffsetData = le32(b + 24);
    h.LengthData = le32(b + 28);
    h.OffsetComment = le32(b + 32);
    h.LengthComment = le32(b + 36);
    h.OffsetCreator = le32(b + 40);
    h.LengthCreator = le32(b + 44);
    if (h.Preamble != file2mgPreamble) return "The 2mg file must start with '2IMG'";
    if (h.Format != 1) return "Only prodos disks are supported";
    if (h.Version != 1) return "Version of 2MG image not supported";
    return std::nullopt;
}

// The disk is changed only after every check has passed, so after a refusal openBlockDisk can go
// on with the same object.
blockError parse2mg(blockDisk& disk) {
    uint64_t bytes = 0;
    if (blockError e = disk.size(bytes)) return e;
    if (bytes < file2mgHeaderBytes) return "Invalid 2MG file";
    file2mgHeader h;
    if (blockError e = readHeader(disk, h)) return e;
    // In 64 bits neither field can overflow the sum.
    if (bytes < uint64_t(h.OffsetData) + uint64_t(blockSize) * h.Blocks)
        return "The 2MG file is too small";
    disk.blocks = h.Blocks;
    disk.dataOffset = h.OffsetData;
    return std::nullopt;
}

std::shared_ptr<blockDisk> openBlockDisk(const std::string& filename) {
    auto d = std::make_shared<blockDisk>();
    d->name = filename;
    // Non-blocking, so that a FIFO given by mistake does not hang the start-up.
    const int flags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    d->file = ::open(filename.c_str(), O_RDWR | flags);
    // errno is tested right after the failed open. The flag set here makes every later write fail
    // with a message.
    if (d->file < 0 && accessDenied(errno)) {
        d->readOnly = true;
        d->file = ::open(filename.c_str(), O_RDONLY | flags);
    }
    if (d->file < 0) throw startupError("open " + filename + ": " + systemMessage(errno));
    // Only files and block devices hold blocks: a FIFO or a character device (/dev/zero)
    // would read as an endless or empty disk.
    struct stat st {};
    if (::fstat(d->file, &st) != 0 || !(S_ISREG(st.st_mode) || S_ISBLK(st.st_mode)))
        throw startupError("open " + filename + ": not a regular file or block device");

    // An empty result means a valid 2MG image. Otherwise the reason is kept, because a file that
    // fails the raw checks may have been meant as either kind, and the message then names both
    // problems.
    blockError twoMg = parse2mg(*d);
    if (!twoMg) return d;

    uint64_t bytes = 0;
    if (blockError e = d->size(bytes)) throw startupError(*e);
    if (bytes > maxRawImageBytes)
        throw startupError(strprintf("File is too big OR %s", twoMg->c_str()));
    // A raw image has no header to give a block count, so its size must be a whole number of
    // blocks.
    if (bytes % blockSize != 0)
        throw startupError(strprintf("File size os invalid OR %s", twoMg->c_str()));
    d->blocks = uint32_t(bytes / blockSize);
    d->dataOffset = 0;
    return d;
}
