#include "storage/blockDisk.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <map>
#include <mutex>
#include <utility>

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

// The image files whose lock this process holds, by device and inode. Each entry keeps a
// descriptor of the locked open file description, so that the lock outlives the opening
// that took it while later openings of the same file (a state restored, the image put in
// again, a second card) still use it. Never destroyed, as a machine may outlive the
// statics.
struct heldLock {
    int file = -1;
    int users = 0;
};
struct lockRegistry {
    std::mutex mutex;
    std::map<std::pair<uint64_t, uint64_t>, heldLock> files;
};
lockRegistry& locksHere() {
    static lockRegistry* registry = new lockRegistry;
    return *registry;
}

}  // namespace

blockDisk::~blockDisk() {
    if (file >= 0) ::close(file);
    if (!sharesLock) return;
    lockRegistry& locks = locksHere();
    std::lock_guard<std::mutex> guard(locks.mutex);
    auto held = locks.files.find({lockDevice, lockInode});
    if (held == locks.files.end() || --held->second.users > 0) return;
    ::close(held->second.file);  // releases the lock
    locks.files.erase(held);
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
    if (writeProtected) return "can't write in a write-protected disk";
    if (block >= blocks) return "disk block number is too big";
    // A write past the end of a file that shrank would grow it again with a hole before the
    // block: the emulated program gets an error instead.
    uint64_t bytes = 0;
    if (blockError e = size(bytes)) return e;
    const uint64_t offset = blockOffset(*this, block);
    if (bytes < offset + blockSize)
        return "write " + name + ": the image is shorter than its blocks";
    return writeAt(*this, data.data(), blockSize, offset);
}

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
    const char* name = disk.name.c_str();
    if (h.Preamble != file2mgPreamble)
        return strprintf("The 2mg file must start with '2IMG': %s starts with other bytes", name);
    if (h.Format != 1)
        return strprintf(
            "Only prodos disks are supported: %s: image format %u, not 1 (ProDOS order)", name,
            h.Format);
    if (h.Version != 1)
        return strprintf("Version of 2MG image not supported: %s: version %u, not 1", name,
                         unsigned(h.Version));
    return std::nullopt;
}

blockError parse2mg(blockDisk& disk) {
    uint64_t bytes = 0;
    if (blockError e = disk.size(bytes)) return e;
    const char* name = disk.name.c_str();
    const auto size = static_cast<unsigned long long>(bytes);
    if (bytes < file2mgHeaderSize)
        return strprintf("Invalid 2MG file: %s: %llu bytes, shorter than the %u-byte header", name,
                         size, file2mgHeaderSize);
    file2mgHeader h;
    if (blockError e = readHeader(disk, h)) return e;
    if (h.Blocks == 0) return strprintf("Invalid 2MG file: %s: the header gives 0 blocks", name);
    if (h.OffsetData < file2mgHeaderSize)
        return strprintf("Invalid 2MG file: %s: the data offset %u lies inside the %u-byte header",
                         name, h.OffsetData, file2mgHeaderSize);
    // In 64 bits neither sum can overflow.
    if (bytes < uint64_t(h.OffsetData) + h.LengthData)
        return strprintf(
            "The 2MG file is too small: %s: %llu bytes, its data of %u bytes at offset %u ends "
            "beyond them",
            name, size, h.LengthData, h.OffsetData);
    const uint64_t needed = uint64_t(h.OffsetData) + uint64_t(blockSize) * h.Blocks;
    if (bytes < needed)
        return strprintf(
            "The 2MG file is too small: %s: %llu bytes, %u blocks at offset %u need %llu", name,
            size, h.Blocks, h.OffsetData, static_cast<unsigned long long>(needed));
    disk.blocks = h.Blocks;
    disk.dataOffset = h.OffsetData;
    disk.writeProtected = (h.Flags & file2mgLocked) != 0;
    return std::nullopt;
}

namespace {

// Takes the exclusive lock of the image open for writing, or a share of it when this
// process holds it already. Another program's lock leaves the image open for reading only.
void lockImage(blockDisk& d, const struct stat& info, uint64_t& device, uint64_t& inode,
               bool& shares) {
    lockRegistry& locks = locksHere();
    std::lock_guard<std::mutex> guard(locks.mutex);
    const std::pair<uint64_t, uint64_t> id{uint64_t(info.st_dev), uint64_t(info.st_ino)};
    auto held = locks.files.find(id);
    if (held == locks.files.end()) {
        if (::flock(d.file, LOCK_EX | LOCK_NB) != 0) {
            if (errno != EWOULDBLOCK) return;  // a file system without locks: writable, unlocked
            ::close(d.file);
            d.file = ::open(d.name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
            if (d.file < 0) throw startupError("open " + d.name + ": " + systemMessage(errno));
            d.readOnly = true;
            d.lockedByAnother = true;
            return;
        }
        const int keep = ::fcntl(d.file, F_DUPFD_CLOEXEC, 0);
        if (keep < 0) throw startupError("open " + d.name + ": " + systemMessage(errno));
        held = locks.files.emplace(id, heldLock{keep, 0}).first;
    }
    held->second.users++;
    device = id.first;
    inode = id.second;
    shares = true;
}

}  // namespace

std::shared_ptr<blockDisk> openBlockDisk(const std::string& filename) {
    auto d = std::make_shared<blockDisk>();
    d->name = filename;
    // Non-blocking, so that a FIFO given by mistake does not hang the start-up.
    const int flags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    d->file = ::open(filename.c_str(), O_RDWR | flags);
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
    if (!d->readOnly) lockImage(*d, st, d->lockDevice, d->lockInode, d->sharesLock);

    uint64_t bytes = 0;
    if (blockError e = d->size(bytes)) throw startupError(*e);
    const auto size = static_cast<unsigned long long>(bytes);
    uint8_t preamble[4] = {};
    if (bytes >= sizeof preamble) {
        if (blockError e = readAt(*d, preamble, sizeof preamble, 0)) throw startupError(*e);
    }
    if (le32(preamble) == file2mgPreamble) {
        if (blockError e = parse2mg(*d)) throw startupError(*e);
    } else {
        if (bytes == 0)
            throw startupError("File size is invalid: " + filename + ": the file is empty");
        if (bytes > maxRawImageBytes)
            throw startupError(
                strprintf("File is too big: %s: %llu bytes, more than the %llu of %u blocks",
                          filename.c_str(), size, static_cast<unsigned long long>(maxRawImageBytes),
                          unsigned(maxRawImageBytes / blockSize)));
        if (bytes % blockSize != 0)
            throw startupError(strprintf(
                "File size is invalid: %s: %llu bytes, not a whole number of %u-byte blocks",
                filename.c_str(), size, blockSize));
        d->blocks = uint32_t(bytes / blockSize);
        d->dataOffset = 0;
    }
    if (d->lockedByAnother)
        std::fprintf(
            stderr,
            "%s is in use by another program: opened read-only, the disk is write-protected\n",
            filename.c_str());
    return d;
}
