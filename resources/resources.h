// Resource names: "<internal>/" followed by the name of an image in the embedded store, an
// "http://" or "https://" URL, or a host file path. Each is read whole.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "common/errors.h"

// Any failure to read a resource; the text is the message shown to the user.
class resourceError : public startupError {
public:
    using startupError::startupError;
};

struct assetStore;

// The prefix of the names of the images in the embedded store (case-sensitive).
inline constexpr std::string_view internalResourcePrefix = "<internal>/";

// True when the name points into the embedded store, which is read-only.
inline bool IsInternalResource(std::string_view filename) {
    return filename.starts_with(internalResourcePrefix);
}

// The largest resource read: a 32 MiB block image with its 64-byte 2MG header. Anything
// larger is refused before it is read (a file by its size, a URL while it arrives).
inline constexpr uint64_t maxResourceSize = 32 * 1024 * 1024 + 64;

// How long a URL may take: to connect, and to deliver fewer than `stallBytesPerSecond` on
// average over `stallSeconds` (a silent or trickling server). `maxSize` bounds the body.
struct urlLimits {
    long connectTimeoutMs = 10000;
    long stallSeconds = 20;
    long stallBytesPerSecond = 256;
    uint64_t maxSize = maxResourceSize;
};
// Replaces the limits used from now on and returns the previous ones (tests shorten them).
urlLimits setUrlLimits(const urlLimits& limits);

// Reads the resource whole; internal names are looked up in Assets. Throws resourceError.
std::vector<uint8_t> loadResource(const std::string& filename);

// Reads a host file whole. Only regular files of at most maxResourceSize bytes are read; a
// FIFO is never waited on. Throws resourceError with a message naming the file.
std::vector<uint8_t> loadHostFile(const std::string& filename);

// The same, with internal names looked up in the given store.
std::vector<uint8_t> loadResourceFrom(const assetStore& store, const std::string& filename);
