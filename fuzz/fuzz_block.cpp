// libFuzzer target: block images, raw and 2MG, opened and read as the hard disk card would.
#include "fuzz/blockFuzzInputs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    exerciseBlockDisk(std::span<const uint8_t>(data, size));
    return 0;
}
