/*
 * Appends the bytes written to the card's data switch to a host file as plain 7-bit text. print
 * remembers a failed write instead of reporting it, and flush tells the user about it later.
 * Without an open file the latch and the return flag still follow the writes, and nothing is
 * output.
 */
#include "cards/cardPrinter.h"

#include <cerrno>
#include <cstring>

#include "common/errors.h"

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

void cardPrinter::assign(const cardSlot& s) {
    softSwitchW w;
    w.fn = &printerWrite;
    w.ctx = this;
    addCardSoftSwitchW(0, w, "PRINTERDATA");
    cardBase::assign(s);
}

void cardPrinter::print(uint8_t value) {
    // The latch keeps all eight bits; only the printed copy loses the high bit.
    latch = value;
    const uint8_t c = value & 0x7F;
    const bool lineFeedAfterReturn = c == 0x0A && afterReturn;
    // The flag is updated before the early exit, so only one line feed is swallowed: 8D 8A 8A
    // writes two new lines, not one or three.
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
        // Clearing the error here and in the stream lets the next flush report only new failures.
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
