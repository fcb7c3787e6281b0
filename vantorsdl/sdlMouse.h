// The host's mouse as the mouse card's (-mouseSlot): Scroll Lock, or a click in the window,
// grabs the pointer; Scroll Lock releases it. While it is grabbed the pointer is hidden and
// held in the window (SDL's relative mode), its moves and its left button go to the card
// and nothing else sees them. Without a mouse card nothing is grabbed.
#pragma once

#include <SDL.h>

class cardMouse;

class sdlMouse {
  public:
    explicit sdlMouse(cardMouse* card) : card(card) {}
    ~sdlMouse() { release(); }
    sdlMouse(const sdlMouse&) = delete;
    sdlMouse& operator=(const sdlMouse&) = delete;
    // The window thread's events: true when the event was the mouse card's.
    bool putEvent(const SDL_Event& e);
    bool grabbed() const { return held; }
    // Gives the pointer back (at exit, or when the window loses the focus).
    void release();

  private:
    void grab();
    cardMouse* card;
    bool held = false;
};

// The mouse card of the machine's slots, or null.
class Apple2;
cardMouse* mouseCardOf(Apple2& a);
