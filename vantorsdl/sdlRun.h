// The window of the graphical program: one resizable SDL window showing the emulated screen
// about 30 times a second, the three SDL providers plugged into the machine, and the
// machine's run loop on a thread of its own.
#pragma once

#include <SDL.h>

#include <string>

#include "machine/apple2.h"
#include "recorder/mediaWriter.h"

class debugger;
class optionSet;

// How the window shows the picture, from the command line.
struct windowOptions {
    bool fullscreen = false;  // on the desktop's own display size
    // The largest whole multiple of the picture that fits the window, or (false) the largest
    // picture of its shape.
    bool integerScale = false;
    // The picture's shape: 4:3 as on the real monitor, or (false) square pixels, 280 x 192.
    bool aspect43 = false;
    bool scanlines = true;
    // The container of Shift+F12's recordings (-recordFormat).
    recordFormat recording = recordFormat::mkv;
};

// The options -fullscreen, -scale, -aspect and -scanlines in the program's table; parsed()
// gives their values, throwing startupError for a value that is none of the choices.
class windowOptionTable {
  public:
    void add(optionSet& opts);
    windowOptions parsed() const;

  private:
    bool* fullscreen = nullptr;
    std::string* scale = nullptr;
    std::string* aspect = nullptr;
    bool* scanlines = nullptr;
};

// Where the picture goes in an output of `width` x `height`: centred, of the options' shape
// and scale, the rest of the window black.
SDL_Rect pictureRect(int width, int height, const windowOptions& options);

// The text of the message box of a machine that stopped on `message`: the message, and for
// an undocumented instruction of the NMOS 6502 (`nmos`), that -undocumented runs it.
std::string stopBoxText(const std::string& message, bool nmos);

// Runs the window until it is closed and the machine has stopped. Returns the program's
// exit status: 0 after the window was closed, 1 when the window could not be made or a
// frame could not be shown (the message is printed on standard error).
// `stateFile`: the state the machine was restored from at start-up, for Shift+F8.
// The message box of a machine that stops is skipped when the environment variable
// VANTOR_NO_MESSAGE_BOX is set (the window tests' automation sets it).
// `dbg`: the debugger of -symbols or -debugPort, which Ctrl+F12 uses; without one, Ctrl+F12
// attaches one.
int SDLRun(Apple2* a, const std::string& stateFile = "", const windowOptions& options = {},
           debugger* dbg = nullptr);

// The window titles: "vt-" + name, with " - PAUSED!" while paused; the page view shows the
// name, the video mode and half the size of the four-part image.
std::string windowTitle(const std::string& name, bool paused);
std::string pageViewTitle(const std::string& name, const std::string& mode, int width, int height);

// The keys of the window, printed after the option list by -help.
std::string functionKeysHelp();
