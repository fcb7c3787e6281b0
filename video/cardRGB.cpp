#include "video/cardRGB.h"

#include <memory>

namespace {

enum rgbSwitch : int { rgbTextOff, rgbAnn3Off, rgbAnn3On };

uint8_t rgbSoftSwitch(ioC0Page&, void* ctx, int arg) {
    cardRGB& c = *static_cast<cardRGB*>(ctx);
    relaxedByte* data = c.status;
    switch (arg) {
        case rgbTextOff:
            data[ioFlagText] = ssOff;
            c.step = 0;
            data[ioFlagRGBMode1] = ssOn;
            data[ioFlagRGBMode2] = ssOn;
            break;
        case rgbAnn3Off:
            data[ioFlagAnnunciator3] = ssOff;
            if (c.step == 0 || c.step == 2) c.step++;
            break;
        case rgbAnn3On:
            data[ioFlagAnnunciator3] = ssOn;
            if (c.step == 1) {
                data[ioFlagRGBMode1] = data[ioFlag80Col].load();
                c.step = 2;
            } else if (c.step == 3) {
                data[ioFlagRGBMode2] = data[ioFlag80Col].load();
                c.step = 4;
            }
            break;
    }
    return 0;
}

}  // namespace

void cardRGB::assign(const cardSlot& s) {
    const videoControl video = s.video();
    status = video.status();
    status[ioFlagRGBCardActive] = ssOn;
    video.addSwitchRW(0x50, softSwitchR{rgbSoftSwitch, this, rgbTextOff}, "TEXTOFF");
    video.addSwitchRW(0x5E, softSwitchR{rgbSoftSwitch, this, rgbAnn3Off}, "ANN3OFF-RGB");
    video.addSwitchRW(0x5F, softSwitchR{rgbSoftSwitch, this, rgbAnn3On}, "ANN3ON-RGB");
}
