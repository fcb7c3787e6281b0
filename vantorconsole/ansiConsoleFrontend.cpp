#include "vantorconsole/ansiConsoleFrontend.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "machine/apple2.h"
#include "machine/errors.h"
#include "machine/memoryManager.h"
#include "machine/relaxed.h"

namespace {

constexpr size_t keyChannelCapacity = 100;
constexpr size_t extraLineFeedsCapacity = 100;
constexpr int frameLines = 27;
constexpr size_t readBufferSize = 4096;

const std::string frameBorder(44, '#');

void writeAll(int fd, const char* p, size_t n) {
    while (n > 0) {
        ssize_t w = ::write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return;  // the terminal is gone; nothing sensible left to do
        }
        p += w;
        n -= size_t(w);
    }
}

// Standard input, one byte at a time through a 4 KB buffer, into the key queue. Holds its
// own reference to the queue so it never touches the front end itself.
void readerTask(int fd, int outFd, std::shared_ptr<boundedQueue<uint8_t>> keys) {
    uint8_t buffer[readBufferSize];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof(buffer));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            std::string line = n == 0 ? "EOF" : std::strerror(errno);
            line += "\n";
            writeAll(outFd, line.data(), line.size());
            return;
        }
        for (ssize_t i = 0; i < n; i++) keys->put(buffer[i]);
    }
}

}  // namespace

std::string ansiCursorUp(int steps) {
    return strprintf("\33[%dA", steps);
}

std::string textMemoryByteToString(uint8_t value, bool isAltCharSet) {
    uint8_t c = isAltCharSet ? value & 0x7F : value & 0x3F;
    if (c < 0x20) c += 0x40;
    if (c == 0x7F) c = 0x5F;
    if (value >= 0x80) return std::string(1, char(c));
    bool inverse = value < 0x40 || isAltCharSet;
    // A blinking blank would not show at all.
    if (!inverse && c == ' ') c = '_';
    std::string out = inverse ? "\33[7m" : "\33[5m";
    out += char(c);
    out += "\33[0m";
    return out;
}

std::string DumpTextModeAnsi(Apple2& a) {
    std::string out;
    out.reserve(1200);
    out += "\n";
    out += frameBorder;
    out += "\n";

    bool page2 = a.io->isSoftSwitchActive(ioFlagSecondPage);
    bool altCharSet = a.isApple2e && a.io->isSoftSwitchActive(ioFlagAltChar);
    uint16_t base = page2 ? 0x0800 : 0x0400;
    // Straight from main RAM, not through the decoder: 80STORE and auxiliary memory play no
    // part. The emulation thread writes these bytes meanwhile, hence loadShared.
    const uint8_t* ram = a.mmu->physicalMainRAM->data->data();
    for (int r = 0; r < 24; r++) {
        out += "# ";
        uint16_t rowBase = uint16_t(base + (r % 8) * 128 + (r / 8) * 40);
        for (int c = 0; c < 40; c++) {
            out += textMemoryByteToString(loadShared(ram + rowBase + c), altCharSet);
        }
        out += " #\n";
    }
    out += frameBorder;
    out += "\n";
    return out;
}

ansiConsoleFrontend::ansiConsoleFrontend(int inputFd, int outputFd)
    : inputFd(inputFd), outputFd(outputFd) {}

ansiConsoleFrontend::~ansiConsoleFrontend() {
    stopRefresh();
    if (reader.joinable()) reader.join();
}

bool ansiConsoleFrontend::GetKey(bool strobed, uint8_t& key) {
    if (!keyChannel) {
        keyChannel = std::make_shared<boundedQueue<uint8_t>>(keyChannelCapacity);
        reader = std::thread(readerTask, inputFd, outputFd, keyChannel);
    }
    // Keep the key queued until the program has taken the previous one.
    if (!strobed) return false;
    std::optional<uint8_t> b = keyChannel->tryTake();
    if (!b) return false;
    if (*b == 10) {
        // The terminal echoed the line and moved its cursor one line down: the next refresh
        // owes one more step up.
        if (boundedQueue<int>* q = extraLineFeeds.load(std::memory_order_acquire)) q->put(1);
        key = 13;
        return true;
    }
    key = *b;
    return true;
}

void ansiConsoleFrontend::writeOut(const std::string& text) {
    writeAll(outputFd, text.data(), text.size());
}

void ansiConsoleFrontend::beginRefresh() {
    if (!extraLineFeedsOwner) {
        extraLineFeedsOwner = std::make_unique<boundedQueue<int>>(extraLineFeedsCapacity);
        extraLineFeeds.store(extraLineFeedsOwner.get(), std::memory_order_release);
    }
    writeOut(std::string(frameLines, '\n'));
}

bool ansiConsoleFrontend::refreshOnce(Apple2& a) {
    std::string text = ansiCursorUp(frameLines);
    if (boundedQueue<int>* q = extraLineFeeds.load(std::memory_order_acquire)) {
        while (std::optional<int> n = q->tryTake()) text += ansiCursorUp(*n);
    }
    text += DumpTextModeAnsi(a);
    text += "\33[K";
    text += "Line: ";
    if (text == lastContent) return false;
    writeOut(text);
    lastContent = std::move(text);
    return true;
}

void ansiConsoleFrontend::textModeRefresh(Apple2& a) {
    beginRefresh();
    while (!refreshStopped.load(std::memory_order_relaxed)) {
        refreshOnce(a);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

void ansiConsoleFrontend::startRefresh(Apple2& a) {
    refresher = std::thread([this, &a] { textModeRefresh(a); });
}

void ansiConsoleFrontend::stopRefresh() {
    refreshStopped.store(true, std::memory_order_relaxed);
    if (refresher.joinable()) refresher.join();
}
