// A machine state keeps whether the NMOS processor runs the undocumented opcodes.
#include <gtest/gtest.h>

#include "core6502/nmos6502.h"
#include "system/machineState.h"
#include "system/mainApple.h"

namespace {

TEST(MachineStateUndocumented, TheModeComesBackWithTheState) {
    for (bool undocumented : {false, true}) {
        std::vector<std::string> args = {"-model", "2plus", "-mhz", "0", "-disk", ""};
        if (undocumented) args.push_back("-undocumented");
        auto a = MainApple(args);
        ASSERT_TRUE(a);
        auto b = NewMachineFromState(EncodeMachineState(*a));
        ASSERT_TRUE(b);
        EXPECT_EQ(b->cpu->undocumented, undocumented);
        EXPECT_EQ(b->cpu->opcodes,
                  undocumented ? &opcodesNMOS6502Undocumented() : &opcodesNMOS6502());
    }
}

}  // namespace
