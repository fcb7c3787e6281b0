// The game port: four paddles and three push buttons. Up to two game controllers give two
// paddles each; without one, the mouse position in the window gives paddles 0 and 1. The
// buttons come from the controllers, the two Alt keys (the open and solid Apple keys) and
// the mouse buttons, all at once.
//
// The window thread writes the state from SDL events; the emulation thread reads it. Each
// value is one byte or flag, so a reader sees the old or the new one.
#pragma once

#include <SDL.h>

#include <array>
#include <cstdint>
#include <memory>

#include "common/relaxed.h"
#include "machine/ioC0Page.h"

class sdlJoysticks : public JoysticksProvider {
  public:
    std::array<relaxedByte, 4> paddle{255, 255, 255, 255};
    std::array<relaxedBool, 4> hasPaddle{};
    // Entry 2 * c + b: button b of controller c.
    std::array<relaxedBool, 4> button{};
    // Left Alt, right Alt, and one that nothing sets.
    std::array<relaxedBool, 3> keys{};
    // Left, right and middle.
    std::array<relaxedBool, 3> mousebuttons{};
    relaxedBool useMouse;

    // SDL's instance numbers of controllers 0 and 1; -1 for one that is not there.
    std::array<SDL_JoystickID, 2> controllerIds{0, 1};

    bool ReadButton(int i) override;
    bool ReadPaddle(int i, uint8_t& value) override;

    void putKey(const SDL_KeyboardEvent& e);
    void putAxisEvent(const SDL_JoyAxisEvent& e);
    void putButtonEvent(const SDL_JoyButtonEvent& e);
    void putMouseMotionEvent(const SDL_MouseMotionEvent& e, int width, int height);
    void putMouseButtonEvent(const SDL_MouseButtonEvent& e);

  private:
    int controllerOf(SDL_JoystickID which) const;
};

// Opens the first two controllers. Without one, and with useMouseAlt, the mouse serves as
// paddles 0 and 1. Throws startupError with SDL's text when joysticks cannot be used.
std::unique_ptr<sdlJoysticks> newSDLJoysticks(bool useMouseAlt);

// One mouse coordinate as a paddle position: the window's centre reads 127, and the
// range spans 256 pixels around it whatever the window's size.
uint8_t mouseToJoyCentered(int x, int w);
