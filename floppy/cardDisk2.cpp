#include "floppy/cardDisk2.h"

#include "common/errors.h"
#include "floppy/fileNib.h"
#include "floppy/floppyStartup.h"
#include "resources/resources.h"

const std::array<int8_t, 16> cogPositions = {
    -1,  // none
    0,   // 0
    2,   // 1
    1,   // 0 1
    4,   // 2
    -1,  // 0 2: opposite
    3,   // 1 2
    2,   // 0 1 2
    6,   // 3
    7,   // 0 3
    -1,  // 1 3: opposite
    0,   // 0 1 3
    5,   // 2 3
    6,   // 0 2 3
    4,   // 1 2 3
    -1,  // all
};

int stepHead(int tracksStep, uint8_t phases) {
    int position = cogPositions[phases & 0x0F];
    if (position < 0) return tracksStep;
    int delta = position - (tracksStep % 8);
    if (delta < 0) delta += 8;
    if (delta <= 3) {
        tracksStep += delta;
        if (tracksStep > maxTracksStep) tracksStep = maxTracksStep;
    } else if (delta >= 5) {
        // A pull from behind: 3, 2 or 1 quarter tracks towards track 0.
        tracksStep += delta - 8;
        if (tracksStep < 0) tracksStep = 0;
    }
    return tracksStep;
}

void cardDisk2::moveStep(int phase, bool on) {
    cardDisk2Drive& d = drive[selected];
    if (on)
        d.phases = uint8_t(d.phases | (1 << phase));
    else
        d.phases = uint8_t(d.phases & ~(1 << phase));
    d.tracksStep = stepHead(d.tracksStep, d.phases);
}

void cardDisk2::setMotor(bool on, uint64_t cycle) {
    cardDisk2Drive& d = drive[selected];
    if (d.power == on) return;
    d.power = on;
    if (on) {
        if (port.connected()) port.requestFastMode();
        if (d.disk) d.disk->powerOn(cycle);
    } else {
        if (port.connected()) port.releaseFastMode();
        if (d.disk) d.disk->powerOff(cycle);
    }
}

void cardDisk2::select(int d, uint64_t cycle) {
    if (d == selected) return;
    const bool running = drive[selected].power;
    if (running) setMotor(false, cycle);
    selected = d;
    if (running) setMotor(true, cycle);
}

uint8_t cardDisk2::softSwitchQ6Q7(int index, uint8_t in, uint64_t cycle) {
    if (index == 0xE && q7) {
        cardDisk2Drive& d = drive[selected];
        if (d.disk) d.disk->writeEnd(cycle);
    }
    switch (index) {
        case 0xC:
            q6 = false;
            break;
        case 0xD:
            q6 = true;
            break;
        case 0xE:
            q7 = false;
            break;
        case 0xF:
            q7 = true;
            break;
    }
    processQ6Q7(in, cycle);
    return (index & 1) ? 0 : dataLatch;
}

void cardDisk2::processQ6Q7(uint8_t in, uint64_t cycle) {
    cardDisk2Drive& d = drive[selected];
    if (!d.disk) return;
    if (!q6) {
        if (!q7)
            dataLatch = d.disk->read(d.tracksStep, cycle);
        else
            d.disk->write(d.tracksStep, dataLatch, cycle);
    } else if (!q7) {
        // Write-protect sense in bit 7: set once the image file could not take a save.
        dataLatch = d.disk->writeProtected() ? 0x80 : 0;
    } else {
        dataLatch = in;
    }
}

void cardDisk2::flush() {
    for (auto& d : drive)
        if (d.disk) d.disk->flush();
}

namespace {

cardDisk2& self(void* ctx) {
    return *static_cast<cardDisk2*>(ctx);
}

uint8_t phaseSwitch(ioC0Page&, void* ctx, int arg) {
    cardDisk2& c = self(ctx);
    c.moveStep(arg >> 1, arg & 1);
    return (arg & 1) ? 0 : c.dataLatch;
}

uint8_t motorSwitch(ioC0Page&, void* ctx, int arg) {
    cardDisk2& c = self(ctx);
    c.setMotor(arg & 1, c.port.cycles());
    return (arg & 1) ? 0 : c.dataLatch;
}

uint8_t selectSwitch(ioC0Page&, void* ctx, int arg) {
    cardDisk2& c = self(ctx);
    c.select(arg & 1, c.port.cycles());
    return (arg & 1) ? 0 : c.dataLatch;
}

uint8_t q6q7Read(ioC0Page&, void* ctx, int arg) {
    cardDisk2& c = self(ctx);
    return c.softSwitchQ6Q7(arg, 0, c.port.cycles());
}

void q6q7Write(ioC0Page&, uint8_t value, void* ctx, int arg) {
    cardDisk2& c = self(ctx);
    c.softSwitchQ6Q7(arg, value, c.port.cycles());
}

}  // namespace

void cardDisk2::addDisk2SoftSwitches() {
    for (int p = 0; p < 4; p++) {
        addCardSoftSwitchR(uint8_t(2 * p), softSwitchR{phaseSwitch, this, 2 * p},
                           strprintf("PHASE%dOFF", p));
        addCardSoftSwitchR(uint8_t(2 * p + 1), softSwitchR{phaseSwitch, this, 2 * p + 1},
                           strprintf("PHASE%dON", p));
    }
    addCardSoftSwitchR(0x8, softSwitchR{motorSwitch, this, 0}, "Q4DRIVEOFF");
    addCardSoftSwitchR(0x9, softSwitchR{motorSwitch, this, 1}, "Q4DRIVEON");
    addCardSoftSwitchR(0xA, softSwitchR{selectSwitch, this, 0}, "Q5SELECT1");
    addCardSoftSwitchR(0xB, softSwitchR{selectSwitch, this, 1}, "Q5SELECT2");
    for (int i = 0xC; i <= 0xF; i++) {
        addCardSoftSwitchR(uint8_t(i), softSwitchR{q6q7Read, this, i}, "Q6Q7");
        addCardSoftSwitchW(uint8_t(i), softSwitchW{q6q7Write, this, i, {}}, "Q6Q7");
    }
}

void cardDisk2::assign(const cardSlot& s) {
    addDisk2SoftSwitches();
    cardBase::assign(s);
}

void cardDisk2::saveState(stateWriter& w) const {
    w.u8(uint8_t(selected));
    w.u8(dataLatch);
    w.boolean(q6);
    w.boolean(q7);
    for (const cardDisk2Drive& d : drive) {
        w.boolean(d.power);
        w.u8(d.phases);
        w.i32(d.tracksStep);
        w.str(d.disk ? d.imagePath : "");
        if (d.disk) {
            stateWriter medium;
            d.disk->saveState(medium);
            w.block(medium.out);
        }
    }
}

stateCommit cardDisk2::loadState(stateReader& r) {
    struct driveState {
        bool power;
        uint8_t phases;
        int tracksStep;
        std::string path;
        std::span<const uint8_t> medium;
    };
    uint8_t sel = r.u8();
    uint8_t latch = r.u8();
    bool newQ6 = r.boolean();
    bool newQ7 = r.boolean();
    if (sel > 1) r.fail("a drive number above 2");
    std::array<driveState, 2> states;
    for (driveState& d : states) {
        d.power = r.boolean();
        d.phases = r.u8();
        d.tracksStep = r.range(0, maxTracksStep);
        d.path = r.str();
        if (!d.path.empty()) d.medium = r.anyBlock();
        if (d.phases > 0x0F) r.fail("a phase above 3");
    }
    r.end();
    // The written tracks a medium could not save would go with it.
    for (size_t i = 0; i < drive.size(); i++) {
        const cardDisk2Drive& d = drive[i];
        if (d.disk && d.disk->hasUnsavedChanges())
            throw stateError("Cannot restore the state: " +
                             unsavedMessage(d.imagePath, int(i) + 1));
    }

    // The media are made from the images as the state's checks read them; they take the
    // drives at the commit.
    std::array<std::shared_ptr<diskette>, 2> media;
    std::array<bool, 2> writable = {false, false};
    for (size_t i = 0; i < drive.size(); i++) {
        const driveState& s = states[i];
        if (s.path.empty()) continue;
        const stateImage& image = r.image(s.path);
        try {
            media[i] = newDisketteFromData(image.bytes, s.path, false);
        } catch (const startupError& e) {
            throw stateError(std::string("Cannot restore the state: ") + e.what());
        }
        writable[i] = !image.readOnly;
        stateReader mr(s.medium, "disk in drive " + std::to_string(i + 1));
        media[i]->loadState(mr);
    }
    return [=, this] {
        for (size_t i = 0; i < drive.size(); i++) {
            cardDisk2Drive& d = drive[i];
            const driveState& s = states[i];
            // The old medium writes back what it holds and lets its file go (and its lock)
            // before the new one takes it.
            d.insertDiskette(nullptr);
            if (media[i] && writable[i]) media[i]->openImageFile();
            d.insertDiskette(media[i], s.path);
            d.power = s.power;
            d.phases = s.phases;
            d.tracksStep = s.tracksStep;
        }
        selected = sel;
        dataLatch = latch;
        q6 = newQ6;
        q7 = newQ7;
    };
}

std::vector<cardMedium> cardDisk2::media() const {
    std::vector<cardMedium> out;
    for (size_t i = 0; i < drive.size(); i++) {
        const cardDisk2Drive& d = drive[i];
        // A nibble or sector image keeps its file open; a WOZ disk opens it to write.
        const auto* medium = dynamic_cast<const diskette16sector*>(d.disk.get());
        out.push_back({true, d.disk != nullptr, d.disk ? d.imagePath : std::string(),
                       "the disk image in drive " + std::to_string(i + 1),
                       medium ? medium->nib->fd : -1});
    }
    return out;
}

void cardDisk2::reset() {
    const uint64_t cycle = port.cycles();
    for (size_t d = 0; d < drive.size(); d++) {
        selected = int(d);
        setMotor(false, cycle);
        drive[d].phases = 0;
    }
    selected = 0;
    q6 = false;
    q7 = false;
}
