// The ProDOS MLI call tracer: a stand-in MLI at $BF00 answers hand-made calls, the tracer's
// lines are compared whole; then real ProDOS 2.4.3 booted from the hard disk with the trace.
#include <gtest/gtest.h>

#include "machine/traceProDOS.h"
#include "tests/storage/storageTestUtil.h"

using namespace storagetest;

namespace {

// Runs instructions with the tracer looking after each, as the run loop does with the
// option on, until PC reaches `stop` or the budget runs out.
bool runTraced(Apple2& a, uint16_t stop, int budget = 200000) {
    for (int i = 0; i < budget; i++) {
        if (a.cpu->reg.getPC() == stop) return true;
        a.cpu->ExecuteInstruction();
        a.traceMLI->inspect();
    }
    return false;
}

void poke(Apple2& a, uint16_t at, const std::vector<uint8_t>& bytes) {
    for (size_t i = 0; i < bytes.size(); i++) a.mmu->Poke(uint16_t(at + i), bytes[i]);
}

// A stand-in MLI for a call made at $0800: it drops the return address, loads P from
// $BF81 and A from $BF80 and goes on at $0806, so that a test decides each call's result.
void installMli(Apple2& a, uint8_t result, bool carry) {
    // PLA; PLA; LDA $BF81; PHA; LDA $BF80; PLP; JMP $0806
    poke(a, 0xBF00, {0x68, 0x68, 0xAD, 0x81, 0xBF, 0x48, 0xAD, 0x80, 0xBF, 0x28, 0x4C, 0x06, 0x08});
    poke(a, 0xBF80, {result, uint8_t(carry ? 0x01 : 0x00)});
}

struct callCase {
    const char* label;
    uint8_t call;
    std::vector<uint8_t> params;  // at $0300
    uint8_t result;
    bool carry;
    const char* line;
};

void PrintTo(const callCase& c, std::ostream* os) {
    *os << c.label;
}

// Pathnames at $0380 ("/HD/") and $0390 ("/HD/NEW"), with bit 7 set on some characters.
const std::vector<uint8_t> names = {4, '/', 'H' | 0x80, 'D', '/'};
const std::vector<uint8_t> newName = {7, '/', 'H', 'D', '/', 'N' | 0x80, 'E', 'W'};

const callCase callCases[] = {
    {"GetPrefix",
     0xC7,
     {1, 0x80, 0x03},
     0,
     false,
     "MLI call $c7 from $0800 GET_PREFIX() => \"/HD/\"\n"},
    {"GetPrefixFails",
     0xC7,
     {1, 0x80, 0x03},
     0x46,
     true,
     "MLI call $c7 from $0800 GET_PREFIX() => error $46: File not found\n"},
    {"UnknownError",
     0xC7,
     {1, 0x80, 0x03},
     0x99,
     true,
     "MLI call $c7 from $0800 GET_PREFIX() => error $99: Unknown error\n"},
    {"Open",
     0xC8,
     {3, 0x80, 0x03, 0, 0x40, 7},
     0,
     false,
     "MLI call $c8 from $0800 OPEN(\"/HD/\") => ref: 7\n"},
    {"Rename",
     0xC2,
     {2, 0x80, 0x03, 0x90, 0x03},
     0,
     false,
     "MLI call $c2 from $0800 RENAME(old=\"/HD/\", new=\"/HD/NEW\") => Ok\n"},
    {"ReadBlock",
     0x80,
     {3, 0xE0, 0x00, 0x20, 0x34, 0x12},
     0,
     false,
     "MLI call $80 from $0800 READ_BLOCK(unit=S6,D2, block=$1234) => Ok\n"},
    {"WriteBlockAllUnits",
     0x81,
     {3, 0x00, 0x00, 0x20, 0x02, 0x00},
     0x2B,
     true,
     "MLI call $81 from $0800 WRITE_BLOCK(unit=All, block=$0002) => error $2b: Disk write "
     "protected\n"},
    {"Read",
     0xCA,
     {4, 1, 0, 0x20, 0x00, 0x02, 0x80, 0x01},
     0,
     false,
     "MLI call $ca from $0800 READ(ref=1, len=512) => 384 bytes read \n"},
    {"Write",
     0xCB,
     {4, 2, 0, 0x20, 0x10, 0x00, 0x10, 0x00},
     0,
     false,
     "MLI call $cb from $0800 WRITE(ref=2, len=16) => 16 bytes written \n"},
    {"Newline",
     0xC9,
     {3, 1, 0x7F, 0x0D},
     0,
     false,
     "MLI call $c9 from $0800 NEWLINE(ref=1, mask=$7f, char=$0d) => Ok\n"},
    {"SetMark",
     0xCE,
     {2, 3, 0x56, 0x34, 0x12},
     0,
     false,
     "MLI call $ce from $0800 SET_MARK(ref=3, pos=1193046) => Ok\n"},
    {"GetMark",
     0xCF,
     {2, 3, 0x01, 0x00, 0x01},
     0,
     false,
     "MLI call $cf from $0800 GET_MARK(ref=3) => 65537\n"},
    {"GetEof",
     0xD1,
     {2, 3, 0x00, 0x02, 0x00},
     0,
     false,
     "MLI call $d1 from $0800 GET_EOF(ref=3) => 512 bytes\n"},
    {"Close", 0xCC, {1, 0}, 0, false, "MLI call $cc from $0800 CLOSE(ref=0) => Ok\n"},
    {"SetEofHasNoDescription", 0xD0, {2, 1}, 0, false, "MLI call $d0 from $0800 => Ok\n"},
    {"Create",
     0xC0,
     {7, 0x90, 0x03},
     0x47,
     true,
     "MLI call $c0 from $0800 CREATE(\"/HD/NEW\") => error $47: Duplicate filename\n"},
    {"AllocInterrupt",
     0x40,
     {2, 0},
     0x25,
     true,
     "MLI call $40 from $0800 ALLOC_INTERRUPT() => error $25: Interrupt table full\n"},
    {"OnlineOneUnit",
     0xC5,
     {2, 0x70, 0x00, 0x04},
     0,
     false,
     "MLI call $c5 from $0800 ONLINE(unit=S7,D1) => S7,D1: \"HD\" \n"},
    {"OnlineAll",
     0xC5,
     {2, 0x00, 0x00, 0x04},
     0,
     false,
     "MLI call $c5 from $0800 ONLINE(unit=All) => S7,D1: \"HD\" S6,D2: error $27 \n"},
};

class MliCall : public testing::TestWithParam<callCase> {};

}  // namespace

TEST_P(MliCall, PrintsTheCallAndItsResult) {
    const callCase& c = GetParam();
    auto a = bareMachine({"-traceMLI"});
    ASSERT_TRUE(a);
    ASSERT_TRUE(a->traceMLI);
    installMli(*a, c.result, c.carry);
    poke(*a, 0x0300, c.params);
    poke(*a, 0x0380, names);
    poke(*a, 0x0390, newName);
    // Volume records of ONLINE at $0400: S7,D1 "HD", S6,D2 with error $27, the end.
    poke(*a, 0x0400, {0x72, 'H', 'D'});
    poke(*a, 0x0410, {0xE0, 0x27});
    poke(*a, 0x0420, {0x00});
    // $0800: JSR $BF00, call, list at $0300; $0806: JMP $0806.
    poke(*a, 0x0800, {0x20, 0x00, 0xBF, c.call, 0x00, 0x03, 0x4C, 0x06, 0x08});
    a->cpu->reg.setPC(0x0800);
    a->cpu->reg.setSP(0xFF);
    testing::internal::CaptureStdout();
    bool done = runTraced(*a, 0x0806);
    std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(done);
    EXPECT_EQ(out, c.line);
    EXPECT_FALSE(a->traceMLI->callPending);
}

INSTANTIATE_TEST_SUITE_P(Calls, MliCall, testing::ValuesIn(callCases),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(TraceProDOS, GetTimePrintsTheGlobalPageDate) {
    auto a = bareMachine({"-traceMLI"});
    installMli(*a, 0, false);
    poke(*a, 0xBF90, {0x65, 0x1A, 5, 9});  // date $1A65, minute 5, hour 9
    poke(*a, 0x0800, {0x20, 0x00, 0xBF, 0x82, 0x00, 0x03, 0x4C, 0x06, 0x08});
    a->cpu->reg.setPC(0x0800);
    testing::internal::CaptureStdout();
    ASSERT_TRUE(runTraced(*a, 0x0806));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "MLI call $82 from $0800 GET_TIME() => 1913-03-05 09:05\n");
}

TEST(TraceProDOS, UnmatchedCallsAndQuit) {
    auto a = bareMachine({"-traceMLI"});
    // An MLI that never returns to the caller: it jumps to the next call at $0900.
    poke(*a, 0xBF00, {0x4C, 0x00, 0x09});
    poke(*a, 0x0800, {0x20, 0x00, 0xBF, 0xCC, 0x00, 0x03});
    poke(*a, 0x0900, {0x20, 0x00, 0xBF, 0x65, 0x00, 0x03});
    poke(*a, 0x0300, {1, 0});
    a->cpu->reg.setPC(0x0800);
    a->cpu->reg.setSP(0xFF);
    testing::internal::CaptureStdout();
    // CLOSE, then QUIT, then at $0900 the first call of "the next program" again.
    runTraced(*a, 0xFFFF, 6);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "MLI call $cc from $0800 CLOSE(ref=0) => <there was a call pending>\n"
              "MLI call $65 from $0900 QUIT() => Ok \n"
              "MLI call $65 from $0900 QUIT() => ");
}

TEST(TraceProDOS, BasicSystemCommands) {
    auto a = bareMachine({"-traceMLI"});
    poke(*a, 0x0200, {0x00, 'C' | 0x80, 'A' | 0x80, 'T' | 0x80, 0x8D, 'X'});
    poke(*a, 0xBE03, {0x4C, 0x03, 0xBE});  // JMP $BE03
    a->cpu->reg.setPC(0xBE03);
    testing::internal::CaptureStdout();
    runTraced(*a, 0xFFFF, 2);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Prodos BI exec: \"CAT\".\nProdos BI exec: \"CAT\".\n");
}

TEST(TraceProDOS, UnitsAndErrorTexts) {
    EXPECT_EQ(parseUnit(0x00), "All");
    EXPECT_EQ(parseUnit(0x60), "S6,D1");
    EXPECT_EQ(parseUnit(0xE0), "S6,D2");
    EXPECT_EQ(parseUnit(0x70), "S7,D1");
    EXPECT_EQ(getMliErrorText(0x00), "No error");
    EXPECT_EQ(getMliErrorText(0x4A), "Incompatible file format, also a ProDOS directory");
    EXPECT_EQ(getMliErrorText(0x5A), "File structure damaged");
    EXPECT_EQ(getMliErrorText(0x99), "Unknown error");
    EXPECT_EQ(getMliErrorText(0x02), "Unknown error");
}

TEST(TraceProDOS, TheRealProdosCallsInOrder) {
    REQUIRE_TEST_DATA("firmware/apple2plus.rom", "firmware/apple2plus-video.rom",
                      "disks/prodos-2.4.3.po");
    auto disk = prodosDisk();
    tempFolder dir;
    auto volume = basicSystemVolume(disk, 280, 280);
    std::string file = dir.write("hard.po", volume);
    auto a = MainApple(realPlusOptions({"-disk2Slot", "-1", "-hd", file, "-traceMLI"}));
    ASSERT_TRUE(a);
    scriptedKeyboard kb;
    kb.attach(*a);
    powerOn(*a);
    kb.type("CAT\n");
    testing::internal::CaptureStdout();
    runTraced(*a, 0xFFFF, 3'000'000);
    std::string out = testing::internal::GetCapturedStdout();
    // PRODOS finds its volume, reads its directory and loads BASIC.SYSTEM, which looks for
    // a STARTUP program and, for the CAT, reads the volume directory as a file.
    const char* expected[] = {
        " ONLINE(unit=S7,D1) => S7,D1: \"HARD\" \n",
        " SET_PREFIX(\"/HARD\") => Ok\n",
        " READ_BLOCK(unit=S7,D1, block=$0002) => Ok\n",
        " OPEN(\"BASIC.SYSTEM\") => ref: 1\n",
        " GET_EOF(ref=1) => 10240 bytes\n",
        " READ(ref=1, len=10240) => 10240 bytes read \n",
        " CLOSE(ref=0) => Ok\n",
        " GET_FILE_INFO(\"STARTUP\") => error $46: File not found\n",
        " OPEN(\"/HARD/\") => ref: 1\n",
        " READ(ref=1, len=39) => 39 bytes read \n",
    };
    size_t at = 0;
    for (const char* e : expected) {
        size_t found = out.find(e, at);
        EXPECT_NE(found, std::string::npos) << "missing after offset " << at << ": " << e << "\n"
                                            << out.substr(0, 2000);
        if (found != std::string::npos) at = found;
    }
    EXPECT_TRUE(screenContains(*a, "BASIC.SYSTEM")) << screenText(*a);
}
