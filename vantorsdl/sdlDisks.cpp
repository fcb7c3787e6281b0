#include "vantorsdl/sdlDisks.h"

#include <algorithm>
#include <cstdio>

#include "common/errors.h"
#include "floppy/cardDisk2.h"
#include "floppy/floppyStartup.h"
#include "storage/cardHardDisk.h"

namespace {

// The hard disk a dropped block image goes to: the one of -hd or of a positional image.
constexpr int dropHardDiskSlot = 7;
// Results waiting for the window; as many as there can be tasks.
constexpr size_t resultCapacity = 100;

std::string shown(const std::string& path) {
    return path.empty() ? "empty" : imageFileName(path);
}

driveImages imagesIn(Apple2& a) {
    driveImages d;
    if (cardDisk2* c = findDisk2(a)) {
        d.drive1 = shown(c->drive[0].imagePath);
        d.drive2 = shown(c->drive[1].imagePath);
    }
    if (cardHardDisk* h = findHardDisk(a, dropHardDiskSlot)) d.hardDisk = shown(h->imagePath);
    return d;
}

}  // namespace

std::string imageFileName(const std::string& path) {
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string diskTitle(const std::string& name, const driveImages& images) {
    std::string t = "vt-" + name;
    if (images.drive1) t += " - D1: " + *images.drive1;
    if (images.drive2) t += " - D2: " + *images.drive2;
    if (images.hardDisk) t += " - HD: " + *images.hardDisk;
    return t;
}

std::string changeTitle(const std::string& name, const diskChangeResult& r) {
    if (r.changed) return diskTitle(name, r.images);
    if (!r.error.empty()) return "vt-" + name + " - " + r.error;
    return "";
}

void imageCycle::add(const std::string& path) {
    if (std::find(list.begin(), list.end(), path) == list.end()) list.push_back(path);
}

void imageCycle::current(const std::string& path) {
    auto it = std::find(list.begin(), list.end(), path);
    if (it != list.end()) at = size_t(it - list.begin());
}

std::optional<std::string> imageCycle::next() {
    if (list.empty()) return std::nullopt;
    at = at ? (*at + 1) % list.size() : 0;
    return list[*at];
}

diskChangeResult changeDisk(Apple2& a, diskAction action, const std::string& path) {
    diskChangeResult r;
    r.path = path;
    try {
        cardDisk2* floppy = findDisk2(a);
        cardHardDisk* hardDisk = findHardDisk(a, dropHardDiskSlot);
        const bool drop = action == diskAction::drop || action == diskAction::dropShift;
        if (drop && hardDisk && !isDiskette(path)) {
            insertBlockImage(*hardDisk, path);
            r.changed = true;
        } else if (!floppy) {
            r.error = "No Disk II card in the machine";
            std::fprintf(stderr, "%s\n", r.error.c_str());
        } else if (action == diskAction::ejectDrive1) {
            ejectDiskette(*floppy, 0);
            r.changed = true;
        } else {
            int drive = action == diskAction::dropShift ? 1 : 0;
            insertDisketteImage(*floppy, drive, path);
            r.changed = true;
            r.floppyDrive = drive;
        }
    } catch (const startupError& e) {
        r.error = e.what();
        std::fflush(stdout);
        std::fprintf(stderr, "%s\n", e.what());
    }
    std::fflush(stderr);
    r.images = imagesIn(a);
    return r;
}

diskChanger::diskChanger(Apple2* a)
    : a(a), results(std::make_shared<boundedQueue<diskChangeResult>>(resultCapacity)) {
    if (cardDisk2* c = findDisk2(*a)) {
        for (const cardDisk2Drive& d : c->drive)
            if (!d.imagePath.empty()) cycle.add(d.imagePath);
        cycle.current(c->drive[0].imagePath);
    }
}

void diskChanger::post(diskAction action, const std::string& path) {
    // The queue lives with the task: the window may be gone when the machine runs it.
    std::shared_ptr<boundedQueue<diskChangeResult>> out = results;
    bool posted =
        a->PostTask([out, action, path](Apple2& m) { out->tryPut(changeDisk(m, action, path)); });
    if (!posted) {
        std::fprintf(stderr, "The machine is not taking disk changes now: %s\n", path.c_str());
        std::fflush(stderr);
    }
}

void diskChanger::drop(const std::string& path, bool shift) {
    post(shift ? diskAction::dropShift : diskAction::drop, path);
}

void diskChanger::nextDisk() {
    if (std::optional<std::string> image = cycle.next()) post(diskAction::insertDrive1, *image);
}

void diskChanger::ejectDisk1() {
    post(diskAction::ejectDrive1, "");
}

std::vector<diskChangeResult> diskChanger::takeResults() {
    std::vector<diskChangeResult> done;
    while (std::optional<diskChangeResult> r = results->tryTake()) {
        if (r->floppyDrive >= 0) {
            cycle.add(r->path);
            if (r->floppyDrive == 0) cycle.current(r->path);
        }
        done.push_back(std::move(*r));
    }
    return done;
}
