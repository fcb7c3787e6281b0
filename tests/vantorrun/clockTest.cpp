// Scripted runs are deterministic: the clock cards read a fixed date at power-on and then
// follow emulated time, whatever the host's clock and time zone say.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cards/hostTime.h"
#include "system/mainApple.h"
#include "vantorrun/runner.h"
#include "vantorrun/script.h"

namespace {

TEST(RunClock, FollowsEmulatedTimeFromAFixedDate) {
    std::unique_ptr<Apple2> a = MainApple({"-disk2Slot", "-1"});
    ASSERT_TRUE(a);
    {
        scriptRunner runner(*a, false);
        step wait;
        ASSERT_TRUE(parseStep("wait 2.5", "test line 1", wait));
        ASSERT_EQ(runner.run({wait}), 0);
        const hostTime t = currentHostTime();
        EXPECT_EQ(t.year, 2001);
        EXPECT_EQ(t.month, 1);
        EXPECT_EQ(t.day, 1);
        EXPECT_EQ(t.weekday, 1);  // a Monday
        EXPECT_EQ(t.hour, 0);
        EXPECT_EQ(t.minute, 0);
        EXPECT_EQ(t.second, 2);
    }
    // Once the run is over the host's clock is back.
    EXPECT_GT(currentHostTime().year, 2020);
}

}  // namespace
