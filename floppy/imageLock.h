// The floppy image files a machine writes back into: opened for reading and writing under an
// exclusive advisory lock (flock), from load to exit, so that a second program does not
// write into the same disk. The process keeps the identities of the files it has locked, so
// that the same image in the other drive is told apart from another program's lock.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

struct lockedImageFile {
    int fd = -1;  // open for writing and locked, or -1
    // Why the file can't take writes ("" when fd is open): the cause, and a line that says
    // so, starting with the file's name.
    std::string reason;
    std::string line;
    bool lockedByAnother = false;  // another drive of this process, or another program
};

// Opens `filename` for reading and writing and takes its lock. A file system without locks
// leaves the file open and writable, unlocked.
lockedImageFile openLockedImageFile(const std::string& filename);
// Closes a file of openLockedImageFile, which releases its lock.
void closeLockedImageFile(int fd);
// A file that took the place of `fd` (a file written anew and renamed over it) takes its
// place in the process's list of locked files too; `fd` is closed.
void replaceLockedImageFile(int fd, int replacement);
// Why the open file `fd` can no longer take writes, or "" when it can: its name must still
// lead to it, and it must still be `size` bytes long (or at least, with `atLeast`).
std::string lockedImageFileProblem(int fd, const std::string& filename, long long size,
                                   bool atLeast);

// Writes the n bytes at p into fd, at `offset` or, for a negative one, at the file's
// position, again after an interrupted call. Returns "" or the cause of the failure.
std::string writeFully(int fd, const uint8_t* p, size_t n, off_t offset = -1);
