// What the start-up configuration needs of the floppy subsystem.
#pragma once

#include <memory>
#include <string>

class diskette;
class fileWoz;

// True when the named resource is a floppy image (DSK/DO/PO, NIB or WOZ).
bool isDiskette(const std::string& name);
// Loads the WOZ file and prints its description; throws startupError on failure.
void showWozInfo(const std::string& name);

// The medium for a floppy image named by a resource name; throws startupError.
std::shared_ptr<diskette> loadDiskette(const std::string& name);
// Loads and parses a WOZ file; throws startupError.
std::shared_ptr<fileWoz> loadFileWoz(const std::string& name);
