// The serial card and the printer card: the options and their refusals, the 6551's
// registers, our firmware's Pascal entries and receive interrupts driven by 6502 programs
// (built with cc65) against a TCP client, Applesoft printing and reading through PR#n and
// IN#n on the real ][+ ROM, the line's client coming and going, and the cards in machine
// states.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "cards/acia6551.h"
#include "cards/cardPrinter.h"
#include "cards/cardSerial.h"
#include "common/errors.h"
#include "harness/machineHarness.h"
#include "harness/testUtil.h"
#include "machine/apple2.h"
#include "system/machineState.h"
#include "system/mainApple.h"

namespace {

std::unique_ptr<Apple2> machineWith(const std::vector<std::string>& extra) {
    std::vector<std::string> args = {"-disk2Slot",    "-1", "-memoryExpSlot",        "-1",
                                     "-fastChipSlot", "-1", "-thunderClockCardSlot", "-1",
                                     "-vidHDSlot",    "-1"};
    args.insert(args.end(), extra.begin(), extra.end());
    // The line tells which port it listens on.
    testing::internal::CaptureStdout();
    try {
        auto a = MainApple(args);
        testing::internal::GetCapturedStdout();
        return a;
    } catch (...) {
        testing::internal::GetCapturedStdout();
        throw;
    }
}

cardSerial* serialIn(Apple2& a, int slot) {
    return dynamic_cast<cardSerial*>(a.cards[size_t(slot)].get());
}

cardPrinter* printerIn(Apple2& a, int slot) {
    return dynamic_cast<cardPrinter*>(a.cards[size_t(slot)].get());
}

// The other end of the line: a TCP client of 127.0.0.1.
class client {
  public:
    explicit client(int port) {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(uint16_t(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~client() { close(); }
    void close() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
    void send(const std::string& text) {
        ASSERT_EQ(::send(fd, text.data(), text.size(), MSG_NOSIGNAL), ssize_t(text.size()));
    }
    // What has arrived so far, added to `received`.
    const std::string& take() {
        char buffer[4096];
        for (;;) {
            ssize_t got = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (got <= 0) break;
            received.append(buffer, size_t(got));
        }
        return received;
    }
    // What has arrived once it is `size` bytes long, or after two seconds: the loopback
    // delivers late on a busy host.
    const std::string& takeAtLeast(size_t size) {
        for (int i = 0; i < 2000 && take().size() < size; i++) usleep(1000);
        return received;
    }
    int fd = -1;
    bool ok = false;
    std::string received;
};

// ---- Options ----

TEST(SerialOptions, NoCardsUnlessAsked) {
    auto a = machineWith({});
    for (auto& c : a->cards) {
        EXPECT_EQ(dynamic_cast<cardSerial*>(c.get()), nullptr);
        EXPECT_EQ(dynamic_cast<cardPrinter*>(c.get()), nullptr);
    }
    testutil::tempFolder dir;
    auto b = machineWith({"-serialSlot", "2", "-serialPort", "0", "-printerSlot", "1",
                          "-printerFile", dir.file("p.txt")});
    ASSERT_NE(serialIn(*b, 2), nullptr);
    ASSERT_NE(printerIn(*b, 1), nullptr);
    EXPECT_GT(serialIn(*b, 2)->line.port(), 0);
    // Idle cards cost nothing: no timed event, nothing per instruction.
    EXPECT_TRUE(b->events.empty());
    // The Pascal 1.1 identification bytes of the serial card.
    EXPECT_EQ(b->mmu->Peek(0xC205), 0x38);
    EXPECT_EQ(b->mmu->Peek(0xC207), 0x18);
    EXPECT_EQ(b->mmu->Peek(0xC20B), 0x01);
    EXPECT_EQ(b->mmu->Peek(0xC20C), 0x31);
}

struct badStart {
    const char* label;
    std::vector<std::string> args;  // "@busy": a port in use, "@dir/": the test's folder
    const char* message;
};

class SerialBadOptions : public testing::TestWithParam<badStart> {};

TEST_P(SerialBadOptions, StopTheStartUpWithAMessage) {
    testutil::tempFolder dir;
    // A port some other socket listens on.
    int busy = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(busy, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(busy, 1), 0);
    socklen_t length = sizeof address;
    ::getsockname(busy, reinterpret_cast<sockaddr*>(&address), &length);
    const std::string busyPort = std::to_string(ntohs(address.sin_port));

    std::vector<std::string> args = {"-disk2Slot",     "-1", "-vidHDSlot", "-1",
                                     "-memoryExpSlot", "-1"};
    std::string expected = GetParam().message;
    for (std::string arg : GetParam().args) {
        if (arg == "@busy") arg = busyPort;
        if (arg.starts_with("@dir/")) arg = dir.file(arg.substr(5));
        args.push_back(arg);
    }
    if (size_t at = expected.find("@busy"); at != std::string::npos)
        expected.replace(at, 5, busyPort);
    if (size_t at = expected.find("@dir/"); at != std::string::npos)
        expected.replace(at, 5, dir.prefix());
    std::unique_ptr<Apple2> a;
    testing::internal::CaptureStderr();
    const int status = runMainApple(args, a);
    const std::string err = testing::internal::GetCapturedStderr();
    ::close(busy);
    EXPECT_EQ(status, 1);
    EXPECT_FALSE(a);
    EXPECT_NE(err.find(expected), std::string::npos) << err;
}

INSTANTIATE_TEST_SUITE_P(
    Cards, SerialBadOptions,
    testing::Values(
        badStart{"SerialSlotZero", {"-serialSlot", "0"}, "The serial card needs a slot from 1"},
        badStart{"PrinterSlotEight", {"-printerSlot", "8"}, "Slot 8 of option printerSlot"},
        badStart{"TwoCardsInASlot",
                 {"-serialSlot", "4"},
                 "Slot 4 has two cards: the ThunderClock Plus card (-thunderClockCardSlot 4) and "
                 "the serial card (-serialSlot 4)"},
        badStart{"PortInUse",
                 {"-serialSlot", "2", "-serialPort", "@busy"},
                 "The serial port 127.0.0.1:@busy cannot be opened: Address already in use"},
        badStart{"PortOutOfRange",
                 {"-serialSlot", "2", "-serialPort", "65536"},
                 "The serial port 65536 is out of range"},
        badStart{"PortWithoutCard",
                 {"-serialPort", "0"},
                 "-serialPort needs the card's slot: give -serialSlot too"},
        badStart{"PrinterFileWithoutCard",
                 {"-printerFile", "@dir/p.txt"},
                 "-printerFile needs the card's slot: give -printerSlot too"},
        badStart{"PortAndFile",
                 {"-serialSlot", "2", "-serialPort", "0", "-serialFile", "@dir/s.txt"},
                 "-serialPort or -serialFile, not both"},
        badStart{"SerialFileNotWritable",
                 {"-serialSlot", "2", "-serialFile", "@dir/none/s.txt"},
                 "The serial file @dir/none/s.txt cannot be written: No such file"},
        badStart{"PrinterFileNotWritable",
                 {"-printerSlot", "1", "-printerFile", "@dir/none/p.txt"},
                 "The printer file @dir/none/p.txt cannot be written: No such file"}),
    [](const testing::TestParamInfo<badStart>& info) { return std::string(info.param.label); });

// ---- The 6551 ----

struct fakeLine : acia6551::line {
    std::deque<uint8_t> in;
    std::vector<uint8_t> out;
    bool there = true;
    bool receive(uint8_t& b) override {
        if (in.empty()) return false;
        b = in.front();
        in.pop_front();
        return true;
    }
    void transmit(uint8_t b) override { out.push_back(b); }
    bool connected() override { return there; }
};

struct aciaBench {
    acia6551 chip;
    fakeLine wire;
    std::vector<bool> levels;
    aciaBench() {
        chip.wire = &wire;
        chip.irqContext = this;
        chip.onIrqChange = [](void* ctx, bool held) {
            static_cast<aciaBench*>(ctx)->levels.push_back(held);
        };
        chip.reset();
    }
};

TEST(Acia6551, ReceiveTransmitAndInterrupts) {
    aciaBench b;
    acia6551& c = b.chip;
    // After reset the receiver is off: the byte waits on the line.
    b.wire.in = {'A', 'B'};
    EXPECT_EQ(c.read(1), 0x10);
    EXPECT_EQ(b.wire.in.size(), 2u);
    // DTR on, receiver IRQ on: the byte comes in and raises IRQ.
    c.write(2, 0x09);
    EXPECT_EQ(c.read(2), 0x09);
    EXPECT_EQ(c.read(1), 0x98);
    EXPECT_EQ(b.levels, (std::vector<bool>{true, false}));
    // The status read cleared IRQ, not RDRF; the next byte waits for the data read.
    EXPECT_EQ(c.read(1), 0x18);
    EXPECT_EQ(c.read(0), 'A');
    EXPECT_EQ(c.read(0), 'B');
    EXPECT_EQ(c.read(1) & 0x08, 0);
    // Without the far end DSR and DCD read high.
    b.wire.there = false;
    EXPECT_EQ(c.read(1), 0x70);
    b.wire.there = true;
    // The receiver IRQ off: RDRF alone.
    c.write(2, 0x0B);
    b.levels.clear();
    b.wire.in = {'C'};
    EXPECT_EQ(c.read(1), 0x18);
    EXPECT_TRUE(b.levels.empty());
    EXPECT_EQ(c.read(0), 'C');
    // TDRE raises IRQ when bits 2-3 are 01, again after each byte sent.
    c.write(2, 0x05);
    EXPECT_EQ(b.levels, (std::vector<bool>{true}));
    EXPECT_EQ(c.read(1), 0x90);
    c.write(0, 'x');
    EXPECT_EQ(b.wire.out, (std::vector<uint8_t>{'x'}));
    EXPECT_EQ(c.read(1), 0x90);
    // A programmed reset clears command bits 0-4, which holds IRQ off.
    c.write(2, 0xE5);
    c.write(1, 0);
    EXPECT_EQ(c.read(2), 0xE0);
    EXPECT_EQ(b.levels.back(), false);
    // Echo: what comes in goes out.
    c.write(2, 0x13);
    b.wire.in = {'e'};
    EXPECT_EQ(c.read(0), 'e');
    EXPECT_EQ(b.wire.out, (std::vector<uint8_t>{'x', 'e'}));
    c.write(3, 0x1E);
    EXPECT_EQ(c.read(3), 0x1E);
}

// ---- Our firmware, driven by 6502 programs ----


void load(Apple2& a, const std::vector<uint8_t>& program) {
    testutil::powerOn(a);
    std::vector<uint8_t>& ram = *a.mmu->physicalMainRAM->data;
    std::copy(program.begin(), program.end(), ram.begin() + 0x6000);
    a.cpu->reg.setPC(0x6000);
}

void run(Apple2& a, uint64_t cycles) {
    testutil::runUntil(a, a.cpu->GetCycles() + cycles, [] { return false; });
}

// Runs until `done` holds, for at most two seconds of the host's time.
template <typename F>
bool runFor(Apple2& a, F done) {
    for (int i = 0; i < 2000; i++) {
        if (testutil::runUntil(a, a.cpu->GetCycles() + 20000, done)) return true;
        usleep(1000);
    }
    return false;
}

// Through the Pascal 1.1 entries of slot 2: INIT, WRITE "OK", then two bytes read with
// STATUS and READ, each sent back one higher.
const char* const pascalProgram = R"(
        .org $6000
        ldx #0              ; $0D: INIT
        jsr call
        stx $10             ; its error code
        lda #'O'
        jsr write
        lda #'K'
        jsr write
        ldy #2
next:   sty $11
wait:   lda #1              ; STATUS 1: a byte received?
        ldx #3
        jsr call
        bcc wait
        ldx #1              ; READ
        jsr call
        ldy $11
        sta $0300,y
        clc
        adc #1
        jsr write
        ldy $11
        dey
        bne next
done:   jmp done
write:  ldx #2              ; WRITE
call:   pha
        lda $C20D,x         ; the entry's offset
        sta $06
        lda #$C2
        sta $07
        pla
        ldx #$C2
        ldy #$20
        jmp ($0006)
)";

TEST(SerialProgram, PascalEntriesTalkToTheClient) {
    if (!testutil::haveCc65()) GTEST_SKIP() << "cc65 (cl65) is not installed";
    const std::vector<uint8_t> program = testutil::assembleCc65(pascalProgram);
    ASSERT_FALSE(program.empty()) << "cl65 could not build the program";
    auto a = machineWith({"-serialSlot", "2", "-serialPort", "0"});
    client far(serialIn(*a, 2)->line.port());
    ASSERT_TRUE(far.ok);
    load(*a, program);
    run(*a, 100000);
    EXPECT_EQ(a->mmu->Peek(0x10), 0x00);
    EXPECT_EQ(far.takeAtLeast(2), "OK");
    far.send("AB");
    EXPECT_TRUE(runFor(*a, [&] { return a->mmu->Peek(0x0301) == 'B'; }));
    EXPECT_EQ(a->mmu->Peek(0x0302), 'A');
    EXPECT_EQ(far.takeAtLeast(4), "OKBC");
}

// Receive interrupts through the monitor's IRQ vector $03FE: the program loops without
// touching the card, and its handler stores each byte that comes in.
const char* const interruptProgram = R"(
        .org $6000
ACIA    = $C0A8
        sei
        lda #<handler
        sta $03FE
        lda #>handler
        sta $03FF
        lda #0
        sta $06
        lda #$1E            ; 9600 baud, 8 bits
        sta ACIA + 3
        lda #$09            ; DTR, receiver IRQ on
        sta ACIA + 2
        cli
loop:   jmp loop
handler:
        lda ACIA + 1        ; clears IRQ
        and #$08
        beq out
        lda ACIA
        ldx $06
        sta $0300,x
        inc $06
out:    lda $45
        rti
)";

TEST(SerialProgram, ReceivedBytesInterrupt) {
    if (!testutil::haveCc65()) GTEST_SKIP() << "cc65 (cl65) is not installed";
    const std::vector<uint8_t> program = testutil::assembleCc65(interruptProgram);
    ASSERT_FALSE(program.empty()) << "cl65 could not build the program";
    for (const char* model : {"2plus", "2enh"}) {
        SCOPED_TRACE(model);
        auto a = machineWith({"-model", model, "-serialSlot", "2", "-serialPort", "0"});
        client far(serialIn(*a, 2)->line.port());
        ASSERT_TRUE(far.ok);
        load(*a, program);
        run(*a, 20000);
        // Waiting for an interrupt, the card polls the line through a timed event.
        EXPECT_FALSE(a->events.empty());
        far.send("HELLO");
        std::vector<uint8_t>& ram = *a->mmu->physicalMainRAM->data;
        EXPECT_TRUE(runFor(*a, [&] { return ram[6] >= 5; }));
        EXPECT_EQ(ram[6], 5);
        EXPECT_EQ(std::string(ram.begin() + 0x300, ram.begin() + 0x305), "HELLO");
        EXPECT_GE(a->cpu->reg.getPC(), 0x6000);
    }
}

// ---- Applesoft on the real ROM ----

TEST(SerialApplesoft, PrintsToTheClientAndThePrinterAndReadsTheClient) {
    REQUIRE_TEST_DATA("firmware/apple2plus.rom", "firmware/apple2plus-video.rom");
    testutil::tempFolder dir;
    const std::string paper = dir.file("paper.txt");
    testing::internal::CaptureStdout();
    auto a =
        MainApple(testutil::realPlusOptions({"-disk2Slot", "-1", "-serialSlot", "2", "-serialPort",
                                             "0", "-printerSlot", "1", "-printerFile", paper}));
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(a);
    client far(serialIn(*a, 2)->line.port());
    ASSERT_TRUE(far.ok);
    testutil::scriptedKeyboard kb;
    kb.attach(*a);
    testutil::powerOn(*a);
    ASSERT_TRUE(testutil::promptAfterKeys(*a, kb)) << testutil::screenText(*a);

    kb.type("PR#2\nPRINT \"HELLO\"\nPR#0\n");
    ASSERT_TRUE(testutil::promptAfterKeys(*a, kb)) << testutil::screenText(*a);
    // Applesoft's own return before each prompt goes to the line too.
    const std::string sent = "\r]PRINT \"HELLO\"\rHELLO\r\r]PR#0\r";
    EXPECT_EQ(far.takeAtLeast(sent.size()), sent);

    kb.type("IN#2\n");
    ASSERT_TRUE(testutil::promptAfterKeys(*a, kb)) << testutil::screenText(*a);
    far.send("PRINT 6*7\r\nIN#0\r");
    ASSERT_TRUE(runFor(*a, [&] { return testutil::screenContains(*a, "42"); }))
        << testutil::screenText(*a);
    ASSERT_TRUE(testutil::promptAfterKeys(*a, kb)) << testutil::screenText(*a);
    // The keyboard is Applesoft's again.
    kb.type("PRINT 5*5\n");
    ASSERT_TRUE(testutil::promptAfterKeys(*a, kb)) << testutil::screenText(*a);
    EXPECT_TRUE(testutil::screenContains(*a, "25")) << testutil::screenText(*a);

    kb.type("PR#1\nPRINT \"HELLO\"\nPR#0\n");
    ASSERT_TRUE(testutil::promptAfterKeys(*a, kb)) << testutil::screenText(*a);
    a->flushCards();
    const std::vector<uint8_t> printed = testutil::readFile(paper);
    EXPECT_EQ(std::string(printed.begin(), printed.end()), "\n]PRINT \"HELLO\"\nHELLO\n\n]PR#0\n");
    // The printer has no input: IN#1 gives the keyboard back.
    kb.type("IN#1\nPRINT 3*3\n");
    ASSERT_TRUE(testutil::promptAfterKeys(*a, kb)) << testutil::screenText(*a);
    EXPECT_TRUE(testutil::screenContains(*a, "9")) << testutil::screenText(*a);
    EXPECT_EQ(a->mmu->Peek(0x39), 0xFD);  // KSW: KEYIN
    // What went to the line and the printer was on the screen too.
    EXPECT_TRUE(testutil::screenContains(*a, "]PRINT \"HELLO\"")) << testutil::screenText(*a);
}

// ---- The line ----

// Writes the byte to the ACIA's data register at a later cycle, so that the line is polled.
void send(Apple2& a, uint8_t byte) {
    a.cpu->cycles += serialLine::pollCycles;
    a.mmu->Poke(0xC0A8, byte);
}

void pollLine(Apple2& a) {
    a.cpu->cycles += serialLine::pollCycles;
    a.mmu->Peek(0xC0A9);
}

void waitForClient(Apple2& a, cardSerial& card) {
    for (int i = 0; i < 2000 && !card.line.hasClient(); i++) {
        pollLine(a);
        usleep(1000);
    }
    EXPECT_TRUE(card.line.hasClient());
}

TEST(SerialLine, AClientThatLeavesIsForgotten) {
    auto a = machineWith({"-serialSlot", "2", "-serialPort", "0"});
    testutil::powerOn(*a);
    cardSerial& card = *serialIn(*a, 2);
    auto first = std::make_unique<client>(card.line.port());
    waitForClient(*a, card);
    EXPECT_TRUE(card.line.hasClient());
    EXPECT_EQ(a->mmu->Peek(0xC0A9) & 0x60, 0);  // DSR and DCD: somebody is there
    send(*a, 'a');
    EXPECT_EQ(first->takeAtLeast(1), "a");
    first.reset();
    for (int i = 0; i < 2000 && card.line.hasClient(); i++) {
        pollLine(*a);
        usleep(1000);
    }
    EXPECT_FALSE(card.line.hasClient());
    EXPECT_EQ(a->mmu->Peek(0xC0A9) & 0x60, 0x60);
    send(*a, 'b');
    client second(card.line.port());
    waitForClient(*a, card);
    send(*a, 'c');
    EXPECT_EQ(second.takeAtLeast(2), "bc");
}

TEST(SerialLine, BytesWaitForAClientUpTo64KB) {
    auto a = machineWith({"-serialSlot", "2", "-serialPort", "0"});
    testutil::powerOn(*a);
    cardSerial& card = *serialIn(*a, 2);
    const size_t count = serialLine::pendingCapacity + 1000;
    for (size_t i = 0; i < count; i++) a->mmu->Poke(0xC0A8, uint8_t(i % 251));
    EXPECT_EQ(card.line.droppedBytes(), 1000u);
    // Bytes wait: a timed event looks for a client.
    EXPECT_FALSE(a->events.empty());
    testing::internal::CaptureStderr();
    a->flushCards();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("The serial card in slot 2: 1000 bytes sent while no client was "
                       "connected were dropped"),
              std::string::npos)
        << err;
    client far(card.line.port());
    for (int i = 0; i < 2000 && far.take().size() < serialLine::pendingCapacity; i++) {
        pollLine(*a);
        usleep(1000);
    }
    ASSERT_EQ(far.received.size(), serialLine::pendingCapacity);
    for (size_t i = 0; i < far.received.size(); i++)
        ASSERT_EQ(uint8_t(far.received[i]), uint8_t(i % 251)) << i;
}

TEST(SerialLine, FileTakesWhatIsSent) {
    testutil::tempFolder dir;
    const std::string file = dir.file("line.bin");
    auto a = machineWith({"-serialSlot", "3", "-serialFile", file});
    testutil::powerOn(*a);
    for (uint8_t b : {0x00, 0x8D, 0x41}) a->mmu->Poke(0xC0B8, b);
    // A file is a far end that is always there.
    EXPECT_EQ(a->mmu->Peek(0xC0B9), 0x10);
    a->flushCards();
    EXPECT_EQ(testutil::readFile(file), (std::vector<uint8_t>{0x00, 0x8D, 0x41}));
}

// ---- Machine states ----

TEST(SerialState, RestoresTheRegistersWithoutTheClient) {
    testutil::tempFolder dir;
    auto a = machineWith({"-serialSlot", "2", "-serialPort", "0", "-printerSlot", "1",
                          "-printerFile", dir.file("p.txt")});
    testutil::powerOn(*a);
    cardSerial& card = *serialIn(*a, 2);
    client far(card.line.port());
    a->mmu->Poke(0xC0AB, 0x1F);
    a->mmu->Poke(0xC0AA, 0x0B);
    waitForClient(*a, card);
    far.send("Z");
    for (int i = 0; i < 2000 && !card.acia.full(); i++) {
        pollLine(*a);
        usleep(1000);
    }
    ASSERT_TRUE(card.acia.full());
    a->mmu->Poke(0xC090, 0x8D);
    const std::vector<uint8_t> state = EncodeMachineState(*a);

    a->mmu->Peek(0xC0A8);
    a->mmu->Poke(0xC0AA, 0x00);
    a->mmu->Poke(0xC090, 0x41);
    ApplyMachineState(*a, state);
    EXPECT_FALSE(card.line.hasClient());
    EXPECT_TRUE(card.line.listening());
    EXPECT_EQ(a->mmu->Peek(0xC0AB), 0x1F);
    EXPECT_EQ(a->mmu->Peek(0xC0AA), 0x0B);
    EXPECT_EQ(a->mmu->Peek(0xC0A8), 'Z');
    EXPECT_EQ(printerIn(*a, 1)->latch, 0x8D);
    EXPECT_TRUE(printerIn(*a, 1)->afterReturn);

    // A machine without the cards refuses the state.
    auto other = machineWith({});
    EXPECT_THROW(ApplyMachineState(*other, state), stateError);
}

TEST(SerialState, NewMachineListensAgain) {
    auto a = machineWith({"-serialSlot", "2", "-serialPort", "0"});
    testutil::powerOn(*a);
    a->mmu->Poke(0xC0AA, 0x09);
    const std::vector<uint8_t> state = EncodeMachineState(*a);
    testing::internal::CaptureStdout();
    std::unique_ptr<Apple2> b = NewMachineFromState(state);
    testing::internal::GetCapturedStdout();
    cardSerial* card = serialIn(*b, 2);
    ASSERT_NE(card, nullptr);
    EXPECT_TRUE(card->line.listening());
    EXPECT_EQ(card->acia.command, 0x09);
    // Waiting for a receive interrupt, it polls through a timed event again.
    EXPECT_FALSE(b->events.empty());
}

}  // namespace

namespace {

// A printer file that stops taking bytes is said when the machine stops.
TEST(PrinterCard, AFileThatFillsUpIsSaid) {
    if (!testutil::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    auto a = machineWith({"-printerSlot", "1", "-printerFile", "/dev/full"});
    testutil::powerOn(*a);
    for (uint8_t b : {0xC1, 0x8D}) a->mmu->Poke(0xC090, b);
    ASSERT_EQ(printerIn(*a, 1)->latch, 0x8D);
    testing::internal::CaptureStderr();
    a->flushCards();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("The printer file /dev/full cannot be written: No space left on device"),
              std::string::npos)
        << err;
}

}  // namespace
