#include "vantorsdl/sdlJoysticks.h"

#include <algorithm>

#include "common/errors.h"

std::unique_ptr<sdlJoysticks> newSDLJoysticks(bool useMouseAlt) {
    if (SDL_InitSubSystem(SDL_INIT_JOYSTICK) < 0) throw startupError(SDL_GetError());
    // Axis and button changes arrive as events: nothing needs polling.
    SDL_JoystickEventState(SDL_ENABLE);

    auto j = std::make_unique<sdlJoysticks>();
    const int count = SDL_NumJoysticks();
    for (int c = 0; c < 2; c++) {
        j->controllerIds[size_t(c)] = -1;
        if (c >= count) continue;
        // The handles stay open for the life of the program.
        SDL_Joystick* handle = SDL_JoystickOpen(c);
        if (!handle) continue;
        j->controllerIds[size_t(c)] = SDL_JoystickInstanceID(handle);
        j->hasPaddle[size_t(2 * c)] = true;
        j->hasPaddle[size_t(2 * c + 1)] = true;
    }
    if (useMouseAlt && !j->hasPaddle[0]) {
        j->useMouse = true;
        j->hasPaddle[0] = true;
        j->hasPaddle[1] = true;
        j->paddle[0] = 127;
        j->paddle[1] = 127;
    }
    return j;
}

uint8_t mouseToJoyCentered(int x, int w) {
    const int64_t v = int64_t(x) - w / 2 + 127;
    return uint8_t(std::clamp<int64_t>(v, 0, 255));
}

bool sdlJoysticks::ReadButton(int i) {
    switch (i) {
        case 0:
            return button[0] || keys[0] || mousebuttons[0];
        case 1:
            return button[1] || button[2] || keys[1] || mousebuttons[1];
        case 2:
            return button[3] || keys[2] || mousebuttons[2];
        default:
            return false;
    }
}

bool sdlJoysticks::ReadPaddle(int i, uint8_t& value) {
    if (i < 0 || i > 3) return false;
    value = paddle[size_t(i)];
    return hasPaddle[size_t(i)];
}

int sdlJoysticks::controllerOf(SDL_JoystickID which) const {
    for (int c = 0; c < 2; c++)
        if (controllerIds[size_t(c)] >= 0 && controllerIds[size_t(c)] == which) return c;
    return -1;
}

void sdlJoysticks::putAxisEvent(const SDL_JoyAxisEvent& e) {
    const int c = controllerOf(e.which);
    if (c < 0 || e.axis > 1) return;
    // -32768..32767 in steps of 256 becomes 0..255, 0 reading 128.
    paddle[size_t(2 * c + e.axis)] = uint8_t((e.value >> 8) + 128);
}

void sdlJoysticks::putButtonEvent(const SDL_JoyButtonEvent& e) {
    const int c = controllerOf(e.which);
    if (c < 0 || e.button > 1) return;
    button[size_t(2 * c + e.button)] = e.state == SDL_PRESSED;
}

void sdlJoysticks::putMouseMotionEvent(const SDL_MouseMotionEvent& e, int width, int height) {
    if (!useMouse) return;
    paddle[0] = mouseToJoyCentered(e.x, width);
    paddle[1] = mouseToJoyCentered(e.y, height);
}

void sdlJoysticks::putMouseButtonEvent(const SDL_MouseButtonEvent& e) {
    const bool pressed = e.state == SDL_PRESSED;
    switch (e.button) {
        case SDL_BUTTON_LEFT:
            mousebuttons[0] = pressed;
            break;
        case SDL_BUTTON_RIGHT:
            mousebuttons[1] = pressed;
            break;
        case SDL_BUTTON_MIDDLE:
            mousebuttons[2] = pressed;
            break;
        default:
            break;
    }
}

void sdlJoysticks::putKey(const SDL_KeyboardEvent& e) {
    const bool pressed = e.type == SDL_KEYDOWN;
    if (e.keysym.sym == SDLK_LALT) keys[0] = pressed;
    if (e.keysym.sym == SDLK_RALT) keys[1] = pressed;
}
