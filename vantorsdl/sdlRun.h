// The window of the graphical program: one resizable SDL window showing the emulated screen
// about 30 times a second, the three SDL providers plugged into the machine, and the
// machine's run loop on a thread of its own.
#pragma once

#include <string>

#include "machine/apple2.h"

// Runs the window until it is closed and the machine has stopped. Returns the program's
// exit status: 0 after the window was closed, 1 when the window could not be made or a
// frame could not be shown (the message is printed on standard error).
// `stateFile`: the state the machine was restored from at start-up, for Shift+F8.
int SDLRun(Apple2* a, const std::string& stateFile = "");

// The window titles: "vt-" + name, with " - PAUSED!" while paused; the page view shows the
// name, the video mode and half the size of the four-part image.
std::string windowTitle(const std::string& name, bool paused);
std::string pageViewTitle(const std::string& name, const std::string& mode, int width, int height);

// The keys of the window, printed after the option list by -help.
std::string functionKeysHelp();
