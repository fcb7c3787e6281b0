// What the start-up configuration needs of the floppy subsystem.
#pragma once

#include <string>

// True when the named resource is a floppy image (DSK/DO/PO, NIB or WOZ).
bool isDiskette(const std::string& name);
// Loads the WOZ file and prints its description; throws startupError on failure.
void showWozInfo(const std::string& name);
