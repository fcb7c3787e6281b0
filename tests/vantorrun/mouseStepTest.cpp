// vantorrun's mouse steps: their parsing, and a run in which the monitor turns the card on,
// the script moves the mouse and presses its button, and a program reads them through
// READMOUSE into the slot's screen holes.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "harness/testUtil.h"
#include "vantorrun/script.h"

namespace {

struct mouseLine {
    const char* line;
    bool ok;
    int x, y;
    bool down;
    const char* message;  // of a refused line
};

class MouseStep : public testing::TestWithParam<mouseLine> {};

TEST_P(MouseStep, Parses) {
    const mouseLine& c = GetParam();
    step s;
    if (!c.ok) {
        try {
            parseStep(c.line, "t.run line 2", s);
            ADD_FAILURE() << "accepted " << c.line;
        } catch (const scriptError& e) {
            EXPECT_EQ(std::string(e.what()), std::string("t.run line 2: ") + c.message);
        }
        return;
    }
    ASSERT_TRUE(parseStep(c.line, "t.run line 2", s));
    if (std::string(c.line).starts_with("mouse-button")) {
        EXPECT_EQ(s.kind, stepKind::mouseButton);
        EXPECT_EQ(s.down, c.down);
    } else {
        EXPECT_EQ(s.kind, stepKind::mouse);
        EXPECT_EQ(s.mouseX, c.x);
        EXPECT_EQ(s.mouseY, c.y);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Lines, MouseStep,
    testing::Values(
        mouseLine{"mouse 300 200", true, 300, 200, false, ""},
        mouseLine{"mouse -32768 32767", true, -32768, 32767, false, ""},
        mouseLine{"mouse-button on", true, 0, 0, true, ""},
        mouseLine{"mouse-button off", true, 0, 0, false, ""},
        mouseLine{"mouse 3", false, 0, 0, false, "usage: mouse X Y"},
        mouseLine{"mouse 1 x", false, 0, 0, false, "mouse: bad position \"x\" (-32768 to 32767)"},
        mouseLine{"mouse 40000 1", false, 0, 0, false,
                  "mouse: bad position \"40000\" (-32768 to 32767)"},
        mouseLine{"mouse-button down", false, 0, 0, false, "usage: mouse-button on|off"}));

std::string fileText(const std::string& name) {
    auto bytes = testutil::readFile(name);
    return std::string(bytes.begin(), bytes.end());
}

// The program at $0300 calls READMOUSE of slot 4 through the offset at $C414.
const std::vector<std::string> readSteps = {
    "-disk2Slot", "-1",
    "-step",      "wait-text * 2",
    "-step",      "type C0C5:1\\r",
    "-step",      "type 300:AD 14 C4 85 06 A9 C4 85 07 A2 C4 A0 40 20 11 03 60 6C 06 00\\r",
    "-step",      "mouse 300 200",
    "-step",      "mouse-button on",
    "-step",      "type 300G\\r",
    "-step",      "expect-mem 047C 2C",
    "-step",      "expect-mem 057C 01",
    "-step",      "expect-mem 04FC C8",
    "-step",      "expect-mem 05FC 00",
    "-step",      "expect-mem 077C A0",
};

int run(const testutil::tempFolder& dir, std::vector<std::string> args) {
    std::string command =
        "cd '" + dir.path.string() + "' && timeout 60 '" VANTOR_BINARY_DIR "/vantorrun/vantorrun'";
    for (const auto& a : args) command += " '" + a + "'";
    command += " > run.out 2> run.err < /dev/null";
    const int s = std::system(command.c_str());
    return WIFEXITED(s) ? WEXITSTATUS(s) : -1;
}

TEST(MouseSteps, MoveAndPressReachTheProgram) {
    testutil::tempFolder dir;
    std::vector<std::string> args = {"-mouseSlot", "4", "-thunderClockCardSlot", "-1"};
    args.insert(args.end(), readSteps.begin(), readSteps.end());
    EXPECT_EQ(run(dir, args), 0) << fileText(dir.file("run.err"));
}

TEST(MouseSteps, NeedTheCard) {
    testutil::tempFolder dir;
    EXPECT_EQ(run(dir, {"-disk2Slot", "-1", "-step", "mouse-button on"}), 1);
    EXPECT_NE(fileText(dir.file("run.err"))
                  .find("vantorrun: step 1: mouse-button on: the machine has no mouse card "
                        "(give -mouseSlot)"),
              std::string::npos)
        << fileText(dir.file("run.err"));
}

}  // namespace
