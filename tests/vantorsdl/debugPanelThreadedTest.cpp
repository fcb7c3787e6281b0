// The window's debugger with the machine on its own thread: the key from the window thread,
// commands from the terminal's thread applied by the run loop, the panel's lines read back by
// the window thread. Runs under ThreadSanitizer too.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "harness/testUtil.h"
#include "system/mainApple.h"
#include "vantorsdl/sdlDebugPanel.h"

using testutil::tempFolder;

namespace {

// Waits a bounded time for `done`, reading the panel as the window thread does meanwhile.
bool whileDrawing(sdlDebugPanel& panel, const std::function<bool()>& done) {
    for (int i = 0; i < 1000; i++) {
        if (panel.shown()) (void)panel.lines();
        (void)panel.takeNotices();
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

size_t count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) n++;
    return n;
}

}  // namespace

TEST(DebugPanelThreaded, KeyCommandsAndPanelFromTheirOwnThreads) {
    tempFolder dir;
    auto a = MainApple({"-model", "2plus", "-mhz", "0", "-disk2Slot", "-1"});
    ASSERT_TRUE(a);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const std::string outFile = dir.file("answers.txt");
    std::FILE* out = std::fopen(outFile.c_str(), "w");
    ASSERT_NE(out, nullptr);
    auto answers = [&] {
        std::vector<uint8_t> b = testutil::readFile(outFile);
        return std::string(b.begin(), b.end());
    };
    {
        sdlDebugPanel panel(a.get(), nullptr, fds[0], out);
        std::thread emulation([&] { a->Run(); });
        panel.key();
        EXPECT_TRUE(whileDrawing(panel, [&] { return panel.shown(); }));
        const std::string commands = "regs\nstep 3\nmem 300 16\ncontinue\n";
        ASSERT_EQ(write(fds[1], commands.data(), commands.size()), ssize_t(commands.size()));
        EXPECT_TRUE(whileDrawing(panel, [&] { return count(answers(), "ok\n") == 4; }))
            << answers();
        EXPECT_TRUE(whileDrawing(panel, [&] { return !panel.shown(); }));
        // Held again, the panel's memory view is where `mem` looked.
        panel.key();
        EXPECT_TRUE(whileDrawing(panel, [&] { return panel.shown(); }));
        const std::vector<std::string> lines = panel.lines();
        ASSERT_EQ(lines.size(), size_t(panelRows));
        EXPECT_EQ(lines[18], "-- memory $0300");
        EXPECT_EQ(lines[19].rfind("$0300:", 0), 0u) << lines[19];
        // The key again lets the machine go on.
        panel.key();
        EXPECT_TRUE(whileDrawing(panel, [&] { return !panel.shown(); }));
        a->SendCommand(cmdStop);
        emulation.join();
    }
    close(fds[1]);
    close(fds[0]);
    std::fclose(out);
    EXPECT_EQ(answers().find("error"), std::string::npos) << answers();
}
