// Floppy images named by resource names, and the Disk II installation.
#include "floppy/floppyStartup.h"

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

void Apple2::AddDisk2(int slot, const std::string& diskRomFile, const std::string& diskImage,
                      const std::string& diskBImage) {
    auto rom = loadResource(diskRomFile);
    auto c = std::make_shared<cardDisk2>();
    c->loadRom(std::move(rom));
    c->assign(this, slot);
    insertCard(c, slot);
    if (!diskImage.empty()) c->drive[0].insertDiskette(loadDiskette(diskImage), diskImage);
    if (!diskBImage.empty()) c->drive[1].insertDiskette(loadDiskette(diskBImage), diskBImage);
}

namespace {

uint64_t cyclesNow(const cardDisk2& c) {
    return c.a && c.a->cpu ? c.a->cpu->GetCycles() : 0;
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
