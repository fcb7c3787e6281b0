#include "debugger/fileBytes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

std::string readFileBytes(const std::string& name, size_t maxBytes, std::vector<uint8_t>& bytes) {
    bytes.clear();
    int fd = ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::strerror(errno);
    struct stat st {};
    std::string cause;
    if (::fstat(fd, &st) != 0) {
        cause = std::strerror(errno);
    } else if (S_ISDIR(st.st_mode)) {
        cause = "it is a folder";
    } else if (!S_ISREG(st.st_mode)) {
        cause = "not a regular file";
    } else if (uint64_t(st.st_size) > maxBytes) {
        cause = "longer than " + std::to_string(maxBytes) + " bytes";
    }
    while (cause.empty()) {
        uint8_t block[1 << 16];
        ssize_t n = ::read(fd, block, sizeof block);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            cause = std::strerror(errno);
        } else if (n == 0) {
            break;
        } else if (bytes.size() + size_t(n) > maxBytes) {
            cause = "longer than " + std::to_string(maxBytes) + " bytes";
        } else {
            bytes.insert(bytes.end(), block, block + n);
        }
    }
    ::close(fd);
    if (!cause.empty()) bytes.clear();
    return cause;
}
