// Floppy images named by resource names, and the Disk II installation.
#include "floppy/floppyStartup.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>
#include <thread>

#include "common/errors.h"
#include "core6502/execute.h"
#include "floppy/cardDisk2.h"
#include "floppy/fileNib.h"
#include "floppy/fileWoz.h"
#include "machine/apple2.h"
#include "resources/resources.h"

bool isDiskette(const std::string& name) {
    std::vector<uint8_t> data;
    try {
        data = loadResource(name);
    } catch (const startupError&) {
        return false;
    }
    return isFileNib(data) || isFileDsk(data) || isFileWoz(data);
}

std::shared_ptr<diskette> loadDiskette(const std::string& name) {
    return newDisketteFromData(loadResource(name), name);
}

std::shared_ptr<fileWoz> loadFileWoz(const std::string& name) {
    return newFileWoz(loadResource(name));
}

void showWozInfo(const std::string& name) {
    loadFileWoz(name)->dump();
}

namespace {

uint64_t cyclesNow(const cardDisk2& c) {
    return c.port.cycles();
}

// Saves what the drive's medium holds; a medium that could not take it stays in the drive.
void writeBack(cardDisk2Drive& d, int drive) {
    if (!d.disk) return;
    d.disk->flush();
    if (d.disk->hasUnsavedChanges()) throw startupError(unsavedMessage(d.imagePath, drive + 1));
}

}  // namespace

cardDisk2* findDisk2(Apple2& a) {
    for (auto& c : a.cards)
        if (auto* d = dynamic_cast<cardDisk2*>(c.get())) return d;
    return nullptr;
}

void insertDisketteImage(cardDisk2& card, int drive, const std::string& path) {
    cardDisk2Drive& d = card.drive.at(size_t(drive));
    const uint64_t now = cyclesNow(card);
    // The old disk's written tracks go to its file before that file may be read again.
    writeBack(d, drive);
    std::shared_ptr<diskette> medium = newDisketteFromData(loadResource(path), path, false);

    std::shared_ptr<diskette> old = std::move(d.disk);
    if (old && d.power) old->powerOff(now);
    old.reset();  // closes its file and so releases its lock
    medium->openImageFile();
    medium->insertedAt(now);
    if (d.power) medium->powerOn(now);
    d.insertDiskette(std::move(medium), path);
}

void ejectDiskette(cardDisk2& card, int drive) {
    cardDisk2Drive& d = card.drive.at(size_t(drive));
    writeBack(d, drive);
    if (d.disk && d.power) d.disk->powerOff(cyclesNow(card));
    d.insertDiskette(nullptr);
}

std::string unsavedMessage(const std::string& image, int drive) {
    return strprintf("%s can't be written back: it stays in drive %d", image.c_str(), drive);
}

namespace {

constexpr int unsavedNamesMax = 999;

struct exitDrive {
    cardDisk2Drive* drive;
    int number;  // 1 or 2
};

// The drives of every Disk II card, each once (a card may answer in more than one slot).
std::vector<exitDrive> disk2Drives(Apple2& a) {
    std::vector<exitDrive> drives;
    std::set<cardDisk2*> seen;
    for (auto& c : a.cards) {
        auto* card = dynamic_cast<cardDisk2*>(c.get());
        if (!card || !seen.insert(card).second) continue;
        for (int i = 0; i < 2; i++)
            if (card->drive[size_t(i)].disk) drives.push_back({&card->drive[size_t(i)], i + 1});
    }
    return drives;
}

bool isUrlName(const std::string& name) {
    return name.starts_with("http://") || name.starts_with("https://");
}

// Says what of the drive's medium is not in its file, and keeps it beside the file.
void reportUnsaved(const exitDrive& d) {
    unsavedChanges u = d.drive->disk->takeUnsavedChanges();
    const std::string image = d.drive->imagePath.empty()
                                  ? strprintf("the disk in drive %d", d.number)
                                  : d.drive->imagePath;
    std::string what =
        u.tracks.empty() ? "The changes to " + image : tracksText(u.tracks) + " of " + image;
    what += u.tracks.size() == 1 ? " was not saved" : " were not saved";
    if (!u.reason.empty()) what += " (" + u.reason + ")";

    std::string error;
    std::string beside;
    if (d.drive->imagePath.empty() || isUrlName(d.drive->imagePath))
        error = "it has no folder";
    else if (u.image.empty())
        error = "its tracks can't be put together into an image";
    else
        beside = writeUnsavedBeside(d.drive->imagePath, u.image, error);
    std::fflush(stdout);
    if (!beside.empty())
        std::fprintf(stderr, "%s: the whole disk with %s is in %s\n", what.c_str(),
                     u.tracks.size() == 1 ? "it" : "them", beside.c_str());
    else
        std::fprintf(stderr, "%s, nor could the disk be written beside it (%s): %s lost\n",
                     what.c_str(), error.c_str(), u.tracks.size() == 1 ? "it is" : "they are");
    std::fflush(stderr);
}

}  // namespace

std::string tracksText(const std::vector<int>& tracks) {
    std::string text = tracks.size() == 1 ? "Track " : "Tracks ";
    for (size_t i = 0; i < tracks.size(); i++) {
        if (i > 0) text += i + 1 == tracks.size() ? " and " : ", ";
        text += std::to_string(tracks[i]);
    }
    return text;
}

std::string writeUnsavedBeside(const std::string& path, const std::vector<uint8_t>& image,
                               std::string& error) {
    // The copy is no more open to others than the image was (private when it is gone).
    struct stat info;
    const mode_t mode = ::stat(path.c_str(), &info) == 0 ? (info.st_mode & 0666) | 0600 : 0600;
    for (int n = 1; n <= unsavedNamesMax; n++) {
        const std::string name = path + ".unsaved-" + std::to_string(n);
        // Created here or not at all: an existing file is never written over.
        int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd < 0 && errno == EEXIST) continue;
        if (fd < 0) {
            error = name + ": " + std::strerror(errno);
            return "";
        }
        const uint8_t* p = image.data();
        size_t left = image.size();
        int failure = 0;
        while (left > 0 && failure == 0) {
            ssize_t w = ::write(fd, p, left);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) {
                failure = w < 0 ? errno : EIO;
                break;
            }
            p += w;
            left -= size_t(w);
        }
        if (failure == 0 && ::fsync(fd) != 0) failure = errno;
        if (::close(fd) != 0 && failure == 0) failure = errno;
        if (failure != 0) {
            ::unlink(name.c_str());
            error = name + ": " + std::strerror(failure);
            return "";
        }
        return name;
    }
    error = strprintf("%s.unsaved-1 to -%d all exist", path.c_str(), unsavedNamesMax);
    return "";
}

bool saveDisksAtExit(Apple2& a, int attempts, std::chrono::milliseconds pause) {
    std::vector<exitDrive> drives = disk2Drives(a);
    // The floppies' failures are told once, at the end, with all their tracks.
    for (const exitDrive& d : drives) d.drive->disk->retrySaves();
    for (auto& c : a.cards)
        if (c && !dynamic_cast<cardDisk2*>(c.get())) c->flush();
    auto anyUnsaved = [&] {
        for (const exitDrive& d : drives)
            if (d.drive->disk->hasUnsavedChanges()) return true;
        return false;
    };
    for (int attempt = 1; attempt < attempts && anyUnsaved(); attempt++) {
        std::this_thread::sleep_for(pause);
        for (const exitDrive& d : drives)
            if (d.drive->disk->hasUnsavedChanges()) d.drive->disk->retrySaves();
    }
    bool saved = true;
    for (const exitDrive& d : drives) {
        if (!d.drive->disk->hasUnsavedChanges()) continue;
        saved = false;
        reportUnsaved(d);
    }
    return saved;
}
