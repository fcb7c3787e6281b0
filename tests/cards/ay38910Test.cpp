// The AY-3-8910 itself: the noise generator's 17-bit shift register and the amplitude scale.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "cards/ay38910.h"

namespace {

// The shift register (taps 0 and 3) runs through all 2^17 - 1 non-zero states: its output
// repeats after 131071 moves, a prime, so it has no shorter period but 1, which it has not.
TEST(Ay38910, NoiseRepeatsAfter131071Moves) {
    ay38910 chip;
    chip.reset();
    chip.write(7, 0x37);  // noise alone on channel A
    chip.write(8, 15);
    chip.write(6, 1);
    constexpr size_t period = 131071;
    std::vector<bool> bits;
    // One move every two steps at noise period 1.
    for (size_t i = 0; i < 2 * period + 2000; i++) {
        chip.step();
        chip.step();
        bits.push_back(chip.channelLevel(0) != 0);
    }
    size_t ones = 0;
    for (size_t i = 0; i < period; i++) ones += bits[i];
    EXPECT_EQ(ones, 65536u) << "an m-sequence has one more 1 than 0s";
    for (size_t i = 0; i + period < bits.size(); i++)
        ASSERT_EQ(bits[i], bits[i + period]) << "at " << i;
}

TEST(Ay38910, AmplitudeFallsThreeDecibelsALevel) {
    EXPECT_EQ(ay38910::amplitude[0], 0);
    for (size_t level = 1; level < 15; level++) {
        const double db =
            20 * std::log10(double(ay38910::amplitude[level + 1]) / ay38910::amplitude[level]);
        EXPECT_NEAR(db, 3.01, 0.05) << "level " << level;
    }
}

}  // namespace
