// The RGB output of an 80-column card of the IIe era: a two-bit mode register for double
// hi-res, loaded by the sequence TEXTOFF, ANN3 off, ANN3 on (80COL latched into the first
// bit), ANN3 off, ANN3 on (80COL latched into the second bit). It is not a slot card: it has
// no ROM and lives only through its three soft switches, which it takes from the display's
// (its cardSlot is cardSlot::noSlot, with the video service alone).
#pragma once

#include <cstdint>
#include <vector>

#include "machine/cardBase.h"

class cardRGB : public card {
public:
    uint8_t step = 0;  // progress of the mode-register sequence, 0..4
    // The display's status bytes, once assigned.
    relaxedByte* status = nullptr;

    // Installs the card's switches at $C050, $C05E and $C05F over the machine's own.
    void assign(const cardSlot& slot) override;
    void loadRom(std::vector<uint8_t>) override {}
    void saveState(stateWriter& w) const override { w.u8(step); }
    stateCommit loadState(stateReader& r) override {
        uint8_t s = r.u8();
        if (s > 4) r.fail("a mode-register step above 4");
        r.end();
        return [=, this] { step = s; };
    }
};
