// The 16-sector medium turning under the head: disk bytes read and written at the drive's
// pace, the written tracks handed to the image file, and the medium in a machine state.
#include <algorithm>

#include "floppy/fileNib.h"

uint8_t diskette16sector::read(int quarterTrack, uint64_t cycle) {
    const uint8_t* track = nib->track(trackOf(quarterTrack));
    writing = false;
    // The last byte complete by now is the latch's.
    turnTo(cycle);
    // Cycles since the last byte was complete (0 to 32 after a write).
    uint64_t ahead = nextByte - cycle;
    int since = ahead >= uint64_t(nibCyclesPerByte) ? 0 : nibCyclesPerByte - int(ahead);
    if (since < nibLatchHold) {
        int last = position == 0 ? nibBytesPerTrack - 1 : position - 1;
        return track[last];
    }
    // The register has cleared and shifts the next byte in, one bit a cell.
    int bits = since / 4;
    return uint8_t(track[position] >> (8 - bits));
}

void diskette16sector::write(int quarterTrack, uint8_t value, uint64_t cycle) {
    const int t = trackOf(quarterTrack);
    uint8_t* track = nib->track(t);
    if (writing && t == writeTrack) {
        // `position` holds the last byte written; a load after a whole turn of the disk
        // has written the track around.
        const uint64_t turn = uint64_t(nibBytesPerTrack) * nibCyclesPerByte;
        const uint64_t spacing = std::min(cycle - std::min(cycle, lastLoad), turn);
        if (spacing > uint64_t(nibCyclesPerByte))
            slack = std::min(slack + spacing - nibCyclesPerByte, turn);
        const uint8_t previous = track[position];
        if (++position == nibBytesPerTrack) position = 0;
        // In a sync gap, the time without bytes becomes more sync bytes.
        if (previous == 0xFF) {
            for (; slack >= uint64_t(nibCyclesPerByte); slack -= nibCyclesPerByte) {
                track[position] = 0xFF;
                if (++position == nibBytesPerTrack) position = 0;
            }
        }
    } else {
        // The first byte goes into the one under the head.
        turnTo(cycle);
        slack = 0;
    }
    track[position] = value;
    writing = true;
    writeTrack = t;
    lastLoad = cycle;
    // The disk turns on from the byte written: it is complete when its last bit is out.
    nextByte = cycle + nibCyclesPerByte;
}

void diskette16sectorWritable::powerOff(uint64_t cycle) {
    diskette16sector::powerOff(cycle);
    commit();
}

void diskette16sectorWritable::write(int quarterTrack, uint8_t value, uint64_t cycle) {
    int t = trackOf(quarterTrack);
    if (hasDirtyTrack && dirtyTrack != t) commit();
    diskette16sector::write(quarterTrack, value, cycle);
    hasDirtyTrack = true;
    dirtyTrack = t;
}

void diskette16sectorWritable::commit() {
    // The dirty track joins those whose save failed before; each is tried once.
    if (hasDirtyTrack) {
        nib->unsaved.set(size_t(dirtyTrack));
        hasDirtyTrack = false;
    }
    nib->retryUnsaved();
}

void diskette16sectorWritable::flush() {
    commit();
    nib->sync();
}

void diskette16sectorWritable::retrySaves() {
    nib->quiet = true;
    flush();
    nib->quiet = false;
}

unsavedChanges diskette16sectorWritable::takeUnsavedChanges() {
    if (hasDirtyTrack) {
        nib->unsaved.set(size_t(dirtyTrack));
        hasDirtyTrack = false;
    }
    return nib->takeUnsaved();
}

namespace {

constexpr uint8_t nibStateTag = 'N';

}  // namespace

void diskette16sector::saveState(stateWriter& w) const {
    w.u8(nibStateTag);
    w.i32(position);
    w.u64(nextByte);
    bool keepBytes = !nib->supportsWrite || nib->fd < 0 || nib->writeFailed;
    w.boolean(keepBytes);
    if (keepBytes) w.block(nib->data);
}

void diskette16sector::loadState(stateReader& r) {
    if (r.u8() != nibStateTag) r.fail("a medium of another kind");
    int32_t pos = r.range(0, nibBytesPerTrack - 1);
    uint64_t next = r.u64();
    std::span<const uint8_t> bytes;
    if (r.boolean()) bytes = r.block(nib->data.size());
    r.end();
    position = pos;
    nextByte = next;
    if (!bytes.empty()) std::copy(bytes.begin(), bytes.end(), nib->data.begin());
}
