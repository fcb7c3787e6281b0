// The key queue between the window thread, which types, and the emulation thread, which
// reads the keyboard switch.
#include <gtest/gtest.h>

#include <thread>

#include "machine/apple2.h"
#include "machine/softSwitches2.h"
#include "vantorsdl/sdlKeyboard.h"

namespace {

constexpr int count = 3000;

// The window thread types `count` letters A to Z over and over.
std::thread typeLetters(sdlKeyboard& keyboard) {
    return std::thread([&keyboard] {
        for (int i = 0; i < count; i++) {
            // A full queue drops the key: type it again once the reader has made room.
            while (!keyboard.putChar(uint8_t('A' + i % 26))) std::this_thread::yield();
        }
    });
}

TEST(SdlKeyboardThreaded, KeysArriveInTheOrderTyped) {
    Apple2 a;
    sdlKeyboard keyboard(&a);
    std::thread window = typeLetters(keyboard);
    int received = 0, outOfOrder = 0;
    while (received < count) {
        std::optional<uint8_t> k = a.keyboard().take();
        if (!k) {
            std::this_thread::yield();
            continue;
        }
        if (*k != 'A' + received % 26) outOfOrder++;
        received++;
    }
    window.join();
    EXPECT_EQ(outOfOrder, 0);
    EXPECT_FALSE(a.keyboard().take());
}

// The same through the keyboard switch: the polls of $C000 ask the queue only while it holds
// a key, and every key still arrives once, in order, after the strobe of the one before.
TEST(SdlKeyboardThreaded, PollsOfTheKeyboardSwitchTakeEveryKey) {
    Apple2 a;
    addApple2SoftSwitches(*a.io);
    sdlKeyboard keyboard(&a);
    std::thread window = typeLetters(keyboard);
    int received = 0, outOfOrder = 0;
    while (received < count) {
        uint8_t latch = a.mmu->Peek(0xC000);
        if (latch < 0x80) {
            std::this_thread::yield();
            continue;
        }
        if (latch != 0x80 + 'A' + received % 26) outOfOrder++;
        received++;
        a.mmu->Peek(0xC010);
    }
    window.join();
    EXPECT_EQ(outOfOrder, 0);
    EXPECT_LT(a.mmu->Peek(0xC000), 0x80);
}

}  // namespace
