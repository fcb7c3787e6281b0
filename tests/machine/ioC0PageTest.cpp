#include <gtest/gtest.h>

#include "common/errors.h"
#include "machine/apple2.h"
#include "machine/ioC0Page.h"
#include "machine/softSwitches2.h"
#include "machineTestUtil.h"

using namespace machinetest;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

uint8_t countingRead(ioC0Page&, void* ctx, int arg) {
    ++*static_cast<int*>(ctx);
    return uint8_t(arg);
}

void recordingWrite(ioC0Page&, uint8_t value, void* ctx, int) {
    *static_cast<int*>(ctx) = value;
}

softSwitchW writer(int* target) {
    softSwitchW w;
    w.fn = &recordingWrite;
    w.ctx = target;
    return w;
}

class IoPage : public ::testing::Test {
  protected:
    Apple2 a;
    ioC0Page& io = *a.io;
    int reads = 0;
    int written = -1;
};

TEST_F(IoPage, CreationState) {
    for (int i = 0; i < 256; i++) {
        EXPECT_FALSE(io.softSwitchesR[i]);
        EXPECT_FALSE(io.softSwitchesW[i]);
        EXPECT_TRUE(io.softSwitchesRName[i].empty());
    }
    for (int i = 0; i < 128; i++) EXPECT_EQ(io.softSwitchesData[i], 0);
    EXPECT_EQ(io.apple2, &a);
    EXPECT_FALSE(io.trace || io.traceRegistrations || io.panicNotImplemented || io.consoleMode);
    EXPECT_EQ(io.cycles(), 0u);  // no processor yet
    giveClock(a, 12345);
    EXPECT_EQ(io.cycles(), 12345u);
}

TEST_F(IoPage, DispatchByLowByte) {
    io.addSoftSwitchR(0x31, softSwitchR{&countingRead, &reads, 0x5A}, "TEST");
    io.addSoftSwitchW(0x31, writer(&written), "TESTW");
    EXPECT_EQ(io.peek(0xC031), 0x5A);
    EXPECT_EQ(reads, 1);
    io.poke(0xC031, 0x42);
    EXPECT_EQ(written, 0x42);
    EXPECT_EQ(reads, 1);
    // Through the decoder.
    EXPECT_EQ(a.mmu->Peek(0xC031), 0x5A);
    a.mmu->Poke(0xC031, 0x17);
    EXPECT_EQ(written, 0x17);
}

TEST_F(IoPage, UnregisteredAddressesReadZeroAndIgnoreWrites) {
    io.softSwitchesData[0x31] = 0x80;
    EXPECT_EQ(io.peek(0xC031), 0);
    io.poke(0xC031, 0xFF);
    EXPECT_EQ(io.softSwitchesData[0x31], 0x80);
    EXPECT_EQ(a.mmu->Peek(0xC0FF), 0);
}

TEST_F(IoPage, SecondRegistrationWinsOnlyForItsDirection) {
    int other = 0;
    io.addSoftSwitchR(0x40, softSwitchR{&countingRead, &reads, 1}, "FIRST");
    io.addSoftSwitchW(0x40, writer(&written), "FIRSTW");
    io.addSoftSwitchR(0x40, softSwitchR{&countingRead, &other, 2}, "SECOND");
    EXPECT_EQ(io.peek(0xC040), 2);
    EXPECT_EQ(reads, 0);
    EXPECT_EQ(other, 1);
    EXPECT_EQ(io.softSwitchesRName[0x40], "SECOND");
    EXPECT_EQ(io.softSwitchesWName[0x40], "FIRSTW");
    io.poke(0xC040, 9);
    EXPECT_EQ(written, 9);
}

TEST_F(IoPage, ReadWriteRegistrationMakesWritesActLikeReads) {
    io.addSoftSwitchRW(0x10, strobeKeyboardSoftSwitch, "AKD");
    io.softSwitchesData[ioDataKeyboard] = 0xC1;
    io.poke(0xC010, 0x00);
    EXPECT_EQ(io.softSwitchesData[ioDataKeyboard], 0x41);
    io.addSoftSwitchRW(0x20, softSwitchR{&countingRead, &reads, 7}, "COUNT");
    io.poke(0xC020, 0x33);
    EXPECT_EQ(reads, 1);
    EXPECT_EQ(io.softSwitchesWName[0x20], "COUNT");
}

struct traceRow {
    const char* label;
    bool write;
    uint16_t address;
    bool registered;
    const char* expected;
};

const traceRow traceRows[] = {
    {"read", false, 0xC0E8, true, "Softswitch peek on $c0e8 TRACED: $5a\n"},
    {"write", true, 0xC0E8, true, "Softswitch poke on $c0e8 TRACEDW with $3c\n"},
    {"keyboard read is silent", false, 0xC000, true, ""},
    {"keyboard write is traced", true, 0xC000, true, "Softswitch poke on $c000 TRACEDW with $3c\n"},
    {"unknown read", false, 0xC0E8, false, "Unknown softswitch on read to $c0e8\n"},
    {"unknown write", true, 0xC011, false, "Unknown softswitch on write to $c011\n"},
    {"unknown keyboard read", false, 0xC000, false, "Unknown softswitch on read to $c000\n"},
};

class IoPageTrace : public IoPage, public ::testing::WithParamInterface<traceRow> {};

TEST_P(IoPageTrace, Lines) {
    const traceRow& row = GetParam();
    if (row.registered) {
        uint8_t low = uint8_t(row.address);
        io.addSoftSwitchR(low, softSwitchR{&countingRead, &reads, 0x5A}, "TRACED");
        io.addSoftSwitchW(low, writer(&written), "TRACEDW");
    }
    io.setTrace(true);
    CaptureStdout();
    if (row.write)
        a.mmu->Poke(row.address, 0x3C);
    else
        a.mmu->Peek(row.address);
    EXPECT_EQ(GetCapturedStdout(), row.expected);
    if (row.registered) {
        EXPECT_TRUE(row.write ? written == 0x3C : reads == 1);
    }
}

INSTANTIATE_TEST_SUITE_P(Traces, IoPageTrace, ::testing::ValuesIn(traceRows));

TEST_F(IoPage, NoTraceWhenOff) {
    io.addSoftSwitchR(0x50, softSwitchR{&countingRead, &reads, 0}, "X");
    CaptureStdout();
    io.peek(0xC050);
    io.peek(0xC051);
    io.poke(0xC051, 1);
    EXPECT_EQ(GetCapturedStdout(), "");
}

TEST_F(IoPage, RegistrationTrace) {
    io.setTraceRegistrations(true);
    CaptureStdout();
    io.addSoftSwitchR(0x05, softSwitchR{&countingRead, &reads, 0}, "ONE");
    io.addSoftSwitchW(0xE9, writer(&written), "Q4DRIVEON");
    io.addSoftSwitchRW(0x51, getSoftSwitch(ioFlagText, true), "TEXTON");
    EXPECT_EQ(GetCapturedStdout(),
              "Softswitch registered in $c005 for reads as ONE\n"
              "Softswitch registered in $c0e9 for writes as Q4DRIVEON\n"
              "Softswitch registered in $c051 for reads as TEXTON\n"
              "Softswitch registered in $c051 for writes as TEXTON\n");
}

struct panicRow {
    bool console;
    bool write;
    uint16_t address;
    const char* message;
};

class IoPagePanic : public IoPage, public ::testing::WithParamInterface<panicRow> {};

TEST_P(IoPagePanic, StopsTheProgram) {
    const panicRow& row = GetParam();
    io.consoleMode = row.console;
    io.setPanicNotImplemented(true);
    io.setTrace(true);  // the console never traces
    CaptureStdout();
    try {
        if (row.write)
            a.mmu->Poke(row.address, 1);
        else
            a.mmu->Peek(row.address);
        ADD_FAILURE() << "no stop";
    } catch (const programStop& e) {
        EXPECT_STREQ(e.what(), row.message);
    }
    std::string out = GetCapturedStdout();
    if (row.console) {
        EXPECT_EQ(out, "");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Messages, IoPagePanic,
    ::testing::Values(panicRow{false, false, 0xC031, "Unknown softswitch on read to $c031"},
                      panicRow{false, true, 0xC0A5, "Unknown softswitch on write to $c0a5"},
                      panicRow{true, false, 0xC031, "Unknown softswitch on read to 0xC031"},
                      panicRow{true, true, 0xC0AF, "Unknown softswitch on write to 0xC0af"}));

TEST_F(IoPage, PanicSparesRegisteredSwitches) {
    io.setPanicNotImplemented(true);
    io.addSoftSwitchR(0x30, speakerSoftSwitch, "SPEAKER");
    EXPECT_NO_THROW(a.mmu->Peek(0xC030));
    EXPECT_THROW(a.mmu->Poke(0xC030, 0), programStop);  // no write handler there
}

TEST_F(IoPage, ConsoleNoticesDoubleRegistrationsWithoutLineFeed) {
    io.consoleMode = true;
    io.setTraceRegistrations(true);  // ignored by the console variant
    CaptureStdout();
    io.addSoftSwitchR(0x00, keySoftSwitch, "");
    io.addSoftSwitchW(0x00, writer(&written), "");
    io.addSoftSwitchW(0x00, writer(&reads), "");
    io.addSoftSwitchR(0x1c, getStatusSoftSwitch(ioFlagSecondPage), "");
    io.addSoftSwitchR(0x1c, getStatusSoftSwitch(ioFlagSecondPage), "");
    io.addSoftSwitchRW(0x1c, getStatusSoftSwitch(ioFlagSecondPage), "");
    EXPECT_EQ(GetCapturedStdout(),
              "Addresss 0x0c00 is already assigned for write"
              "Addresss 0x0c1c is already assigned for read"
              "Addresss 0x0c1c is already assigned for read");
    io.poke(0xC000, 5);
    EXPECT_EQ(reads, 5);  // the later handler replaced the earlier
    EXPECT_EQ(written, -1);
}

TEST_F(IoPage, ConsoleNeverTraces) {
    io.consoleMode = true;
    io.setTrace(true);
    io.addSoftSwitchR(0x50, softSwitchR{&countingRead, &reads, 0}, "X");
    CaptureStdout();
    io.peek(0xC050);
    io.peek(0xC051);
    io.poke(0xC051, 1);
    EXPECT_EQ(GetCapturedStdout(), "");
    EXPECT_EQ(io.peek(0xC051), 0);
}

}  // namespace
