#include "vantorconsole/ansiConsoleFrontend.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "common/errors.h"
#include "common/relaxed.h"
#include "machine/apple2.h"
#include "machine/keyboardLatch.h"
#include "machine/memoryManager.h"
#include "video/textModes.h"

namespace {

constexpr int frameLines = 27;
constexpr size_t readBufferSize = 4096;
// Small writes after a poll for room: a pipe or a terminal that says it takes output takes
// this much without blocking, and a stop is seen between two of them.
constexpr size_t writeChunk = 512;
constexpr int writePollMs = 100;
// How long a refresh waits for the terminal to take its frame before going on.
constexpr std::chrono::milliseconds refreshWriteWait{20};
constexpr std::chrono::milliseconds finalWriteWait{500};
// How often the reader looks again for room in a full keyboard queue. At 1 MHz the queue's
// keys last longer than that even for a loop that only takes keys (some 15 cycles a key).
constexpr std::chrono::milliseconds roomPoll{1};

const std::string frameBorder(44, '#');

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
    : inputFd(inputFd), writer(std::make_unique<terminalWriter>(outputFd)) {}

ansiConsoleFrontend::~ansiConsoleFrontend() {
    stopRefresh();
    inputStopped.store(true, std::memory_order_relaxed);
    if (reader.joinable()) reader.join();
    // The reader's last line gets a moment to reach a terminal that takes output.
    writer->waitIdle(finalWriteWait);
    writer.reset();
}

void ansiConsoleFrontend::startInput(keyboardLatch& keys) {
    if (reader.joinable()) return;
    reader = std::thread([this, &keys] { readInput(keys); });
}

// Standard input through a 4 KB buffer into the keyboard's queue. The buffer holds the keys
// read and not yet pushed; while they wait for room the reader reads on into what is left
// of it, so that it learns of the lines the terminal has already echoed.
void ansiConsoleFrontend::readInput(keyboardLatch& keys) {
    uint8_t buffer[readBufferSize];
    size_t begin = 0, end = 0;  // the keys waiting for room
    bool inputOpen = true;
    for (;;) {
        while (begin < end && keys.push(buffer[begin])) begin++;
        if (begin == end) {
            begin = end = 0;
            if (!inputOpen) return;
        } else if (inputStopped.load(std::memory_order_relaxed)) {
            return;
        } else if (end == sizeof(buffer)) {
            std::memmove(buffer, buffer + begin, end - begin);
            end -= begin;
            begin = 0;
        }
        if (!inputOpen || end == sizeof(buffer)) {
            std::this_thread::sleep_for(roomPoll);
            continue;
        }
        // With keys waiting for room, the wait for input lasts until the next look for room.
        if (begin < end) {
            pollfd input{inputFd, POLLIN, 0};
            int ready = ::poll(&input, 1, int(roomPoll.count()));
            if (ready <= 0) {
                // A poll that fails returns at once: the pause between looks is kept.
                if (ready < 0 && errno != EINTR) std::this_thread::sleep_for(roomPoll);
                continue;
            }
        }
        ssize_t n = ::read(inputFd, buffer + end, sizeof(buffer) - end);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            std::string line = n == 0 ? "EOF" : std::strerror(errno);
            writer->postLines(line + "\n");
            inputOpen = false;
            continue;
        }
        // A terminal hands over a line once it has echoed it: its cursor is already one line
        // down for each line feed, however long the program takes to read the keys.
        size_t lineFeeds = 0;
        for (uint8_t* k = buffer + end; k < buffer + end + n; k++) {
            if (*k == '\n') {
                lineFeeds++;
                *k = 13;  // Return
            }
        }
        end += size_t(n);
        if (lineFeeds > 0 && refreshBegun.load(std::memory_order_acquire))
            stepsOwed.fetch_add(lineFeeds, std::memory_order_relaxed);
    }
}

void ansiConsoleFrontend::beginRefresh() {
    refreshBegun.store(true, std::memory_order_release);
    writer->postLines(std::string(frameLines, '\n'));
    writer->waitIdle(refreshWriteWait);
}

bool ansiConsoleFrontend::refreshOnce(Apple2& a) {
    const std::string head = ansiCursorUp(frameLines);
    std::string steps;
    for (size_t n = stepsOwed.exchange(0, std::memory_order_relaxed); n > 0; n--)
        steps += ansiCursorUp(1);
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
