// A terminal that stops taking output: the refresh and the keys go on, frames are dropped,
// and once the terminal reads again every cursor step owed to it arrives.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "common/relaxed.h"
#include "machine/apple2.h"
#include "machine/keyboardLatch.h"
#include "machine/memoryManager.h"
#include "vantorconsole/ansiConsoleFrontend.h"
#include "tests/vantorconsole/consoleTestUtil.h"

namespace {

using namespace std::chrono_literals;

size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
    return n;
}

// The next key, as a program takes it (the latch, then the strobe cleared).
bool takeKey(keyboardLatch& keys, uint8_t& key) {
    for (int i = 0; i < 10000; i++) {
        relaxedByte latch;
        if (uint8_t value = keys.read(latch); value & 0x80) {
            key = uint8_t(value & 0x7f);
            return true;
        }
        std::this_thread::sleep_for(1ms);
    }
    return false;
}

void putText(Apple2& a, int column, const std::string& text) {
    uint8_t* ram = a.mmu->physicalMainRAM->data->data();
    for (size_t i = 0; i < text.size(); i++) ram[0x400 + column + i] = uint8_t(text[i] | 0x80);
}

TEST(ConsoleStalledTerminalThreaded, RefreshGoesOnAndEveryOwedStepArrives) {
    consoleTest::pipeFds in, out;
    Apple2 a;
    ansiConsoleFrontend fe(in.readEnd, out.writeEnd);
    fe.startInput(a.keyboard());
    // The front end's reader ends with its input: on every way out of the test, a failed
    // assertion included, the input ends before the front end waits for the reader.
    struct endOfInput {
        consoleTest::pipeFds& p;
        ~endOfInput() { p.closeWrite(); }
    } inputEnds{in};
    fe.beginRefresh();
    ASSERT_EQ(out.drain(), std::string(27, '\n'));

    // Nobody reads the terminal. More newlines than the queue of owed steps holds, and a
    // changed screen on each refresh: neither the keys nor the refresh may wait for it.
    const int lines = 250;
    for (int i = 0; i < lines; i++) {
        ASSERT_EQ(write(in.writeEnd, "\n", 1), 1);
        uint8_t key = 0;
        ASSERT_TRUE(takeKey(a.keyboard(), key));
        EXPECT_EQ(key, 13);
        putText(a, 0, "LINE " + std::to_string(i));
        EXPECT_TRUE(fe.refreshOnce(a));
    }
    EXPECT_GT(fe.screen().droppedFrames(), 0u);
    putText(a, 0, "DONE      ");
    EXPECT_TRUE(fe.refreshOnce(a));

    // The terminal reads again: the last frame arrives, and no frame is cut short.
    // The writer thread may be slow to come back on a busy host: up to 30 s.
    std::string text;
    for (auto limit = std::chrono::steady_clock::now() + 30s;
         std::chrono::steady_clock::now() < limit;) {
        text += out.drain();
        if (text.find("# DONE") != std::string::npos && fe.screen().waitIdle(10ms)) break;
        std::this_thread::sleep_for(1ms);
    }
    ASSERT_NE(text.find("# DONE"), std::string::npos);
    text += out.drain();
    const size_t frames = count(text, "\33[27A");
    EXPECT_GE(frames, 2u);
    EXPECT_LT(frames, size_t(lines));
    EXPECT_EQ(count(text, "Line: "), frames);
    EXPECT_TRUE(text.ends_with("Line: "));
    EXPECT_EQ(count(text, "\33[1A"), size_t(lines));
    // The last frame written is the screen as it stands.
    EXPECT_TRUE(text.ends_with(fe.lastContent.substr(std::string("\33[27A").size())));
}

TEST(ConsoleStalledTerminalThreaded, TerminalThatIsGoneEndsTheOutputOnly) {
    // Without a reader the write fails (EPIPE) instead of ending the process.
    sighandler_t previous = signal(SIGPIPE, SIG_IGN);
    {
        consoleTest::pipeFds out;
        Apple2 a;
        ansiConsoleFrontend fe(-1, out.writeEnd);
        fe.beginRefresh();
        out.closeRead();
        for (int i = 0; i < 20; i++) {
            putText(a, 0, std::to_string(i));
            EXPECT_TRUE(fe.refreshOnce(a));
        }
        EXPECT_TRUE(fe.screen().waitIdle(10s));
    }
    signal(SIGPIPE, previous);
}

}  // namespace
