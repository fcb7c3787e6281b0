#include "floppy/imageLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <set>
#include <utility>

#include "common/errors.h"

namespace {

// The image files this process holds the lock of, by device and inode. Never destroyed, as
// a machine may outlive the statics.
struct lockRegistry {
    std::mutex mutex;
    std::set<std::pair<dev_t, ino_t>> files;
};
lockRegistry& lockedHere() {
    static lockRegistry* registry = new lockRegistry;
    return *registry;
}

std::pair<dev_t, ino_t> fileIdentity(const struct stat& info) {
    return {info.st_dev, info.st_ino};
}

}  // namespace

lockedImageFile openLockedImageFile(const std::string& filename) {
    lockedImageFile r;
    // O_NONBLOCK: a name that is a FIFO must not wait for a writer.
    int f = ::open(filename.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK);
    if (f < 0) {
        r.reason = std::strerror(errno);
        r.line = filename + " can't be opened for writing (" + r.reason + ")";
        return r;
    }
    struct stat info;
    if (fstat(f, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(f);
        r.reason = "not a regular file";
        r.line = filename + " is not a regular file";
        return r;
    }
    lockRegistry& locked = lockedHere();
    std::lock_guard<std::mutex> lock(locked.mutex);
    if (flock(f, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
        ::close(f);
        r.lockedByAnother = true;
        const bool here = locked.files.count(fileIdentity(info)) > 0;
        r.reason = here ? "already in another drive" : "in use by another program";
        r.line = filename + " is " + r.reason;
        return r;
    }
    // Other lock failures (a file system without locks) leave the file writable, unlocked.
    locked.files.insert(fileIdentity(info));
    r.fd = f;
    return r;
}

void closeLockedImageFile(int fd) {
    if (fd < 0) return;
    lockRegistry& locked = lockedHere();
    std::lock_guard<std::mutex> lock(locked.mutex);
    struct stat info;
    if (fstat(fd, &info) == 0) locked.files.erase(fileIdentity(info));
    ::close(fd);  // releases the lock
}

void replaceLockedImageFile(int fd, int replacement) {
    lockRegistry& locked = lockedHere();
    std::lock_guard<std::mutex> lock(locked.mutex);
    struct stat info;
    if (fstat(fd, &info) == 0) locked.files.erase(fileIdentity(info));
    if (fstat(replacement, &info) == 0) locked.files.insert(fileIdentity(info));
    ::close(fd);
}

std::string lockedImageFileProblem(int fd, const std::string& filename, long long size,
                                   bool atLeast) {
    struct stat opened, named;
    if (fstat(fd, &opened) != 0) return std::strerror(errno);
    if (::stat(filename.c_str(), &named) != 0) {
        if (errno == ENOENT) return "the file is gone";
        return std::strerror(errno);
    }
    if (opened.st_dev != named.st_dev || opened.st_ino != named.st_ino)
        return "the file was replaced";
    const long long now = static_cast<long long>(opened.st_size);
    if (atLeast && now < size) return strprintf("the file was truncated to %lld bytes", now);
    if (!atLeast && now != size) return strprintf("the file was changed to %lld bytes", now);
    return "";
}

std::string writeFully(int fd, const uint8_t* p, size_t n, off_t offset) {
    while (n > 0) {
        ssize_t w = offset < 0 ? ::write(fd, p, n) : ::pwrite(fd, p, n, offset);
        if (w < 0 && errno == EINTR) continue;
        if (w < 0) return std::strerror(errno);
        if (w == 0) return "nothing was written";
        p += w;
        n -= size_t(w);
        if (offset >= 0) offset += w;
    }
    return "";
}
