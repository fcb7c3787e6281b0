// The window thread writes the game port state while the emulation thread reads it, with
// no lock. Runs under ThreadSanitizer too.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "vantorsdl/sdlJoysticks.h"

namespace {

SDL_JoyAxisEvent axis0(int value) {
    SDL_JoyAxisEvent e{};
    e.type = SDL_JOYAXISMOTION;
    e.value = Sint16(value);
    return e;
}

TEST(JoysticksThreaded, ReaderSeesEachPositionInTurn) {
    sdlJoysticks j;
    j.hasPaddle[0] = true;
    j.putAxisEvent(axis0(-32768));
    std::atomic<bool> done{false};

    std::thread window([&] {
        for (int v = 0; v < 256; v++) {
            for (int repeat = 0; repeat < 50; repeat++) {
                j.putAxisEvent(axis0((v - 128) * 256));
                SDL_JoyButtonEvent b{};
                b.which = 0;
                b.state = (v + repeat) % 2 ? SDL_PRESSED : SDL_RELEASED;
                j.putButtonEvent(b);
                std::this_thread::yield();
            }
        }
        done.store(true);
    });

    // One paddle written by one thread: the reader never sees it go back.
    int previous = 0;
    long reads = 0;
    while (!done.load()) {
        uint8_t v = 0;
        ASSERT_TRUE(j.ReadPaddle(0, v));
        ASSERT_GE(int(v), previous);
        previous = v;
        j.ReadButton(0);
        reads++;
    }
    window.join();
    uint8_t last = 0;
    EXPECT_TRUE(j.ReadPaddle(0, last));
    EXPECT_EQ(last, 255);
    EXPECT_GT(reads, 0);
}

}  // namespace
