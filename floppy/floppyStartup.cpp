// Placeholder until the floppy subsystem lands.
#include "floppy/floppyStartup.h"

#include "machine/apple2.h"
#include "machine/errors.h"

bool isDiskette(const std::string&) { return false; }
void showWozInfo(const std::string&) { throw startupError("WOZ support is not built yet"); }
void Apple2::AddDisk2(int, const std::string&, const std::string&, const std::string&) {}
