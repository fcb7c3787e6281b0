// The four models, the main ROM loader and the Base 64A's paged ROM.
#include "system/models.h"

#include <zlib.h>

#include <array>

#include "common/errors.h"
#include "machine/apple2.h"
#include "system/romFolder.h"
#include "machine/softSwitches2.h"
#include "machine/softSwitches2e.h"
#include "resources/resources.h"

namespace {

// What the four models differ in: the name, the IIe's 64 KB of auxiliary memory and soft
// switches, the enhanced //e's 65C02, and the Base 64A's own switches.
struct modelTraits {
    const char* name;
    bool iie;
    bool cmos;
    void (*ownSwitches)(ioC0Page& io);
};

void setModel(Apple2& a, const modelTraits& m) {
    a.Name = m.name;
    a.isApple2e = m.iie;
    a.cpu = std::make_unique<State>(m.cmos ? NewCMOS65c02(a.mmu.get()) : NewNMOS6502(a.mmu.get()));
    if (m.iie) a.mmu->initExtendedRAM(1);
    addApple2SoftSwitches(*a.io);
    if (m.ownSwitches) m.ownSwitches(*a.io);
}

}  // namespace

void setApple2plus(Apple2& a) {
    setModel(a, {"Apple ][+", false, false, nullptr});
}

void setApple2e(Apple2& a) {
    setModel(a, {"Apple IIe", true, false, &addApple2ESoftSwitches});
}

void setApple2eEnhanced(Apple2& a) {
    setModel(a, {"Apple //e", true, true, &addApple2ESoftSwitches});
}

void setBase64a(Apple2& a) {
    setModel(a, {"Base 64A", false, false, &addBase64aSoftSwitches});
}

namespace {

constexpr size_t romSize12k = 0x3000;
constexpr size_t romSize16k = 0x4000;

// Dumps of the real machines' ROMs, known by their CRC-32, so that a file given for the
// wrong purpose can be named and the ROM folder can tell what each of its files serves.
constexpr knownRomDump knownDumps[] = {
    {0x1d05c1b1, romSize12k, "the Apple ][+ ROM (-model 2plus)", romRole::mainRom, "2plus"},
    {0x281592e5, romSize16k, "the Apple IIe ROM (-model 2e)", romRole::mainRom, "2e"},
    {0x1d70b193, romSize16k, "the enhanced Apple //e ROM (-model 2enh)", romRole::mainRom, "2enh"},
    {0x40ad9664, 0xC000, "the four pages of the Base 64A ROM (-model base64a, its default ROM)",
     romRole::mainRom, "base64a"},
    {0x64f415c6, 2048, "the Apple ][+ character generator (-charRom)", romRole::charRom, "2plus"},
    {0x2651014d, 4096, "the enhanced Apple //e character generator (-charRom)", romRole::charRom,
     "2enh"},
    {0xa3a51de9, 4096, "a Base 64A character generator (-charRom)", romRole::charRom, "base64a"},
    {0xce7144f6, 256, "the Disk II boot ROM (-diskRom)", romRole::diskRom, ""},
    {0x1b99c4e3, 2048, "the ThunderClock Plus firmware", romRole::thunderClockRom, ""},
};

// The family a main ROM is for, by the identification bytes the Apple II family's own
// programs read: $FBB3 is $38 on the Apple ][, $EA on the ][+, $06 on the IIe and later,
// where $FBC0 is $EA on the IIe, $E0 on the enhanced //e and $00 on the IIc.
enum class romFamily { unknown, plus, iie, iieEnhanced, iic };

romFamily familyOf(const std::vector<uint8_t>& data) {
    const size_t base = 0x10000 - data.size();
    const uint8_t id1 = data[0xFBB3 - base];
    const uint8_t id2 = data[0xFBC0 - base];
    if (id1 == 0x38 || id1 == 0xEA) return romFamily::plus;
    if (id1 != 0x06) return romFamily::unknown;
    if (id2 == 0xEA) return romFamily::iie;
    if (id2 == 0xE0) return romFamily::iieEnhanced;
    if (id2 == 0x00) return romFamily::iic;
    return romFamily::unknown;
}

const char* familyText(romFamily f) {
    switch (f) {
        case romFamily::plus:
            return "an Apple ][ or ][+ (-model 2plus)";
        case romFamily::iie:
            return "the Apple IIe (-model 2e)";
        case romFamily::iieEnhanced:
            return "the enhanced Apple //e (-model 2enh)";
        case romFamily::iic:
            return "the Apple IIc, which is not emulated";
        default:
            return "";
    }
}

// What a known dump is ("the Apple IIe ROM (-model 2e)"), or nullptr.
const char* knownAs(const std::vector<uint8_t>& data) {
    const knownRomDump* k = findKnownRomDump(data);
    return k ? k->what : nullptr;
}

// The same for a message: " (the Apple IIe ROM (-model 2e))", or "".
std::string knownNote(const std::vector<uint8_t>& data) {
    const char* what = knownAs(data);
    return what ? strprintf(" (%s)", what) : std::string();
}

}  // namespace

std::span<const knownRomDump> knownRomDumps() {
    return knownDumps;
}

void checkMainRom(const std::vector<uint8_t>& data, const std::string& file, mainRomUse use) {
    const size_t size = data.size();
    const char* target = use == mainRomUse::apple2plus   ? "the 2plus model"
                         : use == mainRomUse::base64a    ? "the base64a model"
                         : use == mainRomUse::apple2e    ? "the 2e model"
                         : use == mainRomUse::apple2eEnh ? "the 2enh model"
                         : use == mainRomUse::console    ? "the console"
                                                         : "a main ROM";
    const bool iieModel = use == mainRomUse::apple2e || use == mainRomUse::apple2eEnh;
    if (size != romSize12k && size != romSize16k) {
        throw startupError(
            strprintf("Rom size not supported: %s is %zu bytes%s; %s takes %s", file.c_str(), size,
                      knownNote(data).c_str(), target,
                      iieModel ? "16384 bytes ($C000-$FFFF)"
                               : "12288 bytes ($D000-$FFFF) or 16384 bytes ($C000-$FFFF)"));
    }
    if (use == mainRomUse::any) return;
    if (iieModel && size != romSize16k) {
        // The IIe's reset and 80-column code live in its $C100-$CFFF ROM.
        std::string known = knownNote(data);
        if (known.empty() && familyOf(data) != romFamily::unknown)
            known = strprintf(" (a ROM of %s)", familyText(familyOf(data)));
        throw startupError(strprintf(
            "Rom size not supported: %s is %zu bytes%s; %s takes the 16384 bytes of a IIe ROM "
            "($C000-$FFFF, with its $C100-$CFFF firmware)",
            file.c_str(), size, known.c_str(), target));
    }

    // The processor must find its reset vector in the ROM it sees at reset: $D000-$FFFF,
    // and on the IIe also the internal $C100-$CFFF.
    const uint16_t lowest =
        iieModel || (use == mainRomUse::console && size == romSize16k) ? 0xC100 : 0xD000;
    const size_t base = 0x10000 - size;
    const uint16_t reset = uint16_t(data[0xFFFC - base] | data[0xFFFD - base] << 8);
    if (reset < lowest) {
        throw startupError(
            strprintf("Rom cannot start %s: %s has its reset vector at $%04X, "
                      "outside the ROM ($%04X-$FFFF)%s",
                      target, file.c_str(), reset, lowest, knownNote(data).c_str()));
    }

    // A ROM whose identification bytes name another family.
    const romFamily f = familyOf(data);
    bool fits = true;
    const char* needs = "";
    switch (use) {
        case mainRomUse::apple2plus:
        case mainRomUse::base64a:
            fits = f == romFamily::unknown || f == romFamily::plus;
            needs = "an Apple ][+ ROM";
            break;
        case mainRomUse::apple2e:
            // The enhanced ROM's 65C02 instructions do not run on the IIe's 6502.
            fits = f == romFamily::unknown || f == romFamily::iie;
            needs = "an Apple IIe ROM";
            break;
        case mainRomUse::apple2eEnh:
            // The 65C02 runs the unenhanced IIe's code as well.
            fits = f == romFamily::unknown || f == romFamily::iie || f == romFamily::iieEnhanced;
            needs = "an enhanced Apple //e or Apple IIe ROM";
            break;
        case mainRomUse::console:
            // The console's processor is a 6502; a 16 KB image makes it a IIe.
            fits = f == romFamily::unknown ||
                   (size == romSize12k ? f == romFamily::plus : f == romFamily::iie);
            needs = "an Apple ][+ ROM (12 KB) or an unenhanced Apple IIe ROM (16 KB)";
            break;
        default:
            break;
    }
    if (!fits) {
        const char* known = knownAs(data);
        std::string what = known
                               ? strprintf("is %s", known)
                               : strprintf(
                                     "seems to be for %s (its identification bytes $FBB3 = $%02X, "
                                     "$FBC0 = $%02X)",
                                     familyText(f), data[0xFBB3 - base], data[0xFBC0 - base]);
        throw startupError(strprintf("Rom not for %s: %s %s; %s takes %s", target, file.c_str(),
                                     what.c_str(), target, needs));
    }
}

void LoadRom(Apple2& a, const std::string& filename) {
    std::vector<uint8_t> data = loadResource(filename);
    mainRomUse use = mainRomUse::any;
    if (a.Name == "Apple ][+") use = mainRomUse::apple2plus;
    if (a.Name == "Base 64A") use = mainRomUse::base64a;
    if (a.Name == "Apple IIe") use = mainRomUse::apple2e;
    if (a.Name == "Apple //e") use = mainRomUse::apple2eEnh;
    checkMainRom(data, filename, use);
    // 12 KB answers $D000-$FFFF; 16 KB also holds the IIe's internal $C100-$CFFF ROM.
    size_t size = data.size();
    auto rom = newMemoryRangeROM(uint16_t(0x10000 - size), toBytes(std::move(data)), "Main ROM");
    a.mmu->setPhysicalROM(0, rom);
}

void loadBase64aRom(Apple2* a, const std::string& namePrefix) {
    constexpr size_t pieceSize = 0x800;  // each file covers 2 KB of $D000-$FFFF
    constexpr int pageCount = 4;
    constexpr int fileCount = 6;
    std::array<std::vector<uint8_t>, pageCount> pages;
    for (auto& p : pages) p.reserve(pieceSize * fileCount);

    for (int i = 0; i < fileCount; i++) {
        std::string name = namePrefix + strprintf("BASE64A_%X.BIN", 0xD0 + 8 * i);
        std::vector<uint8_t> data = loadResource(name);
        // A file holds its 2 KB piece of one, two or four pages one after the other; a
        // size that is not whole pieces cannot be cut.
        if (data.empty() || data.size() % pieceSize != 0) {
            throw startupError(
                strprintf("Rom size not supported: %s is %zu bytes; a piece of "
                          "the Base 64A ROM is 2048 bytes or a multiple of them",
                          name.c_str(), data.size()));
        }
        for (int j = 0; j < pageCount; j++) {
            size_t start = (size_t(j) * pieceSize) % data.size();
            pages[j].insert(pages[j].end(), data.begin() + start, data.begin() + start + pieceSize);
        }
    }

    // The pages are RAM-like: a write to $D000-$FFFF while the language card does not take
    // it lands in the visible page.
    for (int j = 0; j < pageCount; j++) {
        auto page = newMemoryRange(0xD000, toBytes(std::move(pages[j])),
                                   strprintf("Base64 ROM page %d", j));
        a->mmu->setPhysicalROM(j, page);
    }
    a->mmu->setActiveROMPage(0);
}

void loadBase64aRomImage(Apple2* a, const std::string& file) {
    constexpr int pageCount = 4;
    std::vector<uint8_t> data = loadResource(file);
    if (data.size() != pageCount * romSize12k) {
        throw startupError(
            strprintf("Rom size not supported: %s is %zu bytes; the image of the "
                      "four Base 64A ROM pages is %zu bytes",
                      file.c_str(), data.size(), pageCount * romSize12k));
    }
    // Pages 0 to 3 one after the other, each the 12 KB of $D000-$FFFF.
    for (int j = 0; j < pageCount; j++) {
        auto start = data.begin() + j * romSize12k;
        auto page = newMemoryRange(0xD000, toBytes(std::vector<uint8_t>(start, start + romSize12k)),
                                   strprintf("Base64 ROM page %d", j));
        a->mmu->setPhysicalROM(j, page);
    }
    a->mmu->setActiveROMPage(0);
}

namespace {

// The visible ROM page is annunciator 0 plus twice annunciator 1: each switch keeps the
// page's other bit and sets its own or not.
struct base64aRomSwitch {
    uint8_t address;
    uint8_t keep, set;
    const char* name;
};
constexpr base64aRomSwitch base64aRomSwitches[] = {
    {0x58, 2, 0, "ANN0OFF-ROM"},
    {0x59, 3, 1, "ANN0ON-ROM"},
    {0x5A, 1, 0, "ANN1OFF-ROM"},
    {0x5B, 3, 2, "ANN1ON-ROM"},
};

uint8_t base64aRomPageSwitch(ioC0Page& io, void*, int index) {
    memoryManager& mmu = *io.apple2->mmu;
    const base64aRomSwitch& s = base64aRomSwitches[index];
    mmu.setActiveROMPage(uint8_t((mmu.getActiveROMPage() & s.keep) | s.set));
    return 0;
}

void base64aNothing(ioC0Page&, uint8_t, void*, int) {}

void base64aSpeakerWrite(ioC0Page& io, uint8_t, void*, int) {
    if (io.speaker) io.speaker->Click(io.cycles());
}

softSwitchW writeHandler(void (*fn)(ioC0Page&, uint8_t, void*, int)) {
    softSwitchW w;
    w.fn = fn;
    return w;
}

}  // namespace

void addBase64aSoftSwitches(ioC0Page& io) {
    io.addSoftSwitchW(0x0C, writeHandler(base64aNothing), "80COLOFF");
    io.addSoftSwitchW(0x0E, writeHandler(base64aNothing), "ALTCHARSETOFF");
    io.addSoftSwitchW(0x30, writeHandler(base64aSpeakerWrite), "SPEAKER");

    // The firmware writes them on every pass of its keyboard loop: the writes are quiet.
    for (int i = 0; i < int(std::size(base64aRomSwitches)); i++) {
        const base64aRomSwitch& s = base64aRomSwitches[i];
        const softSwitchR r{base64aRomPageSwitch, nullptr, i};
        softSwitchW w;
        w.asRead = r;
        io.addSoftSwitchR(s.address, r, s.name);
        io.addSoftSwitchW(s.address, w, s.name, io.apple2->mmu->quietROMPageSwitch(s.keep, s.set));
    }
}
