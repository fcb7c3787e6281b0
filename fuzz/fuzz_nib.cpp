// libFuzzer target: the 6-and-2 track decoder and the prologue search over any input.
#include "fuzz/floppyFuzzInputs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    exerciseNib(std::span<const uint8_t>(data, size));
    return 0;
}
