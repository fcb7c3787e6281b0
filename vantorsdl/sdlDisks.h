// Disk changes of the window program: an image file dropped on the window, F3 (drive 1 to
// the next image of the list) and F4 (eject drive 1).
//
// The window thread decides what to do; the change itself runs on the emulation thread,
// between two batches, as a task of the machine. The task reports back through a queue
// the window thread reads: whether the image went in, and the images now in the drives,
// which the window shows in its title for a while.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "machine/apple2.h"
#include "machine/boundedQueue.h"

// How long the title shows the drives after a change.
constexpr auto diskTitleTime = std::chrono::seconds(3);

// What a disk change left in the drives (file names without their folder); empty when a
// drive holds nothing, nullopt when there is no such drive.
struct driveImages {
    std::optional<std::string> drive1, drive2, hardDisk;
};

// The title while it shows the drives: "vt-" + name, then " - D1: ", " - D2: ", " - HD: "
// with each image ("empty" for an empty drive); a drive the machine lacks is left out.
std::string diskTitle(const std::string& name, const driveImages& images);
// A path's last component: "/a/b/game.dsk" and "<internal>/dos33.dsk" give "game.dsk" and
// "dos33.dsk".
std::string imageFileName(const std::string& path);

// The images F3 goes through: those of the command line, then those dropped into a floppy
// drive, each once, in that order.
class imageCycle {
  public:
    // Adds an image that is not in the list yet.
    void add(const std::string& path);
    // The image drive 1 took, so that F3 goes on from it.
    void current(const std::string& path);
    // The image after the current one (the first when none is current), or nullopt for an
    // empty list. It becomes the current one.
    std::optional<std::string> next();
    const std::vector<std::string>& images() const { return list; }

  private:
    std::vector<std::string> list;
    std::optional<size_t> at;
};

enum class diskAction {
    drop,          // a floppy image to drive 1, a block image to the hard disk
    dropShift,     // the same with drive 2
    insertDrive1,  // a floppy image to drive 1
    ejectDrive1,
};

// The result of one change, from the emulation thread.
struct diskChangeResult {
    bool changed = false;  // an image went in or out
    int floppyDrive = -1;  // 0 or 1 when a floppy went into that drive
    std::string path;
    driveImages images;
    std::string error;  // why the change was refused, as printed on standard error
};

// The title a change shows for a while: the drives' title when an image went in or out,
// "vt-" + name + " - " + the message when the change was refused, empty otherwise.
std::string changeTitle(const std::string& name, const diskChangeResult& r);

class diskChanger {
  public:
    // Reads the drives' images: call before the machine runs.
    explicit diskChanger(Apple2* a);

    // A file dropped on the window: a floppy image to drive 1 (drive 2 with `shift`), a
    // block image to the hard disk of slot 7 when the machine has one.
    void drop(const std::string& path, bool shift);
    void nextDisk();    // F3
    void ejectDisk1();  // F4

    // Results of the changes done since the last call; window thread.
    std::vector<diskChangeResult> takeResults();

    imageCycle cycle;

  private:
    void post(diskAction action, const std::string& path);
    Apple2* a;
    std::shared_ptr<boundedQueue<diskChangeResult>> results;
};

// The change itself, on the emulation thread (or before it runs). A file that cannot be
// used prints its start-up message on standard error, keeps it in the result and changes
// nothing.
diskChangeResult changeDisk(Apple2& a, diskAction action, const std::string& path);
