// Helpers shared by the floppy tests: the shared file helpers (temporary image files, paths
// of the real firmware and disks kept beside the project), random tracks and a sector
// rewrite as the controller would make it.
#pragma once

#include <fcntl.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "floppy/fileNib.h"
#include "harness/testUtil.h"

namespace floppytest {

using namespace testutil;

inline std::vector<uint8_t> randomBytes(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> v(n);
    for (auto& b : v) b = uint8_t(rng());
    return v;
}

// Rewrites sector 0 of track t (logical 0 in either order) with `fill`, as the controller
// would, leaving the track dirty.
inline void writeSector0(diskette16sectorWritable& d, int t, uint8_t fill) {
    auto track = nibDecodeTrack(d.nib->trackSpan(t), *d.nib->logicalOrder).data;
    std::fill(track.begin(), track.begin() + 256, fill);
    auto enc = nibEncodeTrack(track, defaultVolume, uint8_t(t), *d.nib->logicalOrder);
    d.position = 0;
    for (int i = 0; i < 416; i++) d.write(4 * t, enc[i], 0);
}

// Makes a file that cannot be opened for writing, for the time of a test: without write
// permission, and for root (whom the permission bits do not stop) with the immutable
// attribute as well. `why` says what failed when the file can still be written.
class readOnlyFile {
  public:
    explicit readOnlyFile(const std::string& path) : path(path) {
        chmod(path.c_str(), 0444);
        if (geteuid() == 0) {
            int fd = open(path.c_str(), O_RDONLY);
            int flags = 0;
            if (fd >= 0 && ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
                flags |= FS_IMMUTABLE_FL;
                immutable = ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
            }
            if (!immutable)
                why = std::string("running as root, and the immutable attribute is refused: ") +
                      std::strerror(errno);
            if (fd >= 0) close(fd);
        }
        int probe = open(path.c_str(), O_RDWR);
        if (probe >= 0) {
            close(probe);
            if (why.empty()) why = "the file can still be opened for writing";
        } else {
            why.clear();
        }
    }
    ~readOnlyFile() {
        if (immutable) {
            int fd = open(path.c_str(), O_RDONLY);
            int flags = 0;
            if (fd >= 0 && ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
                flags &= ~FS_IMMUTABLE_FL;
                ioctl(fd, FS_IOC_SETFLAGS, &flags);
            }
            if (fd >= 0) close(fd);
        }
        chmod(path.c_str(), 0644);
    }
    readOnlyFile(const readOnlyFile&) = delete;
    readOnlyFile& operator=(const readOnlyFile&) = delete;

    bool made() const { return why.empty(); }
    std::string why;

  private:
    std::string path;
    bool immutable = false;
};

// A host disk that is full, played by the file size limit: writes past it fail with EFBIG.
class fileSizeLimit {
  public:
    explicit fileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &saved);
        previousHandler = signal(SIGXFSZ, SIG_IGN);
        rlimit limit = saved;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~fileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &saved);
        signal(SIGXFSZ, previousHandler);
    }

  private:
    rlimit saved{};
    sighandler_t previousHandler;
};

}  // namespace floppytest
