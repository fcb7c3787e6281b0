// Nibble and sector images: the loaders, and the floppy medium of a file's bytes.
#include "floppy/fileNib.h"

#include <cctype>
#include <utility>

#include "common/errors.h"
#include "floppy/fileWoz.h"
#include "resources/resources.h"

namespace {

bool endsWithPo(const std::string& name) {
    if (name.size() < 2) return false;
    char a = char(std::tolower(static_cast<unsigned char>(name[name.size() - 2])));
    char b = char(std::tolower(static_cast<unsigned char>(name[name.size() - 1])));
    return a == 'p' && b == 'o';
}

}  // namespace

bool isFileNib(std::span<const uint8_t> data) {
    return data.size() == size_t(nibImageSize);
}
bool isFileDsk(std::span<const uint8_t> data) {
    return data.size() == size_t(dskImageSize);
}

std::shared_ptr<fileNib> newFileNib(std::span<const uint8_t> data, const std::string& filename,
                                    bool openFile) {
    auto f = std::make_shared<fileNib>();
    f->data.assign(data.begin(), data.end());
    f->data.resize(nibImageSize);
    if (!filename.empty()) {
        f->filename = filename;
        f->supportsWrite = true;
        if (openFile) f->openImageFile();
    }
    return f;
}

std::shared_ptr<fileNib> newFileDsk(std::span<const uint8_t> data, const std::string& filename,
                                    bool openFile) {
    std::vector<uint8_t> padded;
    if (data.size() < size_t(dskImageSize)) {
        padded.assign(data.begin(), data.end());
        padded.resize(dskImageSize);
        data = padded;
    }
    auto f = std::make_shared<fileNib>();
    f->logicalOrder = endsWithPo(filename) ? &prodosSectorsLogicalOrder : &dos33SectorsLogicalOrder;
    f->filename = filename;
    // A disk of the store, or one made in memory, has no file to be saved into.
    f->supportsWrite = !filename.empty() && !filename.starts_with(internalResourcePrefix);
    if (openFile) f->openImageFile();
    f->data.reserve(nibImageSize);
    for (int t = 0; t < nibTracks; t++) {
        auto enc = nibEncodeTrack(data.subspan(size_t(t) * dskBytesPerTrack, dskBytesPerTrack),
                                  defaultVolume, uint8_t(t), *f->logicalOrder);
        f->data.insert(f->data.end(), enc.begin(), enc.end());
    }
    return f;
}

std::shared_ptr<diskette> newDisketteFromData(std::vector<uint8_t> data,
                                              const std::string& filename, bool openFile) {
    if (isFileNib(data))
        return std::make_shared<diskette16sectorWritable>(newFileNib(data, filename, openFile));
    if (isFileDsk(data))
        return std::make_shared<diskette16sectorWritable>(newFileDsk(data, filename, openFile));
    if (isFileWoz(data)) {
        auto woz = newFileWoz(data);
        if (woz->info.DiskType != 1) throw startupError("Only 5.25 disks are supported");
        if (woz->info.BootSectorFormat == 2)
            throw startupError("Woz 13 sector disks are not supported");
        // Flux timings are not read: such a disk would never boot.
        if (!woz->fluxMap.empty() && !woz->hasBitTracks())
            throw startupError("Woz disks with flux tracks only are not supported");
        return newDisquetteWoz(std::move(woz), filename, openFile);
    }
    std::string head;  // the first bytes, where a format puts its signature
    for (size_t i = 0; i < data.size() && i < 8; i++) head += strprintf(" %02X", data[i]);
    throw startupError(strprintf(
        "Diskette format not supported: %s is %zu bytes%s%s; a floppy image is a DSK, DO or PO "
        "of %d bytes, a NIB of %d bytes or a WOZ file (WOZ1 or WOZ2 header)",
        filename.c_str(), data.size(), head.empty() ? "" : ", starting", head.c_str(), dskImageSize,
        nibImageSize));
}
