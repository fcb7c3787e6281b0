#include "cards/via6522.h"

#include <algorithm>

namespace {

enum : uint8_t {
    regORB = 0,
    regORA = 1,
    regDDRB = 2,
    regDDRA = 3,
    regT1CL = 4,
    regT1CH = 5,
    regT1LL = 6,
    regT1LH = 7,
    regT2CL = 8,
    regT2CH = 9,
    regSR = 10,
    regACR = 11,
    regPCR = 12,
    regIFR = 13,
    regIER = 14,
    regORANoHandshake = 15,
};

constexpr uint8_t flagSR = 0x04;
constexpr uint8_t flagsCA = 0x03;  // CA1, CA2
constexpr uint8_t flagsCB = 0x18;  // CB1, CB2

}  // namespace

uint16_t via6522::t1Value(int64_t cycle) const {
    const int64_t k = std::max<int64_t>(cycle - t1Origin, 0);
    const int64_t first = int64_t(t1Start);
    if (k <= first) return uint16_t(first - k);
    if (k == first + 1) return 0xFFFF;
    const int64_t period = int64_t(t1Latch) + 2;
    const int64_t inPeriod = (k - first - 2) % period;
    return inPeriod <= int64_t(t1Latch) ? uint16_t(int64_t(t1Latch) - inPeriod) : 0xFFFF;
}

uint16_t via6522::t2Value(int64_t cycle) const {
    const int64_t k = std::max<int64_t>(cycle - t2Origin, 0);
    return uint16_t(int64_t(t2Start) - k);
}

int64_t via6522::t1TimeoutAfter(int64_t cycle) const {
    const int64_t first = t1Origin + int64_t(t1Start) + 1;
    if (cycle < first) return first;
    const int64_t period = int64_t(t1Latch) + 2;
    return first + ((cycle - first) / period + 1) * period;
}

void via6522::t1Rebase(int64_t cycle) {
    const int64_t k = cycle - t1Origin;
    const int64_t first = int64_t(t1Start);
    if (k <= first + 1) return;
    const int64_t period = int64_t(t1Latch) + 2;
    t1Origin += first + 2 + (k - first - 2) / period * period;
    t1Start = t1Latch;
}

void via6522::sync(uint64_t cycle) {
    const int64_t now = int64_t(cycle);
    if (now < synced) {
        // The cycle count went back (a state restored, a count cleared): the timers keep
        // their phase relative to it.
        const int64_t back = synced - now;
        t1Origin -= back;
        t2Origin -= back;
        synced = now;
        return;
    }
    if (now == synced) return;
    if (t1TimeoutAfter(synced) <= now) {
        if (freeRunning() || t1Armed) ifr |= flagT1;
        t1Armed = false;
    }
    if (t2Armed && t2Timeout() <= now) {
        ifr |= flagT2;
        t2Armed = false;
    }
    // Keeps the arithmetic on small numbers, however long the chip is left alone.
    t1Rebase(now);
    if (!t2Armed && now - t2Origin > 0x20000) t2Origin += (now - t2Origin) / 0x10000 * 0x10000;
    synced = now;
}

uint64_t via6522::nextIrq(uint64_t cycle) {
    sync(cycle);
    if (irqLine()) return never;
    const int64_t now = int64_t(cycle);
    int64_t next = INT64_MAX;
    if ((ier & flagT1) && (freeRunning() || t1Armed)) next = std::min(next, t1TimeoutAfter(now));
    if ((ier & flagT2) && t2Armed) next = std::min(next, t2Timeout());
    return next == INT64_MAX ? never : uint64_t(next);
}

uint8_t via6522::read(uint8_t reg, uint64_t cycle) {
    sync(cycle);
    const int64_t now = int64_t(cycle);
    switch (reg & 0x0F) {
        case regORB:
            ifr &= uint8_t(~flagsCB);
            // Output pins read the output register, input pins their level.
            return uint8_t((orb & ddrb) | ~ddrb);
        case regORA:
            ifr &= uint8_t(~flagsCA);
            [[fallthrough]];
        case regORANoHandshake: {
            const uint8_t in = wires.inputA ? wires.inputA(wires.ctx) : 0xFF;
            return uint8_t((ora & ddra) | (in & ~ddra));
        }
        case regDDRB:
            return ddrb;
        case regDDRA:
            return ddra;
        case regT1CL:
            ifr &= uint8_t(~flagT1);
            return uint8_t(t1Value(now));
        case regT1CH:
            return uint8_t(t1Value(now) >> 8);
        case regT1LL:
            return uint8_t(t1Latch);
        case regT1LH:
            return uint8_t(t1Latch >> 8);
        case regT2CL:
            ifr &= uint8_t(~flagT2);
            return uint8_t(t2Value(now));
        case regT2CH:
            return uint8_t(t2Value(now) >> 8);
        case regSR:
            ifr &= uint8_t(~flagSR);
            return sr;
        case regACR:
            return acr;
        case regPCR:
            return pcr;
        case regIFR:
            return uint8_t(ifr | (irqLine() ? 0x80 : 0x00));
        default:  // regIER
            return uint8_t(ier | 0x80);
    }
}

void via6522::write(uint8_t reg, uint8_t value, uint64_t cycle) {
    sync(cycle);
    const int64_t now = int64_t(cycle);
    switch (reg & 0x0F) {
        case regORB:
            ifr &= uint8_t(~flagsCB);
            orb = value;
            outputsChanged(cycle);
            break;
        case regORA:
            ifr &= uint8_t(~flagsCA);
            [[fallthrough]];
        case regORANoHandshake:
            ora = value;
            outputsChanged(cycle);
            break;
        case regDDRB:
            ddrb = value;
            outputsChanged(cycle);
            break;
        case regDDRA:
            ddra = value;
            outputsChanged(cycle);
            break;
        case regT1CL:
        case regT1LL:
            t1Rebase(now);
            t1Latch = uint16_t((t1Latch & 0xFF00) | value);
            break;
        case regT1CH:
            t1Latch = uint16_t((t1Latch & 0x00FF) | value << 8);
            t1Start = t1Latch;
            t1Origin = now + 1;
            t1Armed = true;
            ifr &= uint8_t(~flagT1);
            break;
        case regT1LH:
            t1Rebase(now);
            t1Latch = uint16_t((t1Latch & 0x00FF) | value << 8);
            ifr &= uint8_t(~flagT1);
            break;
        case regT2CL:
            t2LatchLow = value;
            break;
        case regT2CH:
            t2Start = uint16_t(t2LatchLow | value << 8);
            t2Origin = now + 1;
            t2Armed = true;
            ifr &= uint8_t(~flagT2);
            break;
        case regSR:
            ifr &= uint8_t(~flagSR);
            sr = value;
            break;
        case regACR:
            acr = value;
            break;
        case regPCR:
            pcr = value;
            break;
        case regIFR:
            ifr &= uint8_t(~value & 0x7F);
            break;
        default:  // regIER
            if (value & 0x80) {
                ier |= uint8_t(value & 0x7F);
            } else {
                ier &= uint8_t(~value & 0x7F);
            }
            break;
    }
}

void via6522::reset(uint64_t cycle) {
    sync(cycle);
    ora = orb = ddra = ddrb = 0;
    acr = pcr = ifr = ier = 0;
    t1Armed = t2Armed = false;
    outputsChanged(cycle);
}

void via6522::save(stateWriter& w) const {
    for (uint8_t b : {ora, orb, ddra, ddrb, sr, acr, pcr, ifr, ier}) w.u8(b);
    w.u64(uint64_t(t1Origin));
    w.u16(t1Start);
    w.u16(t1Latch);
    w.boolean(t1Armed);
    w.u64(uint64_t(t2Origin));
    w.u16(t2Start);
    w.u8(t2LatchLow);
    w.boolean(t2Armed);
    w.u64(uint64_t(synced));
}

via6522 via6522::load(stateReader& r) {
    via6522 v;
    for (uint8_t* b : {&v.ora, &v.orb, &v.ddra, &v.ddrb, &v.sr, &v.acr, &v.pcr, &v.ifr, &v.ier})
        *b = r.u8();
    if (v.ifr & 0x80) r.fail("a 6522 interrupt flag register with bit 7 set");
    if (v.ier & 0x80) r.fail("a 6522 interrupt enable register with bit 7 set");
    v.t1Origin = int64_t(r.u64());
    v.t1Start = r.u16();
    v.t1Latch = r.u16();
    v.t1Armed = r.boolean();
    v.t2Origin = int64_t(r.u64());
    v.t2Start = r.u16();
    v.t2LatchLow = r.u8();
    v.t2Armed = r.boolean();
    v.synced = int64_t(r.u64());
    // Origins far from the cycle they are used at would overflow the timers' arithmetic.
    constexpr int64_t reach = int64_t(1) << 40;
    if (v.synced < 0 || v.t1Origin < v.synced - reach || v.t1Origin > v.synced + reach ||
        v.t2Origin < v.synced - reach || v.t2Origin > v.synced + reach)
        r.fail("6522 timers out of range");
    return v;
}
