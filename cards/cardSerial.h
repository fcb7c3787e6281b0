// A serial card in the manner of the Super Serial Card: a 6551 ACIA at $C088 + 16 x slot to
// $C08B (repeated at $C08C-$C08F), the two switch banks read at $C081 (SW1) and $C082 (SW2),
// and our firmware in its $Cn00 page (PR#n, IN#n and the Pascal 1.1 entries). The ACIA's IRQ
// output is the slot's IRQ source.
//
// The switches as they read, a switch that is on reading 0:
//   SW1: bits 7-4 SW1-1 to SW1-4 (the baud rate code), bits 1-0 SW1-5 and SW1-6 (the mode)
//   SW2: bit 7 SW2-1 (stop bits), bit 5 SW2-2 (data bits), bits 3-1 SW2-3 to SW2-5 (SW2-5:
//        a line feed after each return)
//
// The line is a TCP port on 127.0.0.1 (one client at a time, the other end of the line) or
// a file that takes what is sent, or nothing. The host is polled from the emulation thread
// without blocking, at the card's accesses, at most once every pollCycles; while the program
// waits for a receive interrupt, or bytes wait for a client, a timed event polls as often.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "cards/acia6551.h"
#include "machine/cardBase.h"
#include "machine/timedEvents.h"

// The host side of the line.
class serialLine : public acia6551::line {
  public:
    static constexpr size_t pendingCapacity = 64 * 1024;
    static constexpr size_t inputCapacity = 4096;
    static constexpr uint64_t pollCycles = 1000;

    serialLine() = default;
    ~serialLine() override;
    serialLine(const serialLine&) = delete;
    serialLine& operator=(const serialLine&) = delete;

    // Listens on 127.0.0.1:port (0: a free port the system picks); throws startupError.
    void listenOn(int port);
    // Appends what is sent to the file; throws startupError naming it.
    void writeTo(const std::string& fileName);

    bool receive(uint8_t& byte) override;
    void transmit(uint8_t byte) override;
    bool connected() override;

    // Accepts a client, reads what it sent and sends what waits for it; at most once every
    // pollCycles unless forced.
    void poll(bool force = false);
    // The client is forgotten and the bytes in transit on either side dropped.
    void dropClient();
    // The file's buffered bytes written out, and the bytes dropped so far reported.
    void flush(const std::string& what);

    bool listening() const { return listenFd >= 0; }
    bool hasClient() const { return clientFd >= 0; }
    bool hasPending() const { return pendingCount > 0; }
    int port() const { return boundPort; }
    uint64_t droppedBytes() const { return dropped; }
    // The first cycle at which the next poll may go to the host.
    uint64_t nextPollAt() const { return nextPoll; }

    // The machine's cycle count at the access, set by the card before it.
    uint64_t now = 0;

  private:
    void closeClient();
    void sendPending();
    void queue(uint8_t byte);

    int listenFd = -1;
    int clientFd = -1;
    int boundPort = 0;
    std::FILE* file = nullptr;
    std::string fileName;
    int fileFailed = 0;  // the errno of a byte that could not be written
    uint64_t nextPoll = 0;

    std::array<uint8_t, pendingCapacity> pending{};
    size_t pendingHead = 0;
    size_t pendingCount = 0;
    uint64_t dropped = 0;
    uint64_t droppedReported = 0;

    std::array<uint8_t, inputCapacity> input{};
    size_t inputHead = 0;
    size_t inputCount = 0;
};

class cardSerial : public cardBase, public timedEventSource {
  public:
    cardSerial();
    void assign(const cardSlot& slot) override;
    void reset() override;
    // The card is new to these machines: its ACIA hears every reset.
    bool hearsEveryReset() const override { return true; }
    void flush() override;
    void saveState(stateWriter& w) const override;
    stateCommit loadState(stateReader& r) override;

    uint64_t nextEvent(uint64_t now) override;
    void runEvent(uint64_t now) override;

    uint8_t readRegister(int offset);
    void writeRegister(int offset, uint8_t value);

    acia6551 acia;
    serialLine line;
    // 9600 baud, communications mode; one stop bit, eight data bits, no line feeds added.
    uint8_t switch1 = 0xE2;
    uint8_t switch2 = 0xAE;

  private:
    // Whether a timed event must poll the line: the program waits for a receive
    // interrupt, or bytes wait for a client.
    bool needsEvents() const;
    void updateEvents();
    // The task that takes the card out of the timed events, between two batches.
    static void leaveEvents(void* ctx);
    bool inEvents = false;
    bool removalPosted = false;
};
