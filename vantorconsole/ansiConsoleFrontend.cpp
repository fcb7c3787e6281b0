#include "vantorconsole/ansiConsoleFrontend.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "common/errors.h"
#include "common/relaxed.h"
#include "machine/apple2.h"
#include "machine/memoryManager.h"
#include "video/textModes.h"

namespace {

constexpr size_t keyChannelCapacity = 100;
constexpr size_t extraLineFeedsCapacity = 100;
constexpr int frameLines = 27;
constexpr size_t readBufferSize = 4096;
// Small writes after a poll for room: a pipe or a terminal that says it takes output takes
// this much without blocking, and a stop is seen between two of them.
constexpr size_t writeChunk = 512;
constexpr int writePollMs = 100;
// How long a refresh waits for the terminal to take its frame before going on.
constexpr std::chrono::milliseconds refreshWriteWait{20};
constexpr std::chrono::milliseconds finalWriteWait{500};

const std::string frameBorder(44, '#');

// Standard input, one byte at a time through a 4 KB buffer, into the key queue; at its end
// the line "EOF" (or the read error) goes to the screen through the terminal writer, in
// order with the frames. Holds its own references to the queue and the writer so it never
// touches the front end itself.
void readerTask(int fd, std::shared_ptr<terminalWriter> screen,
                std::shared_ptr<boundedQueue<uint8_t>> keys) {
    uint8_t buffer[readBufferSize];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof(buffer));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            std::string line = n == 0 ? "EOF" : std::strerror(errno);
            screen->postLines(line + "\n");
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
    // Lower case shows only with the alternate set.
    char c = textByteChar(value, isAltCharSet, isAltCharSet);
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

textPageImage captureTextPage(Apple2& a) {
    textPageImage page;
    // With 80STORE on, PAGE2 selects auxiliary memory and the display shows page 1.
    const bool store80 =
        a.isApple2e && std::atomic_ref<bool>(a.mmu->store80Active).load(std::memory_order_relaxed);
    const bool page2 = a.io->isSoftSwitchActive(ioFlagSecondPage) && !store80;
    page.altCharSet = a.isApple2e && a.io->isSoftSwitchActive(ioFlagAltChar);
    // Straight from main RAM, not through the decoder: 80STORE and auxiliary memory play no
    // part. The emulation thread writes these bytes meanwhile, hence loadShared.
    const uint8_t* ram = a.mmu->physicalMainRAM->data->data() + (page2 ? 0x0800 : 0x0400);
    for (size_t i = 0; i < page.bytes.size(); i++) page.bytes[i] = loadShared(ram + i);
    return page;
}

std::string dumpTextPage(const textPageImage& page) {
    std::string out;
    out.reserve(1200);
    out += "\n";
    out += frameBorder;
    out += "\n";
    for (int r = 0; r < 24; r++) {
        out += "# ";
        size_t rowBase = size_t((r % 8) * 128 + (r / 8) * 40);
        for (size_t c = 0; c < 40; c++) {
            out += textMemoryByteToString(page.bytes[rowBase + c], page.altCharSet);
        }
        out += " #\n";
    }
    out += frameBorder;
    out += "\n";
    return out;
}

std::string DumpTextModeAnsi(Apple2& a) {
    return dumpTextPage(captureTextPage(a));
}

terminalWriter::terminalWriter(int fd) : fd(fd), thread([this] { run(); }) {}

terminalWriter::~terminalWriter() {
    {
        std::lock_guard<std::mutex> hold(lock);
        stopping = true;
    }
    wake.notify_all();
    thread.join();
}

void terminalWriter::postLines(const std::string& text) {
    {
        std::lock_guard<std::mutex> hold(lock);
        if (gone) return;
        lines += text;
    }
    wake.notify_all();
}

bool terminalWriter::postFrame(const std::string& frameHead, const std::string& frameSteps,
                               const std::string& frameBody) {
    bool wasIdle;
    {
        std::lock_guard<std::mutex> hold(lock);
        if (gone) return false;
        wasIdle = !writing && !framePending && lines.empty();
        if (framePending) {
            dropped++;
            steps += frameSteps;  // the dropped frame's steps are still owed
        } else {
            steps = frameSteps;
        }
        head = frameHead;
        body = frameBody;
        framePending = true;
    }
    wake.notify_all();
    return wasIdle;
}

bool terminalWriter::waitIdle(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> hold(lock);
    return idle.wait_for(hold, limit,
                         [&] { return gone || (!writing && !framePending && lines.empty()); });
}

uint64_t terminalWriter::droppedFrames() const {
    std::lock_guard<std::mutex> hold(lock);
    return dropped;
}

void terminalWriter::run() {
    std::unique_lock<std::mutex> hold(lock);
    for (;;) {
        wake.wait(hold, [&] { return stopping || framePending || !lines.empty(); });
        if (stopping) return;
        std::string text = std::move(lines);
        lines.clear();
        if (framePending) {
            text += head;
            text += steps;
            text += body;
            framePending = false;
        }
        writing = true;
        hold.unlock();
        bool written = writeText(text);
        hold.lock();
        writing = false;
        if (!written && !stopping) {
            gone = true;
            lines.clear();
            framePending = false;
        }
        idle.notify_all();
    }
}

bool terminalWriter::writeText(const std::string& text) {
    const char* p = text.data();
    size_t left = text.size();
    while (left > 0) {
        {
            std::lock_guard<std::mutex> hold(lock);
            if (stopping) return false;
        }
        pollfd room{fd, POLLOUT, 0};
        int ready = ::poll(&room, 1, writePollMs);
        if (ready < 0 && errno != EINTR) return false;
        if (ready <= 0) continue;
        if (room.revents & (POLLERR | POLLHUP | POLLNVAL)) return false;
        ssize_t w = ::write(fd, p, std::min(left, writeChunk));
        if (w < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return false;
        }
        p += w;
        left -= size_t(w);
    }
    return true;
}

ansiConsoleFrontend::ansiConsoleFrontend(int inputFd, int outputFd)
    : inputFd(inputFd), writer(std::make_shared<terminalWriter>(outputFd)) {}

ansiConsoleFrontend::~ansiConsoleFrontend() {
    stopRefresh();
    if (reader.joinable()) reader.join();
    // The reader's last line gets a moment to reach a terminal that takes output.
    writer->waitIdle(finalWriteWait);
    writer.reset();
}

bool ansiConsoleFrontend::GetKey(bool strobed, uint8_t& key) {
    if (!keyChannel) {
        keyChannel = std::make_shared<boundedQueue<uint8_t>>(keyChannelCapacity);
        keyChannel->wakeOnPut(keyWake);
        reader = std::thread(readerTask, inputFd, writer, keyChannel);
    }
    // From now on the polls at the prompt ask only when a key is waiting.
    if (!waitingKeys) waitingKeys = &keyChannel->waiting();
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

void ansiConsoleFrontend::wakeOnKey(wakeSignal* w) {
    keyWake = w;
    if (keyChannel) keyChannel->wakeOnPut(w);
}

void ansiConsoleFrontend::beginRefresh() {
    if (!extraLineFeedsOwner) {
        extraLineFeedsOwner = std::make_unique<boundedQueue<int>>(extraLineFeedsCapacity);
        extraLineFeeds.store(extraLineFeedsOwner.get(), std::memory_order_release);
    }
    writer->postLines(std::string(frameLines, '\n'));
    writer->waitIdle(refreshWriteWait);
}

bool ansiConsoleFrontend::refreshOnce(Apple2& a) {
    const std::string head = ansiCursorUp(frameLines);
    std::string steps;
    if (boundedQueue<int>* q = extraLineFeeds.load(std::memory_order_acquire)) {
        while (std::optional<int> n = q->tryTake()) steps += ansiCursorUp(*n);
    }
    textPageImage page = captureTextPage(a);
    if (steps.empty() && page == lastPage) return false;
    std::string body = dumpTextPage(page);
    // Owed steps are part of the text: the next refresh, without them, differs.
    if (steps.empty()) {
        lastPage = page;
    } else {
        lastPage.reset();
    }
    body += "\33[K";
    body += "Line: ";
    std::string text = head + steps + body;
    if (text == lastContent) return false;
    // A terminal that took the last frame gets a moment to take this one; one that is behind
    // gets none.
    if (writer->postFrame(head, steps, body)) writer->waitIdle(refreshWriteWait);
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
