#include "vantorsdl/sdlMouse.h"

#include "cards/cardMouse.h"
#include "machine/apple2.h"

cardMouse* mouseCardOf(Apple2& a) {
    for (auto& c : a.cards)
        if (auto* m = dynamic_cast<cardMouse*>(c.get())) return m;
    return nullptr;
}

void sdlMouse::grab() {
    if (held) return;
    // A video driver without relative mode leaves the pointer visible and free; its moves
    // still go to the card.
    SDL_SetRelativeMouseMode(SDL_TRUE);
    held = true;
}

void sdlMouse::release() {
    if (!held) return;
    SDL_SetRelativeMouseMode(SDL_FALSE);
    held = false;
    card->press(false);
}

bool sdlMouse::putEvent(const SDL_Event& e) {
    if (!card) return false;
    switch (e.type) {
        case SDL_KEYDOWN:
            if (e.key.keysym.sym != SDLK_SCROLLLOCK || e.key.repeat) return false;
            if (held) {
                release();
            } else {
                grab();
            }
            return true;
        case SDL_KEYUP:
            return e.key.keysym.sym == SDLK_SCROLLLOCK;
        case SDL_MOUSEMOTION:
            if (!held) return false;
            card->move(e.motion.xrel, e.motion.yrel);
            return true;
        case SDL_MOUSEBUTTONDOWN:
            if (!held) {
                // The click that grabs is no press of the card's button.
                if (e.button.button == SDL_BUTTON_LEFT) grab();
                return held;
            }
            if (e.button.button == SDL_BUTTON_LEFT) card->press(true);
            return true;
        case SDL_MOUSEBUTTONUP:
            if (!held) return false;
            if (e.button.button == SDL_BUTTON_LEFT) card->press(false);
            return true;
        case SDL_WINDOWEVENT:
            if (e.window.event == SDL_WINDOWEVENT_FOCUS_LOST) release();
            return false;
        default:
            return false;
    }
}
