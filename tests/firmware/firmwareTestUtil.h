// Helpers of the firmware tests: the shared file and machine helpers and the committed ROM
// images of romdumps/.
#pragma once

#include <string>

#include "harness/machineHarness.h"
#include "harness/testUtil.h"

namespace fwtest {

using namespace testutil;

inline std::string romdump(const std::string& name) {
    return sourcePath("romdumps/" + name);
}

}  // namespace fwtest
