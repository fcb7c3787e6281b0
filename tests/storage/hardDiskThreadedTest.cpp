// ProDOS saves a program while the run loop goes on on its own thread: another reader of
// the host file finds it there before the machine stops, and it stays after. Runs under
// ThreadSanitizer too.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "tests/storage/storageTestUtil.h"

using namespace storagetest;

namespace {

// Types its text only once the program has been at the BASIC.SYSTEM prompt for a while: a
// timed event looks at the screen every 100,000 cycles on the emulation thread and, at the
// third look in a row that finds the prompt, pushes the whole text into the keyboard, whose
// queue hands the program one key each time it clears the strobe.
class promptTypist : public timedEventSource {
  public:
    promptTypist(Apple2& a, const std::string& text) : a(a), text(text) {}
    uint64_t nextEvent(uint64_t) override { return typed ? never : due; }
    void runEvent(uint64_t now) override {
        if (typed || now < due) return;
        due = now + 100000;
        looks = atBasicPrompt(a) ? looks + 1 : 0;
        if (looks < 3) return;
        for (char c : text) ASSERT_TRUE(a.keyboard().push(uint8_t(c == '\n' ? 13 : c)));
        typed = true;
    }

  private:
    Apple2& a;
    std::string text;
    uint64_t due = 100000;
    int looks = 0;
    bool typed = false;
};

}  // namespace

TEST(HardDiskThreaded, ASavedProgramReachesTheFileWhileTheMachineRuns) {
    REQUIRE_TEST_DATA("firmware/apple2plus.rom", "firmware/apple2plus-video.rom",
                      "disks/prodos-2.4.3.po");
    auto disk = prodosDisk();
    tempFolder dir;
    std::string file = dir.write("hard.po", basicSystemVolume(disk, 280, 280));
    auto a = MainApple(realPlusOptions({"-disk2Slot", "-1", "-hd", file, "-mhz", "0"}));
    ASSERT_TRUE(a);
    promptTypist typist(*a, "10 PRINT 42\nSAVE HELLO\n");
    a->events.add(&typist);
    std::thread emulation([&] { a->Run(); });

    bool seen = false;
    // A bound for a broken build only: the save takes a few milliseconds.
    for (int i = 0; i < 3000 && !seen; i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        seen = readProdosFile(readFile(file), "HELLO").has_value();
    }
    a->SendCommand(cmdStop);
    emulation.join();
    a->events.remove(&typist);
    EXPECT_TRUE(seen) << "HELLO was not in the image while the machine ran";
    auto saved = readProdosFile(readFile(file), "HELLO");
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->type, 0xFC);
}
