// Resource names: "<internal>/" followed by the name of an image in the embedded store, an
// "http://" or "https://" URL, or a host file path. Each is read whole.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "machine/errors.h"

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

// Reads the resource whole; internal names are looked up in Assets. Throws resourceError.
std::vector<uint8_t> loadResource(const std::string& filename);

// The same, with internal names looked up in the given store.
std::vector<uint8_t> loadResourceFrom(const assetStore& store, const std::string& filename);
