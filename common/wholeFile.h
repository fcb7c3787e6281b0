// Writing a file whole or not at all: the content goes to a new file beside the target,
// which replaces the target only once it is complete, so that a full disk or a failed
// encoder leaves the file as it was and no partial file behind.
#pragma once

#include <cstdio>
#include <functional>
#include <optional>
#include <string>

struct wholeFileFailure {
    bool opening = false;  // the file could not be created, nothing was written
    std::string cause;     // strerror's text, or the writer's own
};

// Writes `name` with `write`, which returns "" or the cause of its failure; the stream's own
// errors are looked at after it. A target that exists and is no regular file (a device, a
// FIFO, /dev/stdout) is written in place; a symbolic link is followed.
std::optional<wholeFileFailure> writeWholeFile(const std::string& name,
                                               const std::function<std::string(std::FILE*)>& write);

// The same for a block of bytes.
std::optional<wholeFileFailure> writeWholeFile(const std::string& name, const void* data,
                                               size_t size);
