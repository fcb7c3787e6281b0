// The console program's Disk II controller: one drive, half-track stepping, images kept in
// memory only (the image file is never written).
#pragma once

#include <string>

class Apple2;

// Inserts the console's Disk II card in `slot` with the ROM file `romFile` and, when
// `diskFile` is not empty, that image in drive 1. Throws startupError on a bad file.
void addConsoleDisk2(Apple2& a, int slot, const std::string& romFile, const std::string& diskFile);
