#include "video/cardVidHD.h"

#include <memory>

#include "machine/apple2.h"
#include "machine/softSwitches2.h"

namespace {

void ignoreWrite(ioC0Page&, uint8_t, void*, int) {}
constexpr softSwitchW ignoredW{&ignoreWrite, nullptr, 0, {}};

}  // namespace

std::vector<uint8_t> buildVidHDRom() {
    std::vector<uint8_t> rom(0x100, 0x00);
    rom[0] = 0x24;
    rom[1] = 0xEA;
    rom[2] = 0x4C;
    return rom;
}

void cardVidHD::assign(Apple2* machine, int s) {
    ioC0Page& io = *machine->io;
    io.addSoftSwitchR(0x22, notImplementedSoftSwitchR, "VIDHD-TBCOLOR");
    io.addSoftSwitchW(0x22, ignoredW, "VIDHD-TBCOLOR");
    io.addSoftSwitchR(0x29, getStatusSoftSwitch(ioDataNewVideo), "VIDHD-NEWVIDEO");
    io.addSoftSwitchW(0x29, setStatusSoftSwitch(ioDataNewVideo), "VIDHD-NEWVIDEO");
    io.addSoftSwitchR(0x34, notImplementedSoftSwitchR, "VIDHD-CLOCKCTL");
    io.addSoftSwitchW(0x34, ignoredW, "VIDHD-CLOCKCTL");
    io.addSoftSwitchR(0x35, notImplementedSoftSwitchR, "VIDHD-SHADOW");
    io.addSoftSwitchW(0x35, ignoredW, "VIDHD-SHADOW");
    cardBase::assign(machine, s);
}
