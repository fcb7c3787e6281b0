#include "cards/cardPrinter.h"

#include <cerrno>
#include <cstring>

#include "common/errors.h"
#include "machine/apple2.h"
#include "resources/resources.h"

namespace {

void printerWrite(ioC0Page&, uint8_t value, void* ctx, int) {
    static_cast<cardPrinter*>(ctx)->print(value);
}

}  // namespace

cardPrinter::~cardPrinter() {
    if (file) std::fclose(file);
}

void cardPrinter::open(const std::string& name) {
    file = std::fopen(name.c_str(), "ab");
    if (!file) {
        throw startupError("The printer file " + name +
                           " cannot be written: " + std::strerror(errno));
    }
    fileName = name;
}

void cardPrinter::assign(Apple2* machine, int s) {
    softSwitchW w;
    w.fn = &printerWrite;
    w.ctx = this;
    addCardSoftSwitchW(0, w, "PRINTERDATA");
    cardBase::assign(machine, s);
}

void cardPrinter::print(uint8_t value) {
    latch = value;
    const uint8_t c = value & 0x7F;
    const bool lineFeedAfterReturn = c == 0x0A && afterReturn;
    afterReturn = c == 0x0D;
    if (lineFeedAfterReturn || !file) return;
    if (std::fputc(c == 0x0D ? '\n' : c, file) == EOF) failed = errno ? errno : EIO;
}

void cardPrinter::flush() {
    if (!file) return;
    if (std::fflush(file) != 0 || failed != 0 || std::ferror(file)) {
        std::fflush(stdout);
        std::fprintf(stderr, "The printer file %s cannot be written: %s\n", fileName.c_str(),
                     std::strerror(failed  ? failed
                                   : errno ? errno
                                           : EIO));
        std::clearerr(file);
        failed = 0;
    }
}

// What was printed stays in the file.
void cardPrinter::saveState(stateWriter& w) const {
    w.u8(latch);
    w.boolean(afterReturn);
}

stateCommit cardPrinter::loadState(stateReader& r) {
    const uint8_t l = r.u8();
    const bool ret = r.boolean();
    r.end();
    return [=, this] {
        latch = l;
        afterReturn = ret;
    };
}

std::shared_ptr<cardPrinter> addPrinterCard(Apple2& a, int slot, const std::string& fileName) {
    auto c = std::make_shared<cardPrinter>();
    c->open(fileName);
    c->loadRom(loadResource("<internal>/PrinterCard.rom"));
    c->assign(&a, slot);
    a.insertCard(c, slot);
    return c;
}
