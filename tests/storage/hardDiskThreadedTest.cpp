// ProDOS saves a program while the run loop goes on on its own thread: another reader of
// the host file finds it there before the machine stops, and it stays after. Runs under
// ThreadSanitizer too.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "tests/storage/storageTestUtil.h"

using namespace storagetest;

namespace {

// Types its text only once the program has polled the keyboard for a while, as
// BASIC.SYSTEM does at its prompt; runs on the emulation thread alone.
class promptKeyboard : public KeyboardProvider {
  public:
    explicit promptKeyboard(const std::string& text) {
        for (char c : text) keys.push_back(uint8_t(c == '\n' ? 13 : c));
    }
    bool GetKey(bool strobed, uint8_t& key) override {
        if (polls < 20000) {
            polls++;
            return false;
        }
        if (!strobed || next >= keys.size()) return false;
        key = keys[next++];
        polls = 0;
        return true;
    }

  private:
    std::vector<uint8_t> keys;
    size_t next = 0;
    int polls = 0;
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
    promptKeyboard kb("10 PRINT 42\nSAVE HELLO\n");
    a->SetKeyboardProvider(&kb);
    std::thread emulation([&] { a->Run(); });

    bool seen = false;
    // A bound for a broken build only: the save takes a few milliseconds.
    for (int i = 0; i < 3000 && !seen; i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        seen = readProdosFile(readFile(file), "HELLO").has_value();
    }
    a->SendCommand(cmdStop);
    emulation.join();
    EXPECT_TRUE(seen) << "HELLO was not in the image while the machine ran";
    auto saved = readProdosFile(readFile(file), "HELLO");
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->type, 0xFC);
}
