// The window's mouse for the mouse card: SDL events made up in the test go to the card only
// while the pointer is grabbed (Scroll Lock or a left click), and Scroll Lock or the
// window's losing the focus frees it.
#include <SDL.h>
#include <gtest/gtest.h>

#include <vector>

#include "cards/cardMouse.h"
#include "vantorsdl/sdlMouse.h"

namespace {

SDL_Event key(SDL_Keycode k, bool down = true) {
    SDL_Event e{};
    e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    e.key.keysym.sym = k;
    return e;
}

SDL_Event motion(int dx, int dy) {
    SDL_Event e{};
    e.type = SDL_MOUSEMOTION;
    e.motion.xrel = dx;
    e.motion.yrel = dy;
    return e;
}

SDL_Event click(bool down, uint8_t button = SDL_BUTTON_LEFT) {
    SDL_Event e{};
    e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
    e.button.button = button;
    return e;
}

SDL_Event focusLost() {
    SDL_Event e{};
    e.type = SDL_WINDOWEVENT;
    e.window.event = SDL_WINDOWEVENT_FOCUS_LOST;
    return e;
}

struct mouseCase {
    const char* what;
    std::vector<SDL_Event> events;
    std::vector<bool> taken;  // by the card, event by event
    bool grabbed;
    int x, y;
    bool button;
};

class WindowMouse : public testing::TestWithParam<mouseCase> {};

TEST_P(WindowMouse, GoesToTheCardWhileGrabbed) {
    const mouseCase& c = GetParam();
    cardMouse card;
    card.write(5, 0x01);  // mouse on
    {
        sdlMouse mouse(&card);
        for (size_t i = 0; i < c.events.size(); i++)
            EXPECT_EQ(mouse.putEvent(c.events[i]), c.taken[i]) << "event " << i;
        EXPECT_EQ(mouse.grabbed(), c.grabbed);
        card.write(7, 0);  // READ
        EXPECT_EQ(card.x, c.x);
        EXPECT_EQ(card.y, c.y);
        EXPECT_EQ(card.button, c.button);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Events, WindowMouse,
    testing::Values(mouseCase{"free",
                              {motion(5, 5), click(true), key(SDLK_a)},
                              {false, true, false},
                              true,
                              0,
                              0,
                              false},
                    mouseCase{"grabbed by the key",
                              {key(SDLK_SCROLLLOCK), key(SDLK_SCROLLLOCK, false), motion(7, 3),
                               motion(2, -1), click(true)},
                              {true, true, true, true, true},
                              true,
                              9,
                              2,
                              true},
                    mouseCase{"the right button is not the card's",
                              {key(SDLK_SCROLLLOCK), click(true, SDL_BUTTON_RIGHT)},
                              {true, true},
                              true,
                              0,
                              0,
                              false},
                    mouseCase{"released by the key",
                              {key(SDLK_SCROLLLOCK), click(true), key(SDLK_SCROLLLOCK),
                               motion(7, 3), click(true)},
                              {true, true, true, false, true},
                              true,
                              0,
                              0,
                              false},
                    mouseCase{"released by the focus",
                              {click(true), motion(4, 4), focusLost(), motion(4, 4)},
                              {true, true, false, false},
                              false,
                              4,
                              4,
                              false}),
    [](const auto& info) { return std::to_string(info.index); });

// Without a mouse card nothing is grabbed and every event goes on.
TEST(WindowMouse, NoCardTakesNothing) {
    sdlMouse mouse(nullptr);
    for (const SDL_Event& e : {key(SDLK_SCROLLLOCK), click(true), motion(3, 3)})
        EXPECT_FALSE(mouse.putEvent(e));
    EXPECT_FALSE(mouse.grabbed());
}

}  // namespace
