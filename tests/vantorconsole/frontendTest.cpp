// The console front end: key input through GetKey and the refresh of the screen.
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
#include "tests/vantorconsole/consoleTestUtil.h"
#include "vantorconsole/ansiConsoleFrontend.h"

namespace {

using namespace std::chrono_literals;
using consoleTest::pipeFds;

// Polls GetKey the way the keyboard switch does, until a key is handed over.
bool waitKey(ansiConsoleFrontend& fe, uint8_t& key) {
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
        if (fe.GetKey(true, key)) return true;
        std::this_thread::sleep_for(1ms);
    }
    return false;
}

TEST(ConsoleKeysThreaded, DeliversBytesInOrderWithLineFeedAsReturn) {
    pipeFds in, out;
    {
        ansiConsoleFrontend fe(in.readEnd, out.writeEnd);
        uint8_t key = 0;
        // The first call creates the queue and starts the reader.
        EXPECT_FALSE(fe.GetKey(true, key));
        ASSERT_TRUE(fe.keyChannel);
        in.write("RUN\n");
        std::string got;
        for (int i = 0; i < 4; i++) {
            ASSERT_TRUE(waitKey(fe, key)) << "key " << i;
            got += char(key);
        }
        EXPECT_EQ(got, "RUN\r");
        EXPECT_FALSE(fe.GetKey(true, key));
        in.closeWrite();
    }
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

    auto fe = std::make_unique<ansiConsoleFrontend>(in.readEnd, out.writeEnd);
    uint8_t key = 0;
    fe->GetKey(false, key);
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
    {
        ansiConsoleFrontend fe(in.readEnd, out.writeEnd);
        uint8_t key = 0;
        EXPECT_FALSE(fe.GetKey(false, key));
        in.write("x");
        while (fe.keyChannel->size() == 0) std::this_thread::sleep_for(1ms);
        // Not acknowledged: nothing is handed over and the byte stays queued.
        key = 0x55;
        EXPECT_FALSE(fe.GetKey(false, key));
        EXPECT_EQ(fe.keyChannel->size(), 1u);
        ASSERT_TRUE(waitKey(fe, key));
        // No case conversion.
        EXPECT_EQ(key, 'x');
        in.closeWrite();
    }
}

// The machine sleeps off its lead on its wake signal: a byte typed meanwhile ends the sleep,
// whether the signal was given before or after the reader started. Only a wake can end a
// sleep of an hour.
TEST(ConsoleKeysThreaded, AKeyArrivingWakesTheMachinesSleep) {
    constexpr int64_t hour = int64_t(3600) * 1'000'000'000;
    for (bool before : {true, false}) {
        pipeFds in, out;
        wakeSignal w;
        {
            ansiConsoleFrontend fe(in.readEnd, out.writeEnd);
            uint8_t key = 0;
            if (before) fe.wakeOnKey(&w);
            EXPECT_FALSE(fe.GetKey(true, key));
            if (!before) fe.wakeOnKey(&w);
            EXPECT_FALSE(w.sleepFor(1));
            in.write("A");
            EXPECT_TRUE(w.sleepFor(hour));
            ASSERT_TRUE(waitKey(fe, key));
            EXPECT_EQ(key, 'A');
            in.closeWrite();
        }
    }
}

TEST(ConsoleKeysThreaded, EscapeSequencesPassUnchanged) {
    pipeFds in, out;
    {
        ansiConsoleFrontend fe(in.readEnd, out.writeEnd);
        uint8_t key = 0;
        fe.GetKey(false, key);
        in.write("\33[A");
        std::string got;
        for (int i = 0; i < 3; i++) {
            ASSERT_TRUE(waitKey(fe, key));
            got += char(key);
        }
        EXPECT_EQ(got, "\33[A");
        in.closeWrite();
    }
}

TEST(ConsoleKeysThreaded, LineFeedOwesTheRefreshOneStep) {
    pipeFds in, out;
    Apple2 a;
    {
        ansiConsoleFrontend fe(in.readEnd, out.writeEnd);
        uint8_t key = 0;
        // A newline taken before the refresh task exists owes nothing.
        fe.GetKey(false, key);
        in.write("\n");
        ASSERT_TRUE(waitKey(fe, key));
        EXPECT_EQ(key, 13);
        EXPECT_EQ(fe.extraLineFeeds.load(), nullptr);

        fe.beginRefresh();
        ASSERT_NE(fe.extraLineFeeds.load(), nullptr);
        EXPECT_EQ(out.drain(), std::string(27, '\n'));
        ASSERT_TRUE(fe.refreshOnce(a));
        out.drain();

        in.write("\n\n");
        ASSERT_TRUE(waitKey(fe, key));
        ASSERT_TRUE(waitKey(fe, key));
        EXPECT_EQ(fe.extraLineFeeds.load()->size(), 2u);
        // The screen did not change, but the owed steps make the refresh write.
        ASSERT_TRUE(fe.refreshOnce(a));
        std::string text = out.drain();
        EXPECT_EQ(text.rfind("\33[27A\33[1A\33[1A\n####", 0), 0u) << text.substr(0, 20);
        EXPECT_EQ(fe.extraLineFeeds.load()->size(), 0u);
        // The prefix is part of what is compared: the next refresh writes once more.
        EXPECT_TRUE(fe.refreshOnce(a));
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
