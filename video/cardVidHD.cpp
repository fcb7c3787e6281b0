#include "video/cardVidHD.h"

#include <memory>

std::vector<uint8_t> buildVidHDRom() {
    std::vector<uint8_t> rom(0x100, 0x00);
    rom[0] = 0x24;
    rom[1] = 0xEA;
    rom[2] = 0x4C;
    return rom;
}

void cardVidHD::assign(const cardSlot& s) {
    const videoControl video = s.video();
    video.addIgnoredRegister(0x22, "VIDHD-TBCOLOR");
    // The display turns to super hi-res by bit 7 of this status byte.
    video.addStatusRegister(0x29, ioDataNewVideo, "VIDHD-NEWVIDEO");
    video.addIgnoredRegister(0x34, "VIDHD-CLOCKCTL");
    video.addIgnoredRegister(0x35, "VIDHD-SHADOW");
    cardBase::assign(s);
}
