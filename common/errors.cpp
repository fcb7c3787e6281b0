#include "common/errors.h"

#include <cstdarg>
#include <cstdio>
#include <system_error>
#include <vector>

std::string systemMessage(int error) {
    return std::generic_category().message(error);
}

std::string strprintf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string out(n > 0 ? n : 0, '\0');
    if (n > 0) std::vsnprintf(out.data(), n + 1, format, args);
    va_end(args);
    return out;
}
