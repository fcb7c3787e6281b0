// Machine states: a machine run on after a save and a fresh machine built from the saved
// file, run as long, end with the same screen and the same memory, byte for byte; a state
// that is damaged, truncated, of another version, of another machine or whose image is gone
// is refused and the running machine is left as it was.
#include <gtest/gtest.h>

#include <zlib.h>

#include <filesystem>

#include "cards/hostTime.h"
#include "common/errors.h"
#include "floppy/cardDisk2.h"
#include "harness/machineHarness.h"
#include "system/machineState.h"
#include "system/mainApple.h"
#include "video/screen.h"
#include "video/textModes.h"

using namespace testutil;

namespace {

int64_t fixedNs() {
    return 1'000'000'000LL * 86400 * 365 * 31;
}

// The flashing text and the clocks follow a fixed time, so that two runs see the same.
class fixedTime : public testing::Environment {
  public:
    void SetUp() override {
        setFlashClock(&fixedNs);
        setHostTimeSource(&fixedNs);
    }
};
const auto* const environment = testing::AddGlobalTestEnvironment(new fixedTime);

void runCycles(Apple2& a, uint64_t cycles) {
    uint64_t limit = a.cpu->GetCycles() + cycles;
    runUntil(a, limit, [] { return false; });
}

bool anyMotorOn(Apple2& a) {
    for (auto& c : a.cards)
        if (auto* d = dynamic_cast<cardDisk2*>(c.get()))
            if (d->drive[0].power || d->drive[1].power) return true;
    return false;
}

// A copy of a test-data file in `dir`, or "" when the test data lacks it.
std::string copyOf(const tempFolder& dir, const std::string& name) {
    if (!exists(testData(name))) return "";
    return dir.write(std::filesystem::path(name).filename().string(), readFile(testData(name)));
}

struct roundTrip {
    const char* label;
    std::vector<std::string> args;
    const char* image;  // test data for -disk ("" for the store's boot disk), "-" for none
    const char* hardDisk;
    uint64_t before;  // cycles run before the save
    bool motorOn;     // a drive turns at the save
};

std::ostream& operator<<(std::ostream& os, const roundTrip& r) {
    return os << r.label;
}

class MachineStateRoundTrip : public testing::TestWithParam<roundTrip> {};

TEST_P(MachineStateRoundTrip, RestoredMachineRunsOnLikeTheSavedOne) {
    const roundTrip& p = GetParam();
    tempFolder dir;
    std::vector<std::string> args = p.args;
    args.insert(args.end(), {"-mhz", "0"});
    if (std::string(p.image) == "-") {
        args.insert(args.end(), {"-disk", ""});
    } else if (*p.image) {
        std::string disk = copyOf(dir, p.image);
        if (disk.empty()) GTEST_SKIP() << p.image << " not in the test data";
        args.insert(args.end(), {"-disk", disk});
    }
    if (*p.hardDisk) {
        std::string hd = copyOf(dir, p.hardDisk);
        if (hd.empty()) GTEST_SKIP() << p.hardDisk << " not in the test data";
        args.insert(args.end(), {"-hd", hd});
    }

    auto a = MainApple(args);
    ASSERT_TRUE(a);
    powerOn(*a);
    runCycles(*a, p.before);
    EXPECT_EQ(anyMotorOn(*a), p.motorOn);
    std::string file = (dir.path / "machine.state").string();
    SaveMachineState(*a, file);

    const uint64_t after = 2'000'000;
    runCycles(*a, after);
    frameImage screen = Snapshot(*a);
    uint64_t cycles = a->cpu->GetCycles();
    std::vector<uint8_t> mainRAM = *a->mmu->physicalMainRAM->data;
    std::vector<uint8_t> auxRAM;
    for (auto& bank : a->mmu->physicalExtRAM)
        auxRAM.insert(auxRAM.end(), bank->data->begin(), bank->data->end());
    std::vector<uint8_t> whole = EncodeMachineState(*a);
    // The saved machine gives up its image files, as a program that ends does.
    a.reset();

    auto b = LoadMachineState(file);
    ASSERT_TRUE(b);
    EXPECT_FALSE(b->powerOnReset);
    runCycles(*b, after);
    EXPECT_EQ(b->cpu->GetCycles(), cycles);
    EXPECT_TRUE(*b->mmu->physicalMainRAM->data == mainRAM);
    std::vector<uint8_t> restoredAuxRAM;
    for (auto& bank : b->mmu->physicalExtRAM)
        restoredAuxRAM.insert(restoredAuxRAM.end(), bank->data->begin(), bank->data->end());
    EXPECT_TRUE(restoredAuxRAM == auxRAM);
    frameImage restoredScreen = Snapshot(*b);
    EXPECT_EQ(restoredScreen.width, screen.width);
    EXPECT_TRUE(restoredScreen.pixels == screen.pixels);
    // Everything else the state holds: registers, banks, switches, cards, media.
    EXPECT_TRUE(EncodeMachineState(*b) == whole);
}

INSTANTIATE_TEST_SUITE_P(
    DefaultMachines, MachineStateRoundTrip,
    testing::Values(
        roundTrip{"EnhancedBootingTheStoreDisk", {}, "", "", 1'500'000, true},
        roundTrip{"IIeBootingTheStoreDisk", {"-model", "2e"}, "", "", 1'500'000, true},
        roundTrip{"PlusBootingTheStoreDisk", {"-model", "2plus"}, "", "", 1'500'000, true},
        roundTrip{"Base64aBootingTheStoreDisk", {"-model", "base64a"}, "", "", 1'500'000, true},
        roundTrip{"EnhancedWithSaturnAndNoSlotClock",
                  {"-languageCardSlot", "-1", "-saturnCardSlot", "0", "-nsc", "0"},
                  "",
                  "",
                  1'500'000,
                  true},
        roundTrip{"EnhancedAtThePromptWithoutDisk", {}, "-", "", 3'000'000, false},
        roundTrip{
            "PlusAtThePromptWithoutCards",
            {"-model", "2plus", "-languageCardSlot", "-1", "-memoryExpSlot", "-1",
             "-thunderClockCardSlot", "-1", "-fastChipSlot", "-1", "-ramworks", "0", "-rgb=false"},
            "-",
            "",
            3'000'000,
            false},
        roundTrip{
            "EnhancedReadingTheDos33Master", {}, "disks/dos33-master.dsk", "", 1'500'000, true},
        roundTrip{"EnhancedReadingTheWozMaster", {}, "disks/dos33-master.woz", "", 1'500'000, true},
        roundTrip{"EnhancedBootingProDOSFromTheHardDisk",
                  {"-disk2Slot", "-1"},
                  "-",
                  "disks/prodos-2.4.3.po",
                  4'000'000,
                  false}),
    [](const testing::TestParamInfo<roundTrip>& info) { return std::string(info.param.label); });

// A running machine and a state saved from it a moment before.
class MachineStateRefusal : public testing::Test {
  public:
    void SetUp() override {
        disk = copyOf(dir, "disks/dos33-master.dsk");
        std::vector<std::string> args = {"-mhz", "0"};
        if (!disk.empty()) args.insert(args.end(), {"-disk", disk});
        a = MainApple(args);
        powerOn(*a);
        runCycles(*a, 1'000'000);
        state = EncodeMachineState(*a);
        runCycles(*a, 300'000);
    }

    tempFolder dir;
    std::string disk;
    std::unique_ptr<Apple2> a;
    std::vector<uint8_t> state;
};

struct refusal {
    const char* label;
    // Spoils the state; returns false when the case cannot be made here.
    bool (*spoil)(std::vector<uint8_t>& state, MachineStateRefusal& t);
    const char* message;  // part of the error text
};

std::ostream& operator<<(std::ostream& os, const refusal& r) {
    return os << r.label;
}

void truncateTo(std::vector<uint8_t>& s, size_t n) {
    s.resize(std::min(n, s.size()));
}

const refusal refusals[] = {
    {"Empty", [](auto& s, auto&) { return truncateTo(s, 0), true; }, "is not a machine state"},
    {"NotAState",
     [](auto& s, auto&) {
         s.assign(4096, 'x');
         return true;
     },
     "is not a machine state"},
    {"TruncatedInTheHeader", [](auto& s, auto&) { return truncateTo(s, 13), true; },
     "is truncated"},
    {"TruncatedAfterTheHeader", [](auto& s, auto&) { return truncateTo(s, 20), true; },
     "is truncated"},
    {"TruncatedInTheMemory", [](auto& s, auto&) { return truncateTo(s, s.size() / 2), true; },
     "is truncated"},
    {"TruncatedByOneByte", [](auto& s, auto&) { return truncateTo(s, s.size() - 1), true; },
     "is truncated"},
    {"OneByteTooMany",
     [](auto& s, auto&) {
         s.push_back(0);
         return true;
     },
     "is truncated"},
    {"OtherVersion",
     [](auto& s, auto&) {
         s[8] = uint8_t(stateVersion + 1);
         return true;
     },
     "of version 5; this program reads versions 1 to 4"},
    {"BadChecksum",
     [](auto& s, auto&) {
         s[s.size() / 3] ^= 0x01;
         return true;
     },
     "checksum does not match"},
    {"OtherMachine",
     [](auto& s, auto&) {
         auto plus = MainApple({"-model", "2plus", "-mhz", "0"});
         s = EncodeMachineState(*plus);
         return true;
     },
     "saved on another machine (-model \"2plus\", here \"2enh\")"},
    {"MissingImage",
     [](auto&, auto& t) {
         if (t.disk.empty()) return false;
         std::filesystem::remove(t.disk);
         return true;
     },
     "is missing"},
};

class MachineStateRefused : public MachineStateRefusal,
                            public testing::WithParamInterface<refusal> {};

TEST_P(MachineStateRefused, LeavesTheRunningMachineAsItWas) {
    std::vector<uint8_t> bad = state;
    if (!GetParam().spoil(bad, *this)) GTEST_SKIP() << "dos33-master.dsk not in the test data";
    std::vector<uint8_t> before = EncodeMachineState(*a);
    frameImage screen = Snapshot(*a);
    try {
        ApplyMachineState(*a, bad);
        ADD_FAILURE() << "the state was taken";
    } catch (const stateError& e) {
        EXPECT_NE(std::string(e.what()).find(GetParam().message), std::string::npos) << e.what();
    }
    EXPECT_TRUE(EncodeMachineState(*a) == before);
    EXPECT_TRUE(Snapshot(*a).pixels == screen.pixels);
    EXPECT_TRUE(a->powerOnReset);
    // A fresh machine is not built from it either (another machine's state is fine there).
    if (std::string(GetParam().label) != "OtherMachine") {
        EXPECT_THROW(NewMachineFromState(bad), stateError);
    }
}

INSTANTIATE_TEST_SUITE_P(Damaged, MachineStateRefused, testing::ValuesIn(refusals),
                         [](const testing::TestParamInfo<refusal>& info) {
                             return std::string(info.param.label);
                         });

TEST_F(MachineStateRefusal, StateFileProblemsNameTheFile) {
    std::string missing = (dir.path / "none.state").string();
    try {
        RestoreMachineState(*a, missing);
        ADD_FAILURE() << "a missing file was taken";
    } catch (const stateError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Cannot read the state file " + missing + ": No such file or directory");
    }
    try {
        SaveMachineState(*a, (dir.path / "no" / "such.state").string());
        ADD_FAILURE() << "a state was written into a missing folder";
    } catch (const stateError& e) {
        EXPECT_NE(std::string(e.what()).find("Cannot write the state file"), std::string::npos);
    }
}

TEST_F(MachineStateRefusal, RestoringInPlaceGoesBackToTheSavedInstant) {
    uint64_t savedAt = a->cpu->GetCycles();
    std::vector<uint8_t> here = EncodeMachineState(*a);
    runCycles(*a, 500'000);
    ApplyMachineState(*a, here);
    EXPECT_EQ(a->cpu->GetCycles(), savedAt);
    EXPECT_FALSE(a->powerOnReset);
    EXPECT_TRUE(EncodeMachineState(*a) == here);
}

}  // namespace

namespace {

// The sections of a state: where each one's bytes start and how many there are.
std::vector<std::pair<size_t, size_t>> sectionsOf(const std::vector<uint8_t>& s) {
    auto u64 = [&](size_t at) {
        uint64_t v = 0;
        for (int i = 0; i < 8; i++) v |= uint64_t(s[at + size_t(i)]) << (8 * i);
        return v;
    };
    std::vector<std::pair<size_t, size_t>> out;
    size_t at = 20, end = s.size() - 4;
    while (at + 12 <= end) {
        size_t length = size_t(u64(at + 4));
        out.emplace_back(at + 12, length);
        at += 12 + length;
    }
    return out;
}

// A state with a good checksum but damaged content (as another program might write one) is
// either taken or refused with stateError: it never crashes the machine.
TEST(MachineStateDamagedContent, IsTakenOrRefusedNeverCrashes) {
    auto a = MainApple({"-mhz", "0", "-model", "2e", "-ramworks", "128", "-nsc", "0"});
    ASSERT_TRUE(a);
    powerOn(*a);
    runCycles(*a, 1'500'000);
    const std::vector<uint8_t> good = EncodeMachineState(*a);
    auto sections = sectionsOf(good);
    ASSERT_EQ(sections.size(), 8u);
    uint32_t seed = 12345;
    auto next = [&] { return seed = seed * 1103515245u + 12345u, seed >> 8; };
    int taken = 0, refused = 0;
    for (int i = 0; i < 400; i++) {
        std::vector<uint8_t> bad = good;
        // A few bytes near the start of one section, where its counts and flags are.
        auto [start, length] = sections[next() % sections.size()];
        for (int k = 0; k < 3; k++) {
            size_t at = start + next() % std::min<size_t>(length, 64);
            bad[at] = uint8_t(next());
        }
        uint32_t crc = uint32_t(crc32(crc32(0L, Z_NULL, 0), bad.data() + 20, uInt(bad.size() - 24)));
        for (int b = 0; b < 4; b++) bad[bad.size() - 4 + size_t(b)] = uint8_t(crc >> (8 * b));
        try {
            ApplyMachineState(*a, bad);
            taken++;
            runCycles(*a, 20'000);
        } catch (const stateError&) {
            refused++;
        } catch (const programStop&) {
            // Damaged registers may well lead the processor to an undefined opcode.
            taken++;
        }
    }
    EXPECT_GT(taken, 0);
    EXPECT_GT(refused, 0);
    // The machine still takes its own good state.
    ApplyMachineState(*a, good);
    EXPECT_TRUE(EncodeMachineState(*a) == good);
}

}  // namespace
