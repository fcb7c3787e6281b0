// The check of the shared test data before a test reads it: an absent file is named for the
// skip, a damaged one (a size not its own, an .xz file that is not one or is cut short) for
// the failure.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "harness/testUtil.h"

namespace {

using testutil::tempFolder;

struct dataCase {
    const char* label;
    const char* file;
    std::vector<uint8_t> bytes;
    const char* damage;  // after the file's full name, "" for a sound file
};

class TestDataFile : public testing::TestWithParam<dataCase> {};

TEST_P(TestDataFile, IsNamedWithItsDamage) {
    const dataCase& c = GetParam();
    tempFolder dir;
    std::filesystem::create_directories(dir.path / std::filesystem::path(c.file).parent_path());
    dir.write(c.file, c.bytes);
    const testutil::testDataCheck check = testutil::checkTestDataIn(dir.path.string(), {c.file});
    EXPECT_EQ(check.missing, "");
    EXPECT_EQ(check.damaged, *c.damage ? dir.file(c.file) + c.damage : "");
}

std::vector<uint8_t> xz(bool whole) {
    std::vector<uint8_t> bytes(42);
    const uint8_t header[] = {0xFD, '7', 'z', 'X', 'Z', 0};
    std::copy(std::begin(header), std::end(header), bytes.begin());
    if (whole) {
        bytes[40] = 'Y';
        bytes[41] = 'Z';
    }
    return bytes;
}

INSTANTIATE_TEST_SUITE_P(
    Files, TestDataFile,
    testing::Values(
        dataCase{"romOfItsSize", "firmware/apple2plus.rom", std::vector<uint8_t>(12288), ""},
        dataCase{"romCutShort", "firmware/apple2plus.rom", std::vector<uint8_t>(12287),
                 " is 12287 bytes, not 12288: a damaged or another copy"},
        dataCase{"diskCutShort", "disks/dos33-master.dsk", std::vector<uint8_t>(100000),
                 " is 100000 bytes, not 143360: a damaged or another copy"},
        dataCase{"suiteTooLong", "cpu/6502_functional_test.bin", std::vector<uint8_t>(65537),
                 " is 65537 bytes, not 65536: a damaged or another copy"},
        dataCase{"wholeXz", "cpu/singlestep/6502.jsonl.xz", xz(true), ""},
        dataCase{"xzCutShort", "cpu/singlestep/6502.jsonl.xz", xz(false),
                 " is cut short: its xz stream has no end"},
        dataCase{"notXz", "cpu/singlestep/6502.jsonl.xz", std::vector<uint8_t>(64, '{'),
                 " is not an xz file"}),
    [](const testing::TestParamInfo<dataCase>& i) { return std::string(i.param.label); });

// The first absent file is the one named, with its full name; the present ones are still
// checked.
TEST(TestDataFile, AbsentOneIsNamedInFull) {
    tempFolder dir;
    std::filesystem::create_directories(dir.path / "firmware");
    dir.write("firmware/disk2.rom", std::vector<uint8_t>(255));
    const testutil::testDataCheck check = testutil::checkTestDataIn(
        dir.path.string() + "/firmware/..",
        {"firmware/apple2e.rom", "firmware/disk2.rom", "disks/blank.dsk"});
    EXPECT_EQ(check.missing, dir.file("firmware/apple2e.rom"));
    EXPECT_EQ(check.damaged,
              dir.file("firmware/disk2.rom") + " is 255 bytes, not 256: a damaged or another copy");
}

}  // namespace
