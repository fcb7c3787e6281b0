/*
 * Connects a 6551 serial chip to the host, either through a TCP port on the loopback address or
 * through a file that is only written. serialLine holds the host side: a ring of bytes waiting to
 * be sent and a buffer of received ones, both moved by non-blocking calls. Register accesses set
 * the line's clock, poll it and then reach the chip. When the program waits for a receive
 * interrupt, or output is still queued, the card joins the machine's timed events so that polling
 * goes on without accesses.
 */
#include "cards/cardSerial.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "common/errors.h"

// ---- The host side ----

serialLine::~serialLine() {
    closeClient();
    if (listenFd >= 0) ::close(listenFd);
    if (file) std::fclose(file);
}

void serialLine::listenOn(int portNumber) {
    auto refused = [&](int err) {
        return startupError(strprintf("The serial port 127.0.0.1:%d cannot be opened: %s",
                                      portNumber, std::strerror(err)));
    };
    if (portNumber < 0 || portNumber > 65535) {
        throw startupError(strprintf(
            "The serial port %d is out of range 0 to 65535 (0: any free port)", portNumber));
    }
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) throw refused(errno);
    // A port left in TIME_WAIT by the last run is taken again; one that another program
    // listens on is not.
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(portNumber));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, 1) != 0) {
        // The error number is saved first, because close may overwrite it.
        int err = errno;
        ::close(fd);
        throw refused(err);
    }
    // With port 0 the system picks the port, so the real number is asked for and kept.
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    boundPort = ntohs(address.sin_port);
    listenFd = fd;
}

void serialLine::writeTo(const std::string& name) {
    file = std::fopen(name.c_str(), "ab");
    if (!file) {
        throw startupError("The serial file " + name +
                           " cannot be written: " + std::strerror(errno));
    }
    fileName = name;
}

void serialLine::closeClient() {
    if (clientFd >= 0) ::close(clientFd);
    clientFd = -1;
}

// Unlike closeClient, this also forgets the bytes in both directions. Clearing nextPoll lets the
// next poll run at once, even if the cycle count has gone back.
void serialLine::dropClient() {
    closeClient();
    pendingHead = pendingCount = 0;
    inputHead = inputCount = 0;
    nextPoll = 0;
}

void serialLine::queue(uint8_t byte) {
    // When the ring is full the new byte is lost and counted; the older ones keep their place.
    if (pendingCount == pendingCapacity) {
        dropped++;
        return;
    }
    pending[(pendingHead + pendingCount) % pendingCapacity] = byte;
    pendingCount++;
}

void serialLine::sendPending() {
    while (clientFd >= 0 && pendingCount > 0) {
        // Sends only the stretch up to the end of the ring; the loop then goes on from its start.
        // With 10 bytes waiting and 4 places left before the end, it sends 4 and then 6.
        const size_t run = std::min(pendingCount, pendingCapacity - pendingHead);
        ssize_t sent =
            ::send(clientFd, pending.data() + pendingHead, run, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR) continue;
            // A full socket buffer only postpones the rest. Any other error closes the client, but
            // the unsent bytes stay queued for the next one.
            if (errno != EAGAIN && errno != EWOULDBLOCK) closeClient();
            return;
        }
        pendingHead = (pendingHead + size_t(sent)) % pendingCapacity;
        pendingCount -= size_t(sent);
        // A partial send means the socket takes no more for now, so the rest waits for a later
        // call.
        if (size_t(sent) < run) return;
    }
}

void serialLine::poll(bool force) {
    if (listenFd < 0) return;
    // Accesses can come far more often than the host needs asking, so unforced polls make their
    // system calls at most once every pollCycles.
    if (!force && now < nextPoll) return;
    nextPoll = now + pollCycles;
    if (clientFd < 0) {
        int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) return;
        clientFd = fd;
    }
    sendPending();
    // New input is fetched only when the chip has taken all of the last batch. Until then it waits
    // in the socket, so nothing is overwritten. The client is tested again because sendPending may
    // have closed it.
    if (clientFd >= 0 && inputCount == 0) {
        inputHead = 0;
        ssize_t got = ::recv(clientFd, input.data(), input.size(), MSG_DONTWAIT);
        if (got > 0) {
            inputCount = size_t(got);
        } else if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
            // The client has gone: it is forgotten, and the next one may come.
            closeClient();
        }
    }
}

bool serialLine::receive(uint8_t& byte) {
    if (inputCount == 0) return false;
    byte = input[inputHead];
    inputHead++;
    inputCount--;
    return true;
}

void serialLine::transmit(uint8_t byte) {
    // An open file takes precedence over the socket, and its bytes bypass the queue.
    if (file) {
        if (std::fputc(byte, file) == EOF) fileFailed = errno ? errno : EIO;
        return;
    }
    if (listenFd < 0) return;  // no line: the byte goes nowhere
    // The byte joins the queue even when a client is there, so it cannot overtake earlier ones.
    // Without a client it waits for the next.
    queue(byte);
    if (clientFd >= 0) sendPending();
}

bool serialLine::connected() {
    return clientFd >= 0 || file != nullptr;
}

void serialLine::flush(const std::string& what) {
    if (file && (std::fflush(file) != 0 || fileFailed != 0 || std::ferror(file))) {
        std::fflush(stdout);
        std::fprintf(stderr, "The serial file %s cannot be written: %s\n", fileName.c_str(),
                     std::strerror(fileFailed ? fileFailed
                                   : errno    ? errno
                                              : EIO));
        std::clearerr(file);
        fileFailed = 0;
    }
    // Only losses since the last report are named: with 10 dropped and 4 already reported, the
    // message says 6.
    if (dropped > droppedReported) {
        std::fflush(stdout);
        std::fprintf(stderr, "%s: %llu bytes sent while no client was connected were dropped\n",
                     what.c_str(), static_cast<unsigned long long>(dropped - droppedReported));
        droppedReported = dropped;
    }
}

// ---- The card ----

namespace {

uint8_t switchRead(ioC0Page&, void* ctx, int arg) {
    auto* c = static_cast<cardSerial*>(ctx);
    return arg == 1 ? c->switch1 : c->switch2;
}

uint8_t aciaRead(ioC0Page&, void* ctx, int arg) {
    return static_cast<cardSerial*>(ctx)->readRegister(arg);
}

void aciaWrite(ioC0Page&, uint8_t value, void* ctx, int arg) {
    static_cast<cardSerial*>(ctx)->writeRegister(arg, value);
}

void irqChanged(void* ctx, bool held) {
    auto* c = static_cast<cardSerial*>(ctx);
    if (c->port.connected()) c->port.setIrq(held);
}

}  // namespace

cardSerial::cardSerial() {
    acia.wire = &line;
    acia.onIrqChange = &irqChanged;
    acia.irqContext = this;
}

void cardSerial::assign(const cardSlot& s) {
    addCardSoftSwitchR(1, softSwitchR{&switchRead, this, 1}, "SERIALSW1");
    addCardSoftSwitchR(2, softSwitchR{&switchRead, this, 2}, "SERIALSW2");
    // The chip's four registers appear twice in offsets 8 to 15: offset 13 reaches register 1, as
    // offset 9 does.
    for (int i = 8; i < 16; i++) {
        addCardSoftSwitchR(uint8_t(i), softSwitchR{&aciaRead, this, i & 3}, "SERIALACIAR");
        softSwitchW w;
        w.fn = &aciaWrite;
        w.ctx = this;
        w.arg = i & 3;
        addCardSoftSwitchW(uint8_t(i), w, "SERIALACIAW");
    }
    cardBase::assign(s);
}

uint8_t cardSerial::readRegister(int offset) {
    // The line has no clock of its own, so its time must be set before poll compares it with the
    // next poll. Polling first lets the chip see input that has just arrived.
    line.now = port.cycles();
    line.poll();
    const uint8_t value = acia.read(offset);
    // The access may have enabled the receive interrupt, emptied the receiver or queued output,
    // each of which can change whether timed events are needed.
    updateEvents();
    return value;
}

void cardSerial::writeRegister(int offset, uint8_t value) {
    line.now = port.cycles();
    line.poll();
    acia.write(offset, value);
    updateEvents();
}

void cardSerial::reset() {
    acia.reset();
    if (port.connected()) updateEvents();
}

void cardSerial::flush() {
    line.flush(strprintf("The serial card in slot %d", slot));
}

bool cardSerial::needsEvents() const {
    if (!line.listening()) return false;
    // A full receiver has no room for another byte, so polling for input can wait until the
    // program reads it. Queued output needs polling in any case, to find a client or room in the
    // socket.
    return (acia.receiveIrqEnabled() && !acia.full()) || line.hasPending();
}

// Called from accesses and commits, never while the machine runs its timed events.
void cardSerial::updateEvents() {
    const bool needed = needsEvents();
    if (needed == inEvents) return;
    if (needed) {
        port.addTimedEvent(this);
        // The batch that runs without timed events ends here.
        port.timingChanged();
    } else {
        port.removeTimedEvent(this);
    }
    inEvents = needed;
}

uint64_t cardSerial::nextEvent(uint64_t now) {
    if (!needsEvents()) return never;
    // The event is later than now even when the poll is overdue: at cycle 1000, with the poll due
    // at 900, the answer is 1001.
    return std::max(now + 1, line.nextPollAt());
}

void cardSerial::runEvent(uint64_t now) {
    if (!needsEvents() || now < line.nextPollAt()) return;
    line.now = now;
    line.poll();
    acia.poll();
    // The list of timed events cannot change while it runs: a card that no longer needs it
    // leaves between two batches.
    if (!needsEvents() && !removalPosted) {
        removalPosted = port.runBetweenBatches(&leaveEvents, this);
    }
}

void cardSerial::leaveEvents(void* ctx) {
    auto* c = static_cast<cardSerial*>(ctx);
    c->removalPosted = false;
    // The need is judged again here, so a card that has come to need events since the request
    // simply stays in the list.
    c->updateEvents();
}

// The line is the host's: a restored card has no client, and nothing in transit.
void cardSerial::saveState(stateWriter& w) const {
    acia.save(w);
}

stateCommit cardSerial::loadState(stateReader& r) {
    const acia6551 chip = acia6551::load(r);
    r.end();
    return [=, this] {
        // The old client and its queued bytes go before the chip's state is taken and the need for
        // events is judged, so old output cannot keep the card in the list.
        line.dropClient();
        acia.take(chip);
        updateEvents();
    };
}
