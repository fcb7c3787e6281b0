// The demonstration disk on the console's machine, with our ROMs: its screens fit the 40
// columns, the text window is the whole screen again after the lo-res picture, and the
// guest book line is saved into the image file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness/machineHarness.h"
#include "harness/testUtil.h"
#include "machine/apple2.h"
#include "vantorconsole/consoleMachine.h"

namespace {

using testutil::screenText;

const char* menuPrompt = "CHOOSE 0-9:";

class ConsoleDemoDisk : public testing::Test {
  protected:
    void SetUp() override {
        dir = std::make_unique<testutil::tempFolder>();
        disk =
            dir->write("demo.dsk", testutil::readFile(testutil::sourcePath("romdumps/dos33.dsk")));
        consoleOptions o;
        o.rom = testutil::sourcePath("romdumps/Apple2_Plus.rom");
        o.charRom = testutil::sourcePath("romdumps/Apple2rev7CharGen.rom");
        o.diskRom = testutil::sourcePath("romdumps/DISK2.rom");
        o.disk = disk;
        o.mhz = 0;
        a = buildConsoleApple(o);
        ASSERT_TRUE(a);
        kb.attach(*a);
        testutil::powerOn(*a);
        ASSERT_TRUE(shows(menuPrompt)) << screenText(*a);
    }
    bool shows(const std::string& text) { return testutil::runUntilText(*a, 40'000'000, text); }
    // The whole line on one row, from its first column.
    bool row(const std::string& line) {
        for (int r = 0; r < 24; r++)
            if (testutil::textRow(*a, r).rfind(line, 0) == 0) return true;
        return false;
    }

    std::unique_ptr<testutil::tempFolder> dir;
    std::string disk;
    std::unique_ptr<Apple2> a;
    testutil::scriptedKeyboard kb;
};

}  // namespace

TEST_F(ConsoleDemoDisk, MenuIsFullScreenAfterTheLoResPicture) {
    kb.type("3");
    ASSERT_TRUE(shows("PRESS A KEY")) << screenText(*a);
    kb.type(" ");
    ASSERT_TRUE(testutil::runUntil(*a, a->cpu->GetCycles() + 40'000'000, [&] {
        return kb.empty() && testutil::screenContains(*a, menuPrompt);
    })) << screenText(*a);
    EXPECT_EQ(testutil::textRow(*a, 0).substr(0, 28), "   VANTOR DEMONSTRATION DISK")
        << screenText(*a);
}

TEST_F(ConsoleDemoDisk, LeavingForTheMonitorFitsOneRow) {
    kb.type("0");
    ASSERT_TRUE(shows("0801G")) << screenText(*a);
    EXPECT_TRUE(row("0801G OR A NEW BOOT SHOWS THE MENU.")) << screenText(*a);
}

// The console saves the line into the image file, as the other programs do.
TEST_F(ConsoleDemoDisk, GuestBookIsSavedIntoTheImage) {
    const std::vector<uint8_t> before = testutil::readFile(disk);
    kb.type("9");
    ASSERT_TRUE(shows("PRESS RETURN")) << screenText(*a);
    kb.type("FROM THE CONSOLE\n");
    ASSERT_TRUE(shows("PRESS A KEY")) << screenText(*a);
    for (const char* line : {"SAVED INTO THE FILE NAMED WITH -DISK;",
                             "THE BUILT-IN DISK KEEPS IT IN MEMORY", "UNTIL THE PROGRAM ENDS."})
        EXPECT_TRUE(row(line)) << line << "\n" << screenText(*a);
    // The machine reads the line back from its disk, and the file holds it: track 1,
    // sector 0 is "GB", the length and the text with bit 7 set.
    kb.type(" ");
    ASSERT_TRUE(shows(menuPrompt)) << screenText(*a);
    EXPECT_TRUE(row(" FROM THE CONSOLE")) << screenText(*a);
    const std::vector<uint8_t> after = testutil::readFile(disk);
    ASSERT_EQ(after.size(), before.size());
    const std::string line = "FROM THE CONSOLE";
    EXPECT_EQ(after[4096], 0xC7);
    EXPECT_EQ(after[4097], 0xC2);
    ASSERT_EQ(after[4098], line.size());
    for (size_t i = 0; i < line.size(); i++) EXPECT_EQ(after[4099 + i], uint8_t(line[i] | 0x80));
    EXPECT_TRUE(std::equal(before.begin(), before.begin() + 4096, after.begin()));
}
