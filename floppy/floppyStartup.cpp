// Floppy images named by resource names, and the Disk II installation.
#include "floppy/floppyStartup.h"

#include "common/errors.h"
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
    if (!diskImage.empty()) c->drive[0].insertDiskette(loadDiskette(diskImage));
    if (!diskBImage.empty()) c->drive[1].insertDiskette(loadDiskette(diskBImage));
}
