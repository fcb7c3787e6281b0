// Resource names: "<internal>/" followed by the name of an image in the embedded store, an
// "http://" or "https://" URL, or a host file path. Each is read whole.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "machine/errors.h"

// Any failure to read a resource; the text is the message shown to the user.
class resourceError : public startupError {
public:
    using startupError::startupError;
};

std::vector<uint8_t> loadResource(const std::string& filename);
