// libFuzzer target: WOZ parsing and the bit reader over any input.
#include <cstdio>

#include "fuzz/floppyFuzzInputs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    exerciseWoz(std::span<const uint8_t>(data, size));
    return 0;
}
