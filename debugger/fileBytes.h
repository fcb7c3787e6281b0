// A small file read whole, for the debugger's symbol files and vantorrun's load step.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Reads the regular file `name` of at most maxBytes into bytes; returns "" or the cause.
std::string readFileBytes(const std::string& name, size_t maxBytes, std::vector<uint8_t>& bytes);
