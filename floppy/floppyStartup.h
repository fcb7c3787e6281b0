// What the start-up configuration needs of the floppy subsystem.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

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

// The end of a run: writes back what every card holds, and the media of every Disk II
// drive, trying a failed save `attempts` times in all, `pause` apart, without a line for
// each failure. What still cannot be saved is said in one line on stderr, naming the image
// and the tracks, and the whole disk with the changes in it is written beside the image as
// NAME.unsaved-N (a new file, N the first number free). Returns false when some change did
// not reach its image file.
bool saveDisksAtExit(Apple2& a, int attempts = 4,
                     std::chrono::milliseconds pause = std::chrono::milliseconds(500));
// Writes `image` into a new file `path`.unsaved-N, N counting up from 1 past the names that
// exist; returns its name, or "" with `error` set.
std::string writeUnsavedBeside(const std::string& path, const std::vector<uint8_t>& image,
                               std::string& error);
// "Track 5", "Tracks 5 and 6", "Tracks 5, 6 and 7".
std::string tracksText(const std::vector<int>& tracks);
