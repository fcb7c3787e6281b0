#include "cards/cardThunderClockPlus.h"

#include <memory>

#include "resources/resources.h"

namespace {

uint8_t thunderClockRead(ioC0Page&, void* ctx, int) {
    return static_cast<cardThunderClockPlus*>(ctx)->chip.out() ? 0x80 : 0x00;
}

void thunderClockWrite(ioC0Page&, uint8_t v, void* ctx, int) {
    static_cast<cardThunderClockPlus*>(ctx)->chip.in((v & 0x02) != 0, (v & 0x04) != 0,
                                                     uint8_t((v >> 3) & 7), (v & 0x01) != 0);
}

}  // namespace

void cardThunderClockPlus::assign(const cardSlot& s) {
    addCardSoftSwitchR(0, softSwitchR{&thunderClockRead, this, 0}, "THUNDERCLOCKR");
    addCardSoftSwitchW(0, softSwitchW{&thunderClockWrite, this, 0, {}}, "THUNDERCLOCKW");
    cardBase::assign(s);
}

// The time itself is the host's: a restored clock reads the time of the restore.
void cardThunderClockPlus::saveState(stateWriter& w) const {
    w.boolean(chip.clock);
    w.boolean(chip.strobe);
    w.u8(chip.command);
    w.u64(chip.reg);
}

stateCommit cardThunderClockPlus::loadState(stateReader& r) {
    bool clk = r.boolean();
    bool stb = r.boolean();
    uint8_t cmd = r.u8();
    uint64_t reg = r.u64();
    r.end();
    return [=, this] {
        chip.clock = clk;
        chip.strobe = stb;
        chip.command = cmd;
        chip.reg = reg;
    };
}
