// The console front end: the input typed into the keyboard latch and the refresh of the
// screen.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "common/relaxed.h"
#include "machine/apple2.h"
#include "machine/keyboardLatch.h"
#include "tests/vantorconsole/consoleTestUtil.h"
#include "vantorconsole/ansiConsoleFrontend.h"

namespace {

using namespace std::chrono_literals;
using consoleTest::pipeFds;

// Takes the next key as a program does: reads $C000 until bit 7 is set, then clears the
// strobe at $C010.
bool waitKey(keyboardLatch& keys, relaxedByte& latch, uint8_t& key) {
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
        const uint8_t value = keys.read(latch);
        if (value & 0x80) {
            latch = uint8_t(value & 0x7f);
            key = uint8_t(value & 0x7f);
            return true;
        }
        std::this_thread::sleep_for(1ms);
    }
    return false;
}

// A program's keyboard: the latch's queue and the byte at $C000.
struct program {
    keyboardLatch keys;
    relaxedByte latch;
    bool take(uint8_t& key) { return waitKey(keys, latch, key); }
    std::string take(size_t n) {
        std::string got;
        uint8_t key = 0;
        while (got.size() < n && take(key)) got += char(key);
        return got;
    }
};

TEST(ConsoleKeysThreaded, DeliversBytesInOrderWithLineFeedAsReturn) {
    pipeFds in, out;
    program p;
    {
        ansiConsoleFrontend fe(in.readEnd, out.writeEnd);
        fe.startInput(p.keys);
        in.write("RUN\n");
        EXPECT_EQ(p.take(4), "RUN\r");
        in.closeWrite();
    }
    EXPECT_EQ(p.keys.waiting(), 0u);
    EXPECT_EQ(p.keys.read(p.latch), '\r');
    EXPECT_EQ(out.drain(), "EOF\n");
}

// The end of the input is reported through the terminal writer: with a terminal that takes
// nothing the reader still ends, and so does the front end.
TEST(ConsoleKeysThreaded, InputEndDoesNotWaitForAStalledTerminal) {
    pipeFds in, out;
    const int flags = fcntl(out.writeEnd, F_GETFL);
    ASSERT_EQ(fcntl(out.writeEnd, F_SETFL, flags | O_NONBLOCK), 0);
    const std::string filler(4096, 'x');
    while (write(out.writeEnd, filler.data(), filler.size()) > 0) {
    }
    ASSERT_EQ(fcntl(out.writeEnd, F_SETFL, flags), 0);

    keyboardLatch keys;
    auto fe = std::make_unique<ansiConsoleFrontend>(in.readEnd, out.writeEnd);
    fe->startInput(keys);
    in.closeWrite();
    auto ended = std::async(std::launch::async, [&] { fe.reset(); });
    const bool inTime = ended.wait_for(30s) == std::future_status::ready;
    EXPECT_TRUE(inTime) << "the front end waited for the terminal";
    if (!inTime) {
        while (ended.wait_for(10ms) != std::future_status::ready) out.drain();
    }
}

TEST(ConsoleKeysThreaded, KeyWaitsUntilTheProgramStrobed) {
    pipeFds in, out;
    program p;
    {
        ansiConsoleFrontend fe(in.readEnd, out.writeEnd);
        fe.startInput(p.keys);
        in.write("xy");
        while (p.keys.waiting() < 2) std::this_thread::sleep_for(1ms);
        // No case conversion.
        EXPECT_EQ(p.keys.read(p.latch), 0x80 | 'x');
        // Not acknowledged: the latch keeps its key and the next stays queued.
        EXPECT_EQ(p.keys.read(p.latch), 0x80 | 'x');
        EXPECT_EQ(p.keys.waiting(), 1u);
        p.latch = 'x';
        EXPECT_EQ(p.keys.read(p.latch), 0x80 | 'y');
        in.closeWrite();
    }
}

// More keys at once than the keyboard's queue holds, as a paste: the reader waits for room,
// and the program takes every key, in order. The lines the queue has no room for yet owe
// their steps all the same: the terminal echoed the whole paste.
TEST(ConsoleKeysThreaded, APasteLongerThanTheQueueLosesNoKey) {
    pipeFds in, out;
    program p;
    std::string paste;
    size_t lines = 0;
    for (; paste.size() < 10 * keyboardLatch::capacity; lines++)
        paste += "10 PRINT " + std::to_string(lines) + "\n";
    std::string expected = paste;
    for (char& c : expected) {
        if (c == '\n') c = '\r';
    }
    {
        ansiConsoleFrontend fe(in.readEnd, out.writeEnd);
        fe.beginRefresh();
        fe.startInput(p.keys);
        in.write(paste);
        // The program is slow to start: the queue fills and the reader waits.
        for (int i = 0; i < 10000 && fe.owedSteps() < lines; i++) std::this_thread::sleep_for(1ms);
        EXPECT_EQ(fe.owedSteps(), lines);
        EXPECT_EQ(p.keys.waiting(), keyboardLatch::capacity);
        EXPECT_EQ(p.take(expected.size()), expected);
        in.closeWrite();
    }
    EXPECT_EQ(p.keys.waiting(), 0u);
}

// A program that takes no key: the front end still ends, its reader waiting for room given up.
TEST(ConsoleKeysThreaded, EndsWhileTheQueueIsFull) {
    pipeFds in, out;
    keyboardLatch keys;
    auto fe = std::make_unique<ansiConsoleFrontend>(in.readEnd, out.writeEnd);
    fe->startInput(keys);
    in.write(std::string(2 * keyboardLatch::capacity, 'A'));
    in.closeWrite();
    for (int i = 0; i < 1000 && keys.waiting() < keyboardLatch::capacity; i++)
        std::this_thread::sleep_for(1ms);
    ASSERT_EQ(keys.waiting(), keyboardLatch::capacity);
    auto ended = std::async(std::launch::async, [&] { fe.reset(); });
    EXPECT_EQ(ended.wait_for(30s), std::future_status::ready) << "the reader kept waiting";
    if (ended.wait_for(0s) != std::future_status::ready) {
        while (keys.take()) {
        }
        ended.wait();
    }
}

// The machine sleeps off its lead on its wake signal: a byte typed meanwhile ends the sleep.
// Only a wake can end a sleep of an hour.
TEST(ConsoleKeysThreaded, AKeyArrivingWakesTheMachinesSleep) {
    constexpr int64_t hour = int64_t(3600) * 1'000'000'000;
    pipeFds in, out;
    Apple2 a;
    {
        ansiConsoleFrontend fe(in.readEnd, out.writeEnd);
        fe.startInput(a.keyboard());
        EXPECT_FALSE(a.wake.sleepFor(1));
        in.write("A");
        EXPECT_TRUE(a.wake.sleepFor(hour));
        relaxedByte latch;
        uint8_t key = 0;
        ASSERT_TRUE(waitKey(a.keyboard(), latch, key));
        EXPECT_EQ(key, 'A');
        in.closeWrite();
    }
}

TEST(ConsoleKeysThreaded, EscapeSequencesPassUnchanged) {
    pipeFds in, out;
    program p;
    {
        ansiConsoleFrontend fe(in.readEnd, out.writeEnd);
        fe.startInput(p.keys);
        in.write("\33[A");
        EXPECT_EQ(p.take(3), "\33[A");
        in.closeWrite();
    }
}

TEST(ConsoleKeysThreaded, LineFeedOwesTheRefreshOneStep) {
    pipeFds in, out;
    Apple2 a;
    program p;
    {
        ansiConsoleFrontend fe(in.readEnd, out.writeEnd);
        fe.startInput(p.keys);
        // A newline read before the refresh began owes nothing.
        in.write("\n");
        EXPECT_EQ(p.take(1), "\r");
        EXPECT_EQ(fe.owedSteps(), 0u);

        fe.beginRefresh();
        EXPECT_EQ(out.drain(), std::string(27, '\n'));
        ASSERT_TRUE(fe.refreshOnce(a));
        out.drain();

        // The terminal echoed the lines as it handed them over: the steps are owed before the
        // program has taken the Returns.
        in.write("\n\n");
        for (int i = 0; i < 10000 && p.keys.waiting() < 2; i++) std::this_thread::sleep_for(1ms);
        EXPECT_EQ(fe.owedSteps(), 2u);
        // The screen did not change, but the owed steps make the refresh write.
        ASSERT_TRUE(fe.refreshOnce(a));
        std::string text = out.drain();
        EXPECT_EQ(text.rfind("\33[27A\33[1A\33[1A\n####", 0), 0u) << text.substr(0, 20);
        EXPECT_EQ(fe.owedSteps(), 0u);
        // The prefix is part of what is compared: the next refresh writes once more.
        EXPECT_TRUE(fe.refreshOnce(a));
        EXPECT_FALSE(fe.refreshOnce(a));
        // Taking the Returns owes nothing more.
        EXPECT_EQ(p.take(2), "\r\r");
        EXPECT_EQ(fe.owedSteps(), 0u);
        EXPECT_FALSE(fe.refreshOnce(a));
        in.closeWrite();
    }
}

TEST(ConsoleRefresh, WritesOnlyWhenTheScreenChanges) {
    pipeFds out;
    Apple2 a;
    ansiConsoleFrontend fe(-1, out.writeEnd);
    fe.beginRefresh();
    EXPECT_EQ(out.drain(), std::string(27, '\n'));

    ASSERT_TRUE(fe.refreshOnce(a));
    std::string first = out.drain();
    EXPECT_EQ(first, "\33[27A" + DumpTextModeAnsi(a) + "\33[KLine: ");
    EXPECT_EQ(fe.lastContent, first);

    EXPECT_FALSE(fe.refreshOnce(a));
    EXPECT_EQ(out.drain(), "");

    a.mmu->physicalMainRAM->data->at(0x0400) = 0xC8;
    ASSERT_TRUE(fe.refreshOnce(a));
    std::string second = out.drain();
    EXPECT_NE(second.find("\n# H"), std::string::npos);
    EXPECT_FALSE(fe.refreshOnce(a));

    // The same bytes shown otherwise: page 2, the alternate character set of a IIe; and a
    // byte at the end of the page.
    auto frame = [&] {
        EXPECT_TRUE(fe.refreshOnce(a));
        return out.drain();
    };
    a.io->softSwitchesData[ioFlagSecondPage] = ssOn;
    EXPECT_EQ(frame().find("# H"), std::string::npos);
    EXPECT_FALSE(fe.refreshOnce(a));
    a.io->softSwitchesData[ioFlagSecondPage] = ssOff;
    EXPECT_NE(frame().find("# H"), std::string::npos);
    a.isApple2e = true;
    a.mmu->physicalMainRAM->data->at(0x0401) = 0x60;
    EXPECT_NE(frame().find("# H\33[5m_\33[0m"), std::string::npos);
    a.io->softSwitchesData[ioFlagAltChar] = ssOn;
    EXPECT_NE(frame().find("# H\33[7m`\33[0m"), std::string::npos);
    a.mmu->physicalMainRAM->data->at(0x07D0 + 39) = 0xC1;  // row 23, last column
    EXPECT_NE(frame().find("A #\n" + std::string(44, '#')), std::string::npos);
    EXPECT_FALSE(fe.refreshOnce(a));
}

TEST(ConsoleRefreshThreaded, RefreshTaskFollowsTheTextPage) {
    pipeFds out;
    Apple2 a;
    uint8_t* ram = a.mmu->physicalMainRAM->data->data();
    ansiConsoleFrontend fe(-1, out.writeEnd);
    fe.startRefresh(a);
    std::string text = out.readUntil("Line: ");
    EXPECT_EQ(text.rfind(std::string(27, '\n') + "\33[27A\n", 0), 0u);
    // The emulation thread's writes, seen by the refresh task.
    const std::string word = "HELLO";
    for (size_t i = 0; i < word.size(); i++) storeShared(ram + 0x0400 + i, uint8_t(word[i] | 0x80));
    text = out.readUntil("# HELLO");
    EXPECT_NE(text.find("# HELLO"), std::string::npos);
    fe.stopRefresh();
}

}  // namespace
