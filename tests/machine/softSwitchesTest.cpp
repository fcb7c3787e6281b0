/*
 * Drives the soft switches at $C000 to $C07F through the memory manager, as a program's reads and
 * writes would, and checks both the byte returned and the state left behind. That state lives in
 * softSwitchesData, in flags of memoryManager, in the keyboard queue or in the fake speaker and
 * joysticks, so tests often preset it directly and then go through the address, or the reverse.
 * Handlers exist only once a model has been registered, so registration comes before the first
 * access. The IIe set is laid over the Apple II set, and expected registry tables are built in the
 * same two layers. Timed switches are tested by writing the processor's cycle counter, without
 * running instructions, while the keyboard polling tests execute a small 6502 program.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <vector>

#include "common/errors.h"
#include "machine/apple2.h"
#include "machine/softSwitches2.h"
#include "machine/softSwitches2e.h"
#include "machineTestUtil.h"

using namespace machinetest;

namespace {

// SetUp registers no switches: a test picks its model with plus() or iie(). The fake devices are
// connected only by providers(), which lets tests also cover a machine with no speaker or
// joysticks.
class SoftSwitches : public ::testing::Test {
  protected:
    Apple2 a;
    // Both references point into a, so they must stay declared after it: members are initialised
    // in the order of declaration.
    ioC0Page& io = *a.io;
    memoryManager& m = *a.mmu;
    fakeSpeaker spk;
    fakeJoysticks joy;

    void SetUp() override { giveClock(a, 1000); }
    void plus() { addApple2SoftSwitches(io); }
    // The order matters. The IIe switches replace some of the base handlers, such as the write to
    // $C000, and leave others in place, such as the read of $C000.
    void iie() {
        m.initExtendedRAM(1);
        addApple2SoftSwitches(io);
        addApple2ESoftSwitches(io);
    }
    void providers() {
        a.SetSpeakerProvider(&spk);
        a.SetJoysticksProvider(&joy);
    }
    // ASSERT_TRUE returns from press() alone: a refused key fails the test, but the body of the
    // test goes on.
    void press(uint8_t key) { ASSERT_TRUE(a.keyboard().push(key)); }
    size_t waiting() { return a.keyboard().waiting(); }
    uint8_t read(uint16_t address) { return m.Peek(address); }
    void write(uint16_t address, uint8_t v = 0) { m.Poke(address, v); }
    void setCycles(uint64_t c) { a.cpu->cycles = c; }
};

// The complete registry of each model: every address not listed has no handler.
std::map<int, std::pair<std::string, std::string>> apple2Registry() {
    // Each pair holds the name for reads, then the name for writes. An empty name stands for no
    // handler in that direction.
    std::map<int, std::pair<std::string, std::string>> r = {
        {0x00, {"KEYBOARD", "KEYBOARD"}}, {0x10, {"AKD", "AKD"}},   {0x20, {"TAPEOUT", ""}},
        {0x30, {"SPEAKER", ""}},          {0x40, {"STROBE", ""}},   {0x60, {"CASSETTE", ""}},
        {0x68, {"CASSETTE", ""}},         {0x70, {"RESETPDL", ""}},
    };
    const char* display[16] = {"TEXTOFF",  "TEXTON",  "MIXEDOFF", "MIXEDON", "PAGE2OFF", "PAGE2ON",
                               "HIRESOFF", "HIRESON", "ANN0OFF",  "ANN0ON",  "ANN1OFF",  "ANN1ON",
                               "ANN2OFF",  "ANN2ON",  "ANN3OFF",  "ANN3ON"};
    // The names alternate off and on, and reads and writes share them: i = 5 makes both directions
    // of $C055 PAGE2ON.
    for (int i = 0; i < 16; i++) r[0x50 + i] = {display[i], display[i]};
    // The buttons and paddles answer at two bases eight bytes apart, so PB0 is at $C061 and $C069,
    // and PDL3 at $C067 and $C06F.
    for (int base : {0x60, 0x68}) {
        for (int i = 0; i < 3; i++) r[base + 1 + i] = {"PB" + std::to_string(i), ""};
        for (int i = 0; i < 4; i++) r[base + 4 + i] = {"PDL" + std::to_string(i), ""};
    }
    return r;
}

std::map<int, std::pair<std::string, std::string>> apple2eRegistry() {
    auto r = apple2Registry();
    struct {
        int clear, set, get;
        const char* name;
    } groups[] = {{0x02, 0x03, 0x13, "RAMRD"},     {0x04, 0x05, 0x14, "RAMWRT"},
                  {0x06, 0x07, 0x15, "INTCXROM"},  {0x08, 0x09, 0x16, "ALTZP"},
                  {0x0a, 0x0b, 0x17, "SLOTC3ROM"}, {0x00, 0x01, 0x18, "80STORE"},
                  {0x0c, 0x0d, 0x1f, "80COL"},     {0x0e, 0x0f, 0x1e, "ALTCHARSET"}};
    // Only one direction changes at each address. $C000 keeps KEYBOARD for reads while its write
    // becomes 80STOREOFF, and $C013 gains a read name but still has no write handler.
    for (auto& g : groups) {
        r[g.clear].second = std::string(g.name) + "OFF";
        r[g.set].second = std::string(g.name) + "ON";
        r[g.get].first = g.name;
    }
    r[0x1a].first = "TEXT";
    r[0x1b].first = "MIXED";
    r[0x1c].first = "PAGE2";
    r[0x1d].first = "HIRES";
    r[0x11].first = "BSRBANK2";
    r[0x12].first = "BSRREADRAM";
    r[0x19].first = "VERTBLANK";
    return r;
}

// All 256 entries are compared, so a handler too many fails as surely as a missing one. Handler
// and name are checked apart, since either could be set without the other.
void expectRegistry(const ioC0Page& io,
                    const std::map<int, std::pair<std::string, std::string>>& r) {
    for (int i = 0; i < 256; i++) {
        auto it = r.find(i);
        std::string rn = it == r.end() ? "" : it->second.first;
        std::string wn = it == r.end() ? "" : it->second.second;
        EXPECT_EQ(bool(io.softSwitchesR[i]), !rn.empty()) << std::hex << i;
        EXPECT_EQ(bool(io.softSwitchesW[i]), !wn.empty()) << std::hex << i;
        EXPECT_EQ(io.softSwitchesRName[i], rn) << std::hex << i;
        EXPECT_EQ(io.softSwitchesWName[i], wn) << std::hex << i;
    }
}

TEST_F(SoftSwitches, Apple2Registry) {
    plus();
    expectRegistry(io, apple2Registry());
    for (int i = 0; i < 128; i++)
        EXPECT_EQ(io.softSwitchesData[i], (i == 0x7e || i == 0x7f) ? 0x80 : 0x00) << i;
    EXPECT_TRUE(m.slotC3ROMActive);
}

TEST_F(SoftSwitches, Apple2eRegistry) {
    iie();
    expectRegistry(io, apple2eRegistry());
    // Registering the IIe has to leave this flag cleared, while the Apple II alone leaves it set.
    EXPECT_FALSE(m.slotC3ROMActive);
    EXPECT_FALSE(m.intCxROMActive || m.altZeroPage || m.store80Active);
}

TEST_F(SoftSwitches, Apple2eRegistrationOrderInTrace) {
    plus();
    // Tracing starts after plus(), so the captured text holds none of the base registrations and
    // can be matched from its first line.
    io.setTraceRegistrations(true);
    testing::internal::CaptureStdout();
    m.initExtendedRAM(1);
    addApple2ESoftSwitches(io);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(
        out.starts_with("Softswitch registered in $c002 for writes as RAMRDOFF\n"
                        "Softswitch registered in $c003 for writes as RAMRDON\n"
                        "Softswitch registered in $c013 for reads as RAMRD\n"))
        << out;
    EXPECT_NE(out.find("Softswitch registered in $c000 for writes as 80STOREOFF\n"),
              std::string::npos);
    // The 80STORE switches have lower addresses but are registered later. An absent 80STORE would
    // give npos and pass this comparison, which is why its line is looked for first.
    EXPECT_LT(out.find("SLOTC3ROM"), out.find("80STORE"));
    EXPECT_TRUE(out.ends_with("Softswitch registered in $c019 for reads as VERTBLANK\n"));
}

TEST_F(SoftSwitches, KeyboardLatchAndStrobe) {
    plus();
    // No key waits: a read is the latch, unchanged.
    EXPECT_EQ(read(0xC000), 0x00);
    EXPECT_EQ(read(0xC000), 0x00);
    press('A');
    // 'A' is 0x41. Entering the latch sets bit 7, giving 0xC1, and takes the key off the queue.
    EXPECT_EQ(read(0xC000), 0xC1);
    EXPECT_EQ(waiting(), 0u);
    // Second read without a strobe: the latch stays.
    EXPECT_EQ(read(0xC000), 0xC1);
    // The strobe returns the byte as it was, then clears bit 7.
    EXPECT_EQ(read(0xC010), 0xC1);
    EXPECT_EQ(read(0xC000), 0x41);
    EXPECT_EQ(read(0xC010), 0x41);
    // Keys typed ahead wait for the strobe: each enters the latch once the one before has
    // been cleared.
    press('B');
    press('C');
    // The strobe left 0x41 in the latch, with bit 7 clear, so 'B' may enter as 0xC2. Bit 7 is then
    // set again and holds 'C' back.
    EXPECT_EQ(read(0xC000), 0xC2);
    EXPECT_EQ(read(0xC000), 0xC2);
    EXPECT_EQ(waiting(), 1u);
    // Writing $C010 strobes too.
    write(0xC010);
    // The latch is inspected directly because a read of $C000 would already bring in 'C'.
    EXPECT_EQ(io.softSwitchesData[ioDataKeyboard], 0x42);
    EXPECT_EQ(read(0xC000), 0xC3);
    EXPECT_EQ(waiting(), 0u);
    // A code with bit 7 set enters as its seven bits with the strobe.
    write(0xC010);
    press(0x85);
    EXPECT_EQ(read(0xC000), 0x85);
    EXPECT_EQ(read(0xC010), 0x85);
    EXPECT_EQ(io.softSwitchesData[ioDataKeyboard], 0x05);
}

// The batch interpreter reads the latch at $C000 without a call while no key waits.
// The program sees what Peek would give: the key once it waits, the latch otherwise, and a
// key waiting behind an unstrobed latch stays in the queue.
class KeyboardPoll : public SoftSwitches {
  protected:
    // Replaces the base SetUp without calling it: the processor here is a real NMOS 6502 working
    // on the memory manager, with its program counter at the start of the program.
    void SetUp() override {
        plus();
        m.remap();
        a.cpu = std::make_unique<State>(NewNMOS6502(&m));
        // $0300: LDA $C000 / BPL $0300 / STA $0200 / LDA $C000 / STA $0201 / JMP $030E
        const uint8_t program[] = {0xAD, 0x00, 0xC0, 0x10, 0xFB, 0x8D, 0x00, 0x02,
                                   0xAD, 0x00, 0xC0, 0x8D, 0x01, 0x02, 0x4C, 0x0E, 0x03};
        std::copy(std::begin(program), std::end(program), ram().begin() + 0x300);
        a.cpu->reg.setPC(0x300);
    }
    std::vector<uint8_t>& ram() { return *m.physicalMainRAM->data; }
    void run(int n) {
        // These tests are about the batch interpreter, so a processor executing in another way
        // must fail here and not pass unnoticed.
        ASSERT_TRUE(a.cpu->interpreted());
        a.cpu->ExecuteInstructions(n);
    }
};

TEST_F(KeyboardPoll, PollsTheLatchUntilAKeyIsPushed) {
    // Two instructions make one pass, so 1000 of them are 500 passes and end back at $0300. At 6
    // cycles a pass that is 3000 cycles, with the taken branch counted as 2.
    run(1000);
    EXPECT_EQ(a.cpu->reg.getPC(), 0x300);
    EXPECT_EQ(a.cpu->GetCycles(), 500u * (4 + 2));  // LDA abs and BPL, by the table
    press('A');
    press('B');
    // Five instructions reach $030E, the branch now falling through, and the other five are spent
    // on the JMP.
    run(10);
    EXPECT_EQ(a.cpu->reg.getPC(), 0x30E);
    EXPECT_EQ(ram()[0x200], 0xC1);
    // The second read found a key waiting and the latch not strobed: the key still waits.
    EXPECT_EQ(ram()[0x201], 0xC1);
    EXPECT_EQ(waiting(), 1u);
}

TEST_F(KeyboardPoll, ReadsTheLatchWhileNoKeyWaits) {
    io.softSwitchesData[ioDataKeyboard] = 0xCD;
    run(10);
    EXPECT_EQ(ram()[0x200], 0xCD);
    EXPECT_EQ(ram()[0x201], 0xCD);
}

TEST_F(SoftSwitches, KeyboardReadsTheLatch) {
    plus();
    io.softSwitchesData[ioDataKeyboard] = 0xCD;
    EXPECT_EQ(read(0xC000), 0xCD);
}

// On this model a write to $C000 runs the keyboard switch as a read does: the value 0x12 is
// dropped and 'Z', 0x5A, enters the latch as 0xDA.
TEST_F(SoftSwitches, KeyboardWriteOnApple2ReadsTheKeyboard) {
    plus();
    press('Z');
    write(0xC000, 0x12);
    EXPECT_EQ(waiting(), 0u);
    EXPECT_EQ(io.softSwitchesData[ioDataKeyboard], 0xDA);
}

TEST_F(SoftSwitches, KeyboardWriteOnApple2eTurns80StoreOff) {
    iie();
    // The key is there to show that writes to $C000 and $C001 no longer touch the keyboard: it
    // must still be waiting after both.
    press('Z');
    write(0xC001);
    EXPECT_TRUE(m.store80Active);
    EXPECT_EQ(read(0xC018), 0x80);
    write(0xC000);
    EXPECT_FALSE(m.store80Active);
    EXPECT_EQ(read(0xC018), 0x00);
    EXPECT_EQ(waiting(), 1u);
    EXPECT_EQ(read(0xC000), 0xDA);  // reads still go to the keyboard
}

TEST_F(SoftSwitches, SpeakerClicksOnReadsOnly) {
    plus();
    providers();
    setCycles(4242);
    EXPECT_EQ(read(0xC030), 0);
    setCycles(5000);
    read(0xC030);
    // The speaker is handed the cycle count at the moment of the read.
    EXPECT_EQ(spk.clicks, (std::vector<uint64_t>{4242, 5000}));
    write(0xC030);  // no write handler: silent
    EXPECT_EQ(spk.clicks.size(), 2u);
    a.SetSpeakerProvider(nullptr);
    EXPECT_EQ(read(0xC030), 0);
}

// The two addresses of a switch share one status byte, and index is that of the even address.
struct displayRow {
    uint16_t address;
    uint8_t index;
    uint8_t value;
};

class DisplaySwitches : public SoftSwitches, public ::testing::WithParamInterface<displayRow> {};

TEST_P(DisplaySwitches, ReadsAndWritesSetTheStatus) {
    plus();
    const displayRow& row = GetParam();
    // The byte is preset to the opposite value, so the access itself has to change it. The same is
    // done again before the write, whose value 0x55 must not matter.
    io.softSwitchesData[row.index] = uint8_t(row.value ^ 0x80);
    EXPECT_EQ(read(row.address), 0);
    EXPECT_EQ(io.softSwitchesData[row.index], row.value);
    io.softSwitchesData[row.index] = uint8_t(row.value ^ 0x80);
    write(row.address, 0x55);
    EXPECT_EQ(io.softSwitchesData[row.index], row.value);
}

std::vector<displayRow> displayRows() {
    std::vector<displayRow> rows;
    // For i = 5 the row is address $C055, index 0x54 and value 0x80; for i = 4 it is $C054 with
    // the same index and value 0.
    for (int i = 0; i < 16; i++)
        rows.push_back({uint16_t(0xC050 + i), uint8_t(0x50 + (i & ~1)), uint8_t(i & 1 ? 0x80 : 0)});
    return rows;
}

INSTANTIATE_TEST_SUITE_P(Apple2, DisplaySwitches, ::testing::ValuesIn(displayRows()));

// The value read is the low byte of the cycle counter: 0x34 at cycle 0x1234.
TEST_F(SoftSwitches, NotImplementedReadTheCycleCount) {
    plus();
    for (uint16_t address : {0xC020, 0xC040, 0xC060, 0xC068}) {
        setCycles(0x1234);
        EXPECT_EQ(read(address), 0x34);
        setCycles(0x1239);
        EXPECT_EQ(read(address), 0x39);
    }
}

TEST_F(SoftSwitches, Buttons) {
    plus();
    // With no joysticks connected a button reads as not pressed.
    for (uint16_t address : {0xC061, 0xC062, 0xC063, 0xC069}) EXPECT_EQ(read(address), 0);
    providers();
    joy.buttons[1] = true;
    EXPECT_EQ(read(0xC061), 0x00);
    EXPECT_EQ(read(0xC062), 0x80);
    EXPECT_EQ(read(0xC06A), 0x80);
    EXPECT_EQ(read(0xC063), 0x00);
    joy.buttons[2] = true;
    EXPECT_EQ(read(0xC06B), 0x80);
}

struct paddleRow {
    int value;             // -1: no such paddle
    uint64_t strobeCycle;  // 0: never strobed
    uint64_t readCycle;
    uint8_t expected;
};

class Paddles : public SoftSwitches, public ::testing::WithParamInterface<paddleRow> {};

TEST_P(Paddles, Timer) {
    plus();
    providers();
    const paddleRow& row = GetParam();
    // All four paddles get the same value, so one expected byte serves each address in the loop,
    // the second set at $C06C and $C06F included.
    for (int i = 0; i < 4; i++) joy.paddles[i] = row.value;
    if (row.strobeCycle) {
        setCycles(row.strobeCycle);
        EXPECT_EQ(read(0xC070), 0);
        EXPECT_EQ(io.paddlesStrobeCycle, row.strobeCycle);
    }
    setCycles(row.readCycle);
    for (uint16_t address : {0xC064, 0xC065, 0xC066, 0xC067, 0xC06C, 0xC06F})
        EXPECT_EQ(read(address), row.expected) << std::hex << address;
}

// Bit 7 stays set for 11 cycles per unit of the paddle's value. A value of 100 strobed at 5000
// lasts 1100 cycles: still 0x80 at 6099, 0 at 6100. A value of 255 lasts 2805 cycles, and 0 has
// expired at once. A missing paddle gives 0xFF whatever the time.
INSTANTIATE_TEST_SUITE_P(
    Apple2, Paddles,
    ::testing::Values(paddleRow{100, 5000, 5000, 0x80}, paddleRow{100, 5000, 6099, 0x80},
                      paddleRow{100, 5000, 6100, 0x00}, paddleRow{255, 1, 2805, 0x80},
                      paddleRow{255, 1, 2806, 0x00}, paddleRow{0, 7, 7, 0x00},
                      paddleRow{-1, 7, 7, 0xFF},
                      // Never strobed: the timer runs from power-on.
                      paddleRow{10, 0, 109, 0x80}, paddleRow{10, 0, 110, 0x00}));

TEST_F(SoftSwitches, PaddlesWithoutProvider) {
    plus();
    EXPECT_EQ(read(0xC064), 0xFF);
    EXPECT_EQ(read(0xC06F), 0xFF);
}

class VertBlank : public SoftSwitches,
                  public ::testing::WithParamInterface<std::pair<uint64_t, uint8_t>> {};

TEST_P(VertBlank, FollowsTheFrame) {
    iie();
    setCycles(GetParam().first);
    EXPECT_EQ(read(0xC019), GetParam().second);
}

// A frame is 17030 cycles and bit 7 is set during its first 4551, cycles 0 to 4550. The rows a
// thousand frames on show that the position is taken within the frame and does not drift.
INSTANTIATE_TEST_SUITE_P(Apple2e, VertBlank,
                         ::testing::Values(std::pair<uint64_t, uint8_t>{0, 0x80},
                                           std::pair<uint64_t, uint8_t>{4550, 0x80},
                                           std::pair<uint64_t, uint8_t>{4551, 0x00},
                                           std::pair<uint64_t, uint8_t>{17029, 0x00},
                                           std::pair<uint64_t, uint8_t>{17030, 0x80},
                                           std::pair<uint64_t, uint8_t>{17030 * 1000 + 4550, 0x80},
                                           std::pair<uint64_t, uint8_t>{17030 * 1000 + 4551,
                                                                        0x00}));

// The pointer to member lets one test body check a different memoryManager flag for each row.
struct mmuRow {
    uint16_t clear, set, get;
    bool memoryManager::*flag;
};

class MmuSwitches : public SoftSwitches, public ::testing::WithParamInterface<mmuRow> {};

TEST_P(MmuSwitches, WritesSetAndReadsReport) {
    iie();
    const mmuRow& row = GetParam();
    write(row.set, 0x00);
    EXPECT_TRUE(m.*row.flag);
    EXPECT_EQ(read(row.get), 0x80);
    write(row.set, 0xFF);  // the value is ignored
    EXPECT_TRUE(m.*row.flag);
    write(row.clear, 0xFF);
    EXPECT_FALSE(m.*row.flag);
    EXPECT_EQ(read(row.get), 0x00);
    EXPECT_FALSE(m.*row.flag);  // reads change nothing
}

INSTANTIATE_TEST_SUITE_P(
    Apple2e, MmuSwitches,
    ::testing::Values(mmuRow{0xC002, 0xC003, 0xC013, &memoryManager::altMainRAMActiveRead},
                      mmuRow{0xC004, 0xC005, 0xC014, &memoryManager::altMainRAMActiveWrite},
                      mmuRow{0xC006, 0xC007, 0xC015, &memoryManager::intCxROMActive},
                      mmuRow{0xC008, 0xC009, 0xC016, &memoryManager::altZeroPage},
                      mmuRow{0xC00A, 0xC00B, 0xC017, &memoryManager::slotC3ROMActive},
                      mmuRow{0xC000, 0xC001, 0xC018, &memoryManager::store80Active}));

// Unlike the rows of mmuRow, these switches keep their state in a byte of softSwitchesData: 0x80
// or 0, whatever value is written.
struct iouRow {
    uint16_t clear, set, get;
    uint8_t index;
};

class IouSwitches : public SoftSwitches, public ::testing::WithParamInterface<iouRow> {};

TEST_P(IouSwitches, WritesSetAndReadsReport) {
    iie();
    const iouRow& row = GetParam();
    write(row.set, 0x12);
    EXPECT_EQ(io.softSwitchesData[row.index], 0x80);
    EXPECT_EQ(read(row.get), 0x80);
    write(row.clear, 0x34);
    EXPECT_EQ(io.softSwitchesData[row.index], 0x00);
    EXPECT_EQ(read(row.get), 0x00);
}

INSTANTIATE_TEST_SUITE_P(Apple2e, IouSwitches,
                         ::testing::Values(iouRow{0xC00C, 0xC00D, 0xC01F, ioFlag80Col},
                                           iouRow{0xC00E, 0xC00F, 0xC01E, ioFlagAltChar}));

TEST_F(SoftSwitches, Apple2eStatusReads) {
    iie();
    struct {
        uint16_t on, off, status;
    } rows[] = {{0xC051, 0xC050, 0xC01A},
                {0xC053, 0xC052, 0xC01B},
                {0xC055, 0xC054, 0xC01C},
                {0xC057, 0xC056, 0xC01D}};
    for (auto& r : rows) {
        // Switching on by a read and off by a write covers both kinds of access to the display
        // switches.
        read(r.on);
        EXPECT_EQ(read(r.status), 0x80) << std::hex << r.status;
        write(r.off);
        EXPECT_EQ(read(r.status), 0x00) << std::hex << r.status;
    }
    // The two flags start with opposite values and setLanguageRAM then reverses both, so neither
    // status read can pass by returning a constant.
    m.lcAltBank = true;
    m.lcActiveRead = false;
    EXPECT_EQ(read(0xC011), 0x80);
    EXPECT_EQ(read(0xC012), 0x00);
    m.setLanguageRAM(true, false, false);
    EXPECT_EQ(read(0xC011), 0x00);
    EXPECT_EQ(read(0xC012), 0x80);
}

TEST_F(SoftSwitches, Apple2eUnlistedAddressesHaveNoHandler) {
    iie();
    // With this set, an access without a handler throws programStop. The addresses chosen do have
    // a handler in the other direction, which must not be used instead: $C013 is read only, $C002
    // write only.
    io.setPanicNotImplemented(true);
    EXPECT_THROW(write(0xC013), programStop);
    EXPECT_THROW(write(0xC01F), programStop);
    EXPECT_THROW(write(0xC030), programStop);
    EXPECT_THROW(read(0xC002), programStop);
}

TEST_F(SoftSwitches, Apple2UnlistedAddressesHaveNoHandler) {
    plus();
    for (uint16_t address : {0xC001, 0xC011, 0xC031, 0xC019, 0xC071}) {
        EXPECT_EQ(read(address), 0);
        io.setPanicNotImplemented(true);
        EXPECT_THROW(read(address), programStop);
        // Turned off again so that the next address can first show the quiet result, a read of 0.
        io.setPanicNotImplemented(false);
    }
}

// The handlers are called directly on io, with nothing registered. Those from getSoftSwitch store
// 0x80 or 0 and return 0, while the status pair stores and returns a whole byte, as 0x5B shows.
TEST_F(SoftSwitches, HandlerFactories) {
    setCycles(7);
    softSwitchR getOn = getSoftSwitch(0x33, true);
    softSwitchR getOff = getSoftSwitch(0x33, false);
    EXPECT_EQ(getOn(io), 0);
    EXPECT_EQ(io.softSwitchesData[0x33], 0x80);
    EXPECT_EQ(getOff(io), 0);
    EXPECT_EQ(io.softSwitchesData[0x33], 0x00);
    softSwitchW set = setStatusSoftSwitch(ioDataNewVideo);
    set(io, 0x5B);
    EXPECT_EQ(io.softSwitchesData[ioDataNewVideo], 0x5B);
    EXPECT_EQ(getStatusSoftSwitch(ioDataNewVideo)(io), 0x5B);
    EXPECT_EQ(notImplementedSoftSwitchR(io), 7);
    notImplementedSoftSwitchW(io, 9);
    EXPECT_EQ(strobePaddlesSoftSwitch(io), 0);
    EXPECT_EQ(io.paddlesStrobeCycle, 7u);
}

TEST_F(SoftSwitches, EightyStoreWithPage2SwitchesTheTextPage) {
    iie();
    fill(*m.physicalExtRAM[0], 0xAA);
    // Main RAM gets 0x11 while PAGE2 is still off, and extended RAM holds 0xAA, so each later read
    // tells which of the two is mapped at $0400.
    m.Poke(0x0400, 0x11);
    write(0xC001);  // 80STORE on
    read(0xC055);   // PAGE2 on
    EXPECT_EQ(m.Peek(0x0400), 0xAA);
    m.Poke(0x0400, 0x22);
    EXPECT_EQ(m.physicalExtRAM[0]->peek(0x0400), 0x22);
    // With PAGE2 off, main RAM is back and still holds 0x11: the write of 0x22 went to extended
    // RAM alone.
    read(0xC054);
    EXPECT_EQ(m.Peek(0x0400), 0x11);
    EXPECT_EQ(m.read(0x0400), 0x11);  // the processor's fast path agrees
}

}  // namespace
