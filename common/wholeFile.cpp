#include "common/wholeFile.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>

namespace {

std::string errorText(int err) {
    return std::strerror(err != 0 ? err : EIO);
}

// Runs the writer on the open descriptor and closes it; the cause of a failure, "" for none.
std::string writeAndClose(int fd, const std::function<std::string(std::FILE*)>& write) {
    std::FILE* f = ::fdopen(fd, "wb");
    if (!f) {
        std::string cause = errorText(errno);
        ::close(fd);
        return cause;
    }
    errno = 0;
    std::string cause = write(f);
    int err = errno;
    if (cause.empty() && std::ferror(f)) cause = errorText(err);
    if (std::fflush(f) != 0 && cause.empty()) cause = errorText(errno);
    if (std::fclose(f) != 0 && cause.empty()) cause = errorText(errno);
    return cause;
}

// A name for the new file beside `target`, hidden, that no other writer picks.
std::string scratchName(const std::string& target, unsigned attempt) {
    size_t slash = target.find_last_of('/');
    std::string folder = slash == std::string::npos ? "" : target.substr(0, slash + 1);
    std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    const auto now = uint64_t(std::chrono::steady_clock::now().time_since_epoch().count());
    const uint64_t tag = now ^ (uint64_t(::getpid()) << 20) ^ (uint64_t(attempt) * 0x9E3779B9u);
    char suffix[24];
    std::snprintf(suffix, sizeof suffix, ".%08x", unsigned(tag ^ (tag >> 32)));
    return folder + "." + base + suffix;
}

}  // namespace

std::optional<wholeFileFailure> writeWholeFile(
    const std::string& name, const std::function<std::string(std::FILE*)>& write) {
    std::string target = name;
    struct stat st {};
    if (::lstat(name.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        if (char* real = ::realpath(name.c_str(), nullptr)) {
            target = real;
            ::free(real);
        }
    }
    const bool exists = ::stat(target.c_str(), &st) == 0;
    if (exists && !S_ISREG(st.st_mode)) {
        if (S_ISDIR(st.st_mode)) return wholeFileFailure{true, errorText(EISDIR)};
        int fd = ::open(target.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        if (fd < 0) return wholeFileFailure{true, errorText(errno)};
        std::string cause = writeAndClose(fd, write);
        if (!cause.empty()) return wholeFileFailure{false, cause};
        return std::nullopt;
    }

    // Created exclusively: never another program's file of the same name.
    std::string scratch;
    int fd = -1;
    for (unsigned attempt = 0; fd < 0 && attempt < 100; attempt++) {
        scratch = scratchName(target, attempt);
        fd = ::open(scratch.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) return wholeFileFailure{true, errorText(errno)};
    // A replaced file keeps its permissions.
    if (exists) ::fchmod(fd, st.st_mode & 07777);
    std::string cause = writeAndClose(fd, write);
    if (cause.empty() && ::rename(scratch.c_str(), target.c_str()) != 0) cause = errorText(errno);
    if (!cause.empty()) {
        ::unlink(scratch.c_str());
        return wholeFileFailure{false, cause};
    }
    return std::nullopt;
}

std::optional<wholeFileFailure> writeWholeFile(const std::string& name, const void* data,
                                               size_t size) {
    return writeWholeFile(name, [&](std::FILE* f) {
        if (std::fwrite(data, 1, size, f) != size) return errorText(errno);
        return std::string();
    });
}
