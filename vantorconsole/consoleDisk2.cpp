/*
 * Moves the console drive's head by phase switches and turns image bytes into a diskette. A read
 * of an odd offset from 1 to 7 ends in phaseOn, which changes the selected head and passes its
 * position to the drive as quarter tracks.
 */
#include "vantorconsole/consoleDisk2.h"

#include "common/errors.h"
#include "floppy/fileNib.h"
#include "resources/resources.h"

namespace {

constexpr int maxHalfTrack = 68;

uint8_t consolePhaseOff(ioC0Page&, void* ctx, int) {
    return static_cast<cardConsoleDisk2*>(ctx)->dataLatch;
}

uint8_t consolePhaseOn(ioC0Page&, void* ctx, int phase) {
    static_cast<cardConsoleDisk2*>(ctx)->phaseOn(phase);
    return 0;
}

}  // namespace

void cardConsoleDisk2::phaseOn(int phase) {
    head& h = heads[selected];
    // Distance to the new phase, modulo 4. From phase 3 to 0 it is (0 - 3 + 4) % 4 = 1, one half
    // track inwards; from 0 to 3 it is 3, one outwards. A distance of 0 leaves the head still.
    int d = (phase - h.currentPhase + 4) % 4;
    if (d == 1 || d == 2)
        h.halfTrack++;
    else if (d == 3)
        h.halfTrack--;
    if (h.halfTrack < 0) h.halfTrack = 0;
    if (h.halfTrack > maxHalfTrack) h.halfTrack = maxHalfTrack;
    h.currentPhase = phase;
    // The medium reads track quarterTrack / 4, that is halfTrack / 2.
    drive[selected].tracksStep = 2 * h.halfTrack;
}

void cardConsoleDisk2::assign(const cardSlot& s) {
    addDisk2SoftSwitches();
    for (int p = 0; p < 4; p++) {
        addCardSoftSwitchR(uint8_t(2 * p), softSwitchR{consolePhaseOff, this, p}, "");
        addCardSoftSwitchR(uint8_t(2 * p + 1), softSwitchR{consolePhaseOn, this, p}, "");
    }
    cardBase::assign(s);
}

std::shared_ptr<diskette> newConsoleDiskette(const std::vector<uint8_t>& data,
                                             const std::string& filename) {
    if (isFileNib(data)) return newDisketteFromData(data, filename);
    if (!isFileDsk(data)) throw startupError("Invalid disk size");
    // Made without a name, for the DOS 3.3 order; then named for the write-back.
    std::shared_ptr<fileNib> nib = newFileDsk(data, "", false);
    nib->filename = filename;
    nib->supportsWrite = !filename.empty();
    nib->openImageFile();
    return std::make_shared<diskette16sectorWritable>(std::move(nib));
}
