// The game port provider: SDL events made up in the test (no device), the controllers that
// SDL finds (none, or one virtual controller), and a 6502 paddle-reading loop on a whole
// machine that reads the positions through the paddle timer.
#include <SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <string>
#include <vector>

#include "harness/machineHarness.h"
#include "machine/apple2.h"
#include "system/mainApple.h"
#include "vantorsdl/sdlJoysticks.h"

namespace {

SDL_JoyAxisEvent axisEvent(SDL_JoystickID which, int axis, int value) {
    SDL_JoyAxisEvent e{};
    e.type = SDL_JOYAXISMOTION;
    e.which = which;
    e.axis = uint8_t(axis);
    e.value = Sint16(value);
    return e;
}

SDL_JoyButtonEvent buttonEvent(SDL_JoystickID which, int button, bool pressed) {
    SDL_JoyButtonEvent e{};
    e.type = pressed ? SDL_JOYBUTTONDOWN : SDL_JOYBUTTONUP;
    e.which = which;
    e.button = uint8_t(button);
    e.state = pressed ? SDL_PRESSED : SDL_RELEASED;
    return e;
}

SDL_MouseMotionEvent motionEvent(int x, int y) {
    SDL_MouseMotionEvent e{};
    e.type = SDL_MOUSEMOTION;
    e.x = x;
    e.y = y;
    return e;
}

SDL_MouseButtonEvent mouseButtonEvent(int button, bool pressed) {
    SDL_MouseButtonEvent e{};
    e.type = pressed ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
    e.button = uint8_t(button);
    e.state = pressed ? SDL_PRESSED : SDL_RELEASED;
    return e;
}

SDL_KeyboardEvent keyEvent(SDL_Keycode sym, bool pressed) {
    SDL_KeyboardEvent e{};
    e.type = pressed ? SDL_KEYDOWN : SDL_KEYUP;
    e.state = pressed ? SDL_PRESSED : SDL_RELEASED;
    e.keysym.sym = sym;
    return e;
}

// -1 when the paddle is not connected.
int paddleOf(sdlJoysticks& j, int i) {
    uint8_t v = 0x55;
    return j.ReadPaddle(i, v) ? int(v) : -1;
}

std::vector<bool> buttonsOf(sdlJoysticks& j) {
    return {j.ReadButton(0), j.ReadButton(1), j.ReadButton(2)};
}

// ---- events on a provider made without SDL, controllers 0 and 1 numbered 0 and 1 ----

struct axisCase {
    int value;
    int paddle;
};

class JoysticksAxis : public ::testing::TestWithParam<axisCase> {};

TEST_P(JoysticksAxis, ValueToPosition) {
    sdlJoysticks j;
    j.putAxisEvent(axisEvent(1, 1, GetParam().value));
    EXPECT_EQ(int(j.paddle[3]), GetParam().paddle);
}

INSTANTIATE_TEST_SUITE_P(Values, JoysticksAxis,
                         ::testing::Values(axisCase{-32768, 0}, axisCase{-32513, 0},
                                           axisCase{-32512, 1}, axisCase{-257, 126},
                                           axisCase{-256, 127}, axisCase{-1, 127}, axisCase{0, 128},
                                           axisCase{255, 128}, axisCase{256, 129},
                                           axisCase{32767, 255}));

struct axisRoute {
    SDL_JoystickID which;
    int axis;
    int paddle;  // -1: ignored
};

class JoysticksAxisRoute : public ::testing::TestWithParam<axisRoute> {};

TEST_P(JoysticksAxisRoute, ControllerAndAxisToPaddle) {
    const axisRoute& r = GetParam();
    sdlJoysticks j;
    j.putAxisEvent(axisEvent(r.which, r.axis, -32768));
    for (int i = 0; i < 4; i++) EXPECT_EQ(int(j.paddle[size_t(i)]), i == r.paddle ? 0 : 255);
}

INSTANTIATE_TEST_SUITE_P(Routes, JoysticksAxisRoute,
                         ::testing::Values(axisRoute{0, 0, 0}, axisRoute{0, 1, 1},
                                           axisRoute{1, 0, 2}, axisRoute{1, 1, 3},
                                           axisRoute{0, 2, -1}, axisRoute{1, 5, -1},
                                           axisRoute{2, 0, -1}, axisRoute{-1, 0, -1}));

struct buttonRoute {
    const char* name;
    void (*press)(sdlJoysticks& j, bool pressed);
    int appleButton;  // -1: none
};

const buttonRoute buttonRoutes[] = {
    {"Controller0Button0", [](sdlJoysticks& j, bool p) { j.putButtonEvent(buttonEvent(0, 0, p)); },
     0},
    {"Controller0Button1", [](sdlJoysticks& j, bool p) { j.putButtonEvent(buttonEvent(0, 1, p)); },
     1},
    {"Controller1Button0", [](sdlJoysticks& j, bool p) { j.putButtonEvent(buttonEvent(1, 0, p)); },
     1},
    {"Controller1Button1", [](sdlJoysticks& j, bool p) { j.putButtonEvent(buttonEvent(1, 1, p)); },
     2},
    {"Controller0Button2", [](sdlJoysticks& j, bool p) { j.putButtonEvent(buttonEvent(0, 2, p)); },
     -1},
    {"Controller2Button0", [](sdlJoysticks& j, bool p) { j.putButtonEvent(buttonEvent(2, 0, p)); },
     -1},
    {"LeftAlt", [](sdlJoysticks& j, bool p) { j.putKey(keyEvent(SDLK_LALT, p)); }, 0},
    {"RightAlt", [](sdlJoysticks& j, bool p) { j.putKey(keyEvent(SDLK_RALT, p)); }, 1},
    {"LetterKey", [](sdlJoysticks& j, bool p) { j.putKey(keyEvent(SDLK_a, p)); }, -1},
    {"MouseLeft",
     [](sdlJoysticks& j, bool p) { j.putMouseButtonEvent(mouseButtonEvent(SDL_BUTTON_LEFT, p)); },
     0},
    {"MouseRight",
     [](sdlJoysticks& j, bool p) { j.putMouseButtonEvent(mouseButtonEvent(SDL_BUTTON_RIGHT, p)); },
     1},
    {"MouseMiddle",
     [](sdlJoysticks& j, bool p) { j.putMouseButtonEvent(mouseButtonEvent(SDL_BUTTON_MIDDLE, p)); },
     2},
    {"MouseX1",
     [](sdlJoysticks& j, bool p) { j.putMouseButtonEvent(mouseButtonEvent(SDL_BUTTON_X1, p)); },
     -1},
};

class JoysticksButton : public ::testing::TestWithParam<buttonRoute> {};

TEST_P(JoysticksButton, DownAndUp) {
    const buttonRoute& r = GetParam();
    sdlJoysticks j;
    r.press(j, true);
    for (int b = 0; b < 3; b++) EXPECT_EQ(j.ReadButton(b), b == r.appleButton) << "button " << b;
    r.press(j, false);
    EXPECT_EQ(buttonsOf(j), std::vector<bool>({false, false, false}));
}

INSTANTIATE_TEST_SUITE_P(Sources, JoysticksButton, ::testing::ValuesIn(buttonRoutes),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(JoysticksButtons, SourcesOfOneButtonAddUp) {
    sdlJoysticks j;
    j.putKey(keyEvent(SDLK_LALT, true));
    j.putMouseButtonEvent(mouseButtonEvent(SDL_BUTTON_LEFT, true));
    j.putButtonEvent(buttonEvent(0, 0, true));
    EXPECT_TRUE(j.ReadButton(0));
    j.putMouseButtonEvent(mouseButtonEvent(SDL_BUTTON_LEFT, false));
    EXPECT_TRUE(j.ReadButton(0));
    j.putButtonEvent(buttonEvent(0, 0, false));
    EXPECT_TRUE(j.ReadButton(0));
    j.putKey(keyEvent(SDLK_LALT, false));
    EXPECT_FALSE(j.ReadButton(0));
}

TEST(JoysticksButtons, OnlyThreeButtons) {
    sdlJoysticks j;
    for (int b = 0; b < 4; b++) j.putButtonEvent(buttonEvent(b / 2, b % 2, true));
    j.putKey(keyEvent(SDLK_LALT, true));
    j.putKey(keyEvent(SDLK_RALT, true));
    for (int b : {SDL_BUTTON_LEFT, SDL_BUTTON_MIDDLE, SDL_BUTTON_RIGHT})
        j.putMouseButtonEvent(mouseButtonEvent(b, true));
    EXPECT_EQ(buttonsOf(j), std::vector<bool>({true, true, true}));
    EXPECT_FALSE(j.ReadButton(3));
    EXPECT_FALSE(j.ReadButton(-1));
}

struct mouseCase {
    int x;
    int w;
    int paddle;
};

class JoysticksMouse : public ::testing::TestWithParam<mouseCase> {};

TEST_P(JoysticksMouse, CoordinateToPosition) {
    EXPECT_EQ(int(mouseToJoyCentered(GetParam().x, GetParam().w)), GetParam().paddle);
}

INSTANTIATE_TEST_SUITE_P(
    Positions, JoysticksMouse,
    ::testing::Values(
        // A window 1120 pixels wide: its centre reads 127, 128 pixels right of it 255.
        mouseCase{0, 1120, 0}, mouseCase{433, 1120, 0}, mouseCase{434, 1120, 1},
        mouseCase{560, 1120, 127}, mouseCase{687, 1120, 254}, mouseCase{688, 1120, 255},
        mouseCase{1119, 1120, 255},
        // Odd and tiny windows, and pointers outside the window.
        mouseCase{50, 101, 127}, mouseCase{0, 1, 127}, mouseCase{0, 0, 127},
        mouseCase{-200, 1120, 0}, mouseCase{INT_MAX, 1120, 255}, mouseCase{INT_MIN, 2, 0},
        mouseCase{0, INT_MAX, 0}));

TEST(JoysticksMouseMotion, MovesPaddlesOnlyWhenTheMouseServes) {
    sdlJoysticks j;
    j.putMouseMotionEvent(motionEvent(0, 0), 1120, 768);
    EXPECT_EQ(int(j.paddle[0]), 255);
    EXPECT_EQ(int(j.paddle[1]), 255);
    j.useMouse = true;
    j.putMouseMotionEvent(motionEvent(600, 300), 1120, 768);
    EXPECT_EQ(int(j.paddle[0]), 600 - 560 + 127);
    EXPECT_EQ(int(j.paddle[1]), 300 - 384 + 127);
    EXPECT_EQ(int(j.paddle[2]), 255);
    EXPECT_EQ(int(j.paddle[3]), 255);
}

TEST(JoysticksPaddles, UnconnectedAndOutOfRange) {
    sdlJoysticks j;
    for (int i = -1; i <= 4; i++) EXPECT_EQ(paddleOf(j, i), -1) << "paddle " << i;
    j.hasPaddle[2] = true;
    EXPECT_EQ(paddleOf(j, 2), 255);
}

// ---- the controllers that SDL finds ----

class JoysticksSDL : public ::testing::Test {
  protected:
    void SetUp() override {
        if (SDL_InitSubSystem(SDL_INIT_JOYSTICK) < 0)
            GTEST_SKIP() << "SDL joysticks unavailable: " << SDL_GetError();
        inits = 1;
    }
    void TearDown() override {
        if (virtualIndex >= 0) SDL_JoystickDetachVirtual(virtualIndex);
        for (; inits > 0; inits--) SDL_QuitSubSystem(SDL_INIT_JOYSTICK);
    }
    std::unique_ptr<sdlJoysticks> make(bool useMouseAlt) {
        inits++;
        return newSDLJoysticks(useMouseAlt);
    }
    bool noRealController() const { return SDL_NumJoysticks() == 0; }

    int inits = 0;
    int virtualIndex = -1;
};

TEST_F(JoysticksSDL, NoControllerTheMouseServes) {
    if (!noRealController()) GTEST_SKIP() << "a game controller is connected";
    auto j = make(true);
    EXPECT_TRUE(j->useMouse);
    EXPECT_EQ(paddleOf(*j, 0), 127);
    EXPECT_EQ(paddleOf(*j, 1), 127);
    EXPECT_EQ(paddleOf(*j, 2), -1);
    EXPECT_EQ(paddleOf(*j, 3), -1);
    // The left edge of a window 1120 pixels wide.
    j->putMouseMotionEvent(motionEvent(0, 200), 1120, 768);
    EXPECT_EQ(paddleOf(*j, 0), 0);
    EXPECT_EQ(paddleOf(*j, 1), 0);
    j->putMouseMotionEvent(motionEvent(560 + 128, 384), 1120, 768);
    EXPECT_EQ(paddleOf(*j, 0), 255);
    EXPECT_EQ(paddleOf(*j, 1), 127);
    // With no controller open, no controller event reaches a paddle.
    j->putAxisEvent(axisEvent(0, 0, 0));
    EXPECT_EQ(paddleOf(*j, 0), 255);
}

TEST_F(JoysticksSDL, NoControllerNoMouse) {
    if (!noRealController()) GTEST_SKIP() << "a game controller is connected";
    auto j = make(false);
    EXPECT_FALSE(j->useMouse);
    for (int i = 0; i < 4; i++) EXPECT_EQ(paddleOf(*j, i), -1) << "paddle " << i;
}

TEST_F(JoysticksSDL, OneController) {
    if (!noRealController()) GTEST_SKIP() << "a game controller is connected";
    virtualIndex = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, 2, 2, 0);
    if (virtualIndex < 0) GTEST_SKIP() << "no virtual controller: " << SDL_GetError();
    const SDL_JoystickID id = SDL_JoystickGetDeviceInstanceID(virtualIndex);
    auto j = make(true);
    EXPECT_FALSE(j->useMouse);
    EXPECT_EQ(paddleOf(*j, 0), 255);
    EXPECT_EQ(paddleOf(*j, 1), 255);
    EXPECT_EQ(paddleOf(*j, 2), -1);
    EXPECT_EQ(paddleOf(*j, 3), -1);
    j->putMouseMotionEvent(motionEvent(0, 0), 1120, 768);
    EXPECT_EQ(paddleOf(*j, 0), 255);
    j->putAxisEvent(axisEvent(id, 0, -1));
    j->putAxisEvent(axisEvent(id, 1, 256));
    EXPECT_EQ(paddleOf(*j, 0), 127);
    EXPECT_EQ(paddleOf(*j, 1), 129);
    j->putButtonEvent(buttonEvent(id, 1, true));
    EXPECT_EQ(buttonsOf(*j), std::vector<bool>({false, true, false}));
}

// ---- through the paddle timer of a whole machine ----

// A paddle read of 11 cycles a count, like the monitor's PREAD with a taken branch:
//   $6000  LDA $C070      strobe the timers
//   $6003  LDY #$00
//   $6005  LDA $C064+n
//   $6008  BPL $600E      timer run out
//   $600A  INY
//   $600B  JMP $6005
//   $600E  JMP $600E      done, Y holds the count
class JoysticksMachine : public ::testing::Test {
  protected:
    void SetUp() override {
        try {
            a = MainApple({"-model", "2plus", "-disk2Slot", "-1"});
        } catch (const std::exception& e) {
            GTEST_SKIP() << "no machine from the embedded store: " << e.what();
        }
        ASSERT_TRUE(a);
        testutil::powerOn(*a);
        const opcodeTable& ops = *a->cpu->opcodes;
        ASSERT_EQ(ops[0xAD].cycles + ops[0x10].cycles + ops[0xC8].cycles + ops[0x4C].cycles, 11)
            << "the loop is not 11 cycles a count";
    }

    // The count of the loop for paddle n, or -1 when it does not end.
    int pread(int n) {
        std::vector<uint8_t>& ram = *a->mmu->physicalMainRAM->data;
        const std::vector<uint8_t> loop = {0xAD, 0x70, 0xC0, 0xA0, 0x00, 0xAD, uint8_t(0x64 + n),
                                           0xC0, 0x10, 0x04, 0xC8, 0x4C, 0x05, 0x60,
                                           0x4C, 0x0E, 0x60};
        std::copy(loop.begin(), loop.end(), ram.begin() + 0x6000);
        a->cpu->reg.setPC(0x6000);
        for (int k = 0; k < 2000; k++) {
            if (a->cpu->reg.getPC() == 0x600E) return a->cpu->reg.getY();
            a->cpu->ExecuteInstruction();
        }
        return -1;
    }

    std::unique_ptr<Apple2> a;
};

TEST_F(JoysticksMachine, ControllerAxisSweepsPaddle0) {
    // Controller 0 open, as newSDLJoysticks leaves it.
    sdlJoysticks j;
    j.hasPaddle[0] = true;
    j.hasPaddle[1] = true;
    a->SetJoysticksProvider(&j);
    for (int v = 0; v < 256; v++) {
        j.putAxisEvent(axisEvent(0, 0, (v - 128) * 256));
        ASSERT_EQ(pread(0), v) << "axis " << (v - 128) * 256;
    }
    j.putAxisEvent(axisEvent(0, 0, 32767));
    EXPECT_EQ(pread(0), 255);
    j.putAxisEvent(axisEvent(0, 0, -32768));
    EXPECT_EQ(pread(0), 0);
    j.putAxisEvent(axisEvent(0, 1, 0));
    EXPECT_EQ(pread(1), 128);
}

TEST_F(JoysticksMachine, MouseAcrossTheWindowSweepsPaddles) {
    if (SDL_InitSubSystem(SDL_INIT_JOYSTICK) < 0)
        GTEST_SKIP() << "SDL joysticks unavailable: " << SDL_GetError();
    const bool noController = SDL_NumJoysticks() == 0;
    std::unique_ptr<sdlJoysticks> j;
    if (noController) j = newSDLJoysticks(true);
    SDL_QuitSubSystem(SDL_INIT_JOYSTICK);
    if (noController) SDL_QuitSubSystem(SDL_INIT_JOYSTICK);
    if (!noController) GTEST_SKIP() << "a game controller is connected";

    a->SetJoysticksProvider(j.get());
    EXPECT_EQ(pread(0), 127);
    EXPECT_EQ(pread(1), 127);
    const int w = 1120, h = 768;
    int previous = 0;
    for (int x = 0; x < w; x++) {
        j->putMouseMotionEvent(motionEvent(x, h - 1 - x % h), w, h);
        const int count = pread(0);
        ASSERT_EQ(count, std::clamp(x - w / 2 + 127, 0, 255)) << "x " << x;
        ASSERT_GE(count, previous);
        previous = count;
    }
    EXPECT_EQ(previous, 255);
    for (int y : {0, 256, 384, 511, 767}) {
        j->putMouseMotionEvent(motionEvent(0, y), w, h);
        EXPECT_EQ(pread(1), std::clamp(y - h / 2 + 127, 0, 255)) << "y " << y;
    }
}

}  // namespace
