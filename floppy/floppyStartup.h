// What the start-up configuration needs of the floppy subsystem.
#pragma once

#include <memory>
#include <string>

class Apple2;
class cardDisk2;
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

// The Disk II card of the machine (the lowest slot that holds one), or nullptr.
cardDisk2* findDisk2(Apple2& a);
// Puts the image `path` into drive 0 or 1, checked as at start-up. The medium in the drive
// is written back first and its file let go (its lock too) before the new one takes its
// file. A bad image throws startupError with the start-up's message and leaves the drive
// as it was; so does a medium whose write-back failed (its tracks would be lost), with
// unsavedMessage. Runs on the emulation thread (or before it starts).
void insertDisketteImage(cardDisk2& card, int drive, const std::string& path);
// Writes back the medium of drive 0 or 1 and takes it out; the drive is then empty. A
// medium whose write-back failed stays in, and startupError says so.
void ejectDiskette(cardDisk2& card, int drive);
// "%s can't be written back: it stays in drive %d" with the image and the drive (1 or 2).
std::string unsavedMessage(const std::string& image, int drive);
