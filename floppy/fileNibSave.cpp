// The file behind a nibble or sector image: opened and locked when the disk goes in, each
// track the program wrote saved into it (as disk bytes, or decoded back into sectors), and
// what could not be saved kept for a later try.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "common/errors.h"
#include "floppy/fileNib.h"
#include "floppy/imageLock.h"
#include "resources/resources.h"

namespace {

bool isUrl(const std::string& name) {
    return name.starts_with("http://") || name.starts_with("https://");
}

}  // namespace

fileNib::~fileNib() {
    closeLockedImageFile(fd);
}

void fileNib::setReadOnly(const std::string& reason, const std::string& line) {
    readOnly = true;
    readOnlyReason = reason;
    std::fflush(stdout);
    std::fprintf(stderr, "%s: the disk is write-protected\n", line.c_str());
    std::fflush(stderr);
}

void fileNib::openImageFile() {
    if (fd >= 0 || readOnly || !supportsWrite) return;
    if (isUrl(filename)) {
        setReadOnly("a disk from the network can't be saved", filename + " comes from the network");
        return;
    }
    lockedImageFile file = openLockedImageFile(filename);
    if (file.fd < 0) {
        lockedByAnother = file.lockedByAnother;
        setReadOnly(file.reason, file.line);
        return;
    }
    fd = file.fd;
}

std::string fileNib::fileProblem() const {
    return lockedImageFileProblem(fd, filename, logicalOrder ? dskImageSize : nibImageSize, true);
}

void fileNib::reportFailure(int t, const std::string& reason) {
    lastFailure = reason;
    if (quiet) return;
    std::fflush(stdout);
    std::fprintf(stderr,
                 "Track %d can't be written to %s: %s; kept in memory, the disk is now "
                 "write-protected\n",
                 t, filename.c_str(), reason.c_str());
    std::fflush(stderr);
}

bool fileNib::saveTrack(int t) {
    if (!supportsWrite) {
        unsaved.reset(size_t(t));
        if (filename.starts_with(internalResourcePrefix) && !memoryNoticeShown) {
            memoryNoticeShown = true;
            std::printf(
                "%s is the built-in disk: it keeps its changes in memory only, until "
                "the program ends\n",
                filename.c_str());
            std::fflush(stdout);
        }
        return true;
    }
    // A medium made without its file takes it at its first save.
    if (fd < 0) openImageFile();
    if (fd < 0) {
        // Written in spite of the write-protect sense: the track stays pending.
        unsaved.set(size_t(t));
        reportFailure(t, readOnlyReason);
        return false;
    }
    // A nibble image takes the track as it is; a sector image its decoded sectors.
    nibDecodeResult decoded;
    if (logicalOrder) {
        decoded = nibDecodeTrack(trackSpan(t), *logicalOrder);
    } else {
        auto bytes = trackSpan(t);
        decoded.data.assign(bytes.begin(), bytes.end());
    }
    if (!decoded.ok()) {
        // Kept in memory, never in the file as if saved: the disk is write-protected.
        unsaved.set(size_t(t));
        writeFailed = true;
        lastFailure = "its sectors can't be decoded from nibbles: " + decoded.error;
        if (!undecodable.test(size_t(t))) {
            undecodable.set(size_t(t));
            std::printf(
                "Data written can't be decoded from nibbles: track %d of %s (%s); kept "
                "in memory, the disk is now write-protected\n",
                t, filename.c_str(), decoded.error.c_str());
            std::fflush(stdout);
        }
        return false;
    }
    undecodable.reset(size_t(t));
    // Only into the file opened at load, and only while its name still leads to it with its
    // full size: never into another disk's file, never growing a truncated one back.
    std::string problem = fileProblem();
    if (problem.empty())
        problem = writeFully(fd, decoded.data.data(), decoded.data.size(),
                             off_t(t) * off_t(decoded.data.size()));
    if (!problem.empty()) {
        unsaved.set(size_t(t));
        writeFailed = true;
        reportFailure(t, problem);
        return false;
    }
    unsaved.reset(size_t(t));
    unsynced.set(size_t(t));
    return true;
}

void fileNib::retryUnsaved() {
    for (int t = 0; t < nibTracks && unsaved.any(); t++) {
        if (unsaved.test(size_t(t))) saveTrack(t);
    }
}

std::vector<uint8_t> fileNib::imageBytes() const {
    if (!logicalOrder) return data;  // a NIB image is its disk bytes
    std::vector<uint8_t> image;
    image.reserve(dskImageSize);
    for (int t = 0; t < nibTracks; t++) {
        nibDecodeResult decoded = nibDecodeTrack(trackSpan(t), *logicalOrder);
        // A track that has no sector form: the whole disk as the NIB image of its disk
        // bytes, which loses nothing the program wrote.
        if (!decoded.ok()) return data;
        image.insert(image.end(), decoded.data.begin(), decoded.data.end());
    }
    return image;
}

unsavedChanges fileNib::takeUnsaved() {
    unsavedChanges u;
    for (int t = 0; t < nibTracks; t++)
        if (unsaved.test(size_t(t))) u.tracks.push_back(t);
    if (u.tracks.empty()) return u;
    u.reason = lastFailure;
    u.image = imageBytes();
    unsaved.reset();
    return u;
}

void fileNib::sync() {
    if (fd < 0 || unsynced.none()) return;
    if (::fsync(fd) != 0) {
        // What the kernel held may be lost: write those tracks again next time.
        const std::string reason = std::strerror(errno);
        for (int t = 0; t < nibTracks; t++) {
            if (unsynced.test(size_t(t))) reportFailure(t, reason);
        }
        unsaved |= unsynced;
        writeFailed = true;
    }
    unsynced.reset();
}
