#include "cards/cardFastChip.h"

#include <memory>

namespace {

enum fastChipRegister : int { fcLock, fcEnable, fcSpeed, fcConfig, fcConfigValue };

constexpr uint8_t unlockValue = 0x6A;
constexpr uint8_t unlockWrites = 4;
constexpr uint8_t fastestNormalSpeed = 9;

void fastChipWrite(ioC0Page&, uint8_t v, void* ctx, int arg) {
    cardFastChip& c = *static_cast<cardFastChip*>(ctx);
    switch (arg) {
        case fcLock:
            if (v == unlockValue) {
                c.unlockCounter++;
                if (c.unlockCounter >= unlockWrites) c.unlocked = true;
            } else {
                // Locking leaves the speed as it is.
                c.unlocked = false;
                c.unlockCounter = 0;
                c.enabled = false;
            }
            break;
        case fcEnable:
            if (c.unlocked) c.enabled = true;
            break;
        case fcSpeed:
            if (c.enabled) c.setSpeed(v);
            break;
        case fcConfig:
            if (c.enabled) c.configRegister = v;
            break;
        case fcConfigValue:
            if (c.enabled && c.configRegister == 0) c.setSpeed(v);
            break;
    }
}

}  // namespace

std::vector<uint8_t> buildFastChipRom() {
    return std::vector<uint8_t>(0x100, 0x00);
}

void cardFastChip::setSpeed(uint8_t v) {
    bool fast = v > fastestNormalSpeed;
    if (fast == accelerated) return;
    if (fast)
        port.requestFastMode();
    else
        port.releaseFastMode();
    accelerated = fast;
}

void cardFastChip::assign(const cardSlot& s) {
    const speedControl speed = s.speed();
    auto reg = [&](uint8_t address, int arg, const char* name) {
        speed.addRegister(address, softSwitchW{&fastChipWrite, this, arg, {}}, name);
    };
    reg(0x6A, fcLock, "FASTCHIP-LOCK");
    reg(0x6B, fcEnable, "FASTCHIP-ENABLE");
    reg(0x6D, fcSpeed, "FASTCHIP-SPEED");
    reg(0x6E, fcConfig, "FASTCHIP-CONFIG");
    reg(0x6F, fcConfigValue, "FASTCHIP-CONFIG");
    cardBase::assign(s);
}

void cardFastChip::saveState(stateWriter& w) const {
    w.boolean(unlocked);
    w.u8(unlockCounter);
    w.boolean(enabled);
    w.boolean(accelerated);
    w.u8(configRegister);
}

stateCommit cardFastChip::loadState(stateReader& r) {
    bool u = r.boolean();
    uint8_t counter = r.u8();
    bool e = r.boolean();
    bool acc = r.boolean();
    uint8_t config = r.u8();
    r.end();
    return [=, this] {
        unlocked = u;
        unlockCounter = counter;
        enabled = e;
        accelerated = acc;
        configRegister = config;
    };
}
