#include "video/cardRGB.h"

#include <memory>

#include "machine/apple2.h"

namespace {

enum rgbSwitch : int { rgbTextOff, rgbAnn3Off, rgbAnn3On };

uint8_t rgbSoftSwitch(ioC0Page& io, void* ctx, int arg) {
    cardRGB& c = *static_cast<cardRGB*>(ctx);
    auto& data = io.softSwitchesData;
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

cardRGB* setupRGBCard(Apple2* a) {
    auto c = std::make_shared<cardRGB>();
    a->io->softSwitchesData[ioFlagRGBCardActive] = ssOn;
    a->io->addSoftSwitchRW(0x50, softSwitchR{rgbSoftSwitch, c.get(), rgbTextOff}, "TEXTOFF");
    a->io->addSoftSwitchRW(0x5E, softSwitchR{rgbSoftSwitch, c.get(), rgbAnn3Off}, "ANN3OFF-RGB");
    a->io->addSoftSwitchRW(0x5F, softSwitchR{rgbSoftSwitch, c.get(), rgbAnn3On}, "ANN3ON-RGB");
    // Not in a slot: kept alive with the machine's other cards for its switches.
    a->replacedCards.push_back(c);
    return c.get();
}
