// The SmartPort hard disk card: its generated slot ROM, the two call protocols run by
// small 6502 programs through that ROM, result codes, the trace, and the start-up options.
#include <gtest/gtest.h>

#include <filesystem>

#include "common/errors.h"
#include "storage/cardHardDisk.h"
#include "tests/storage/storageTestUtil.h"

using namespace storagetest;

namespace {

std::vector<uint8_t> patterned(size_t size) {
    std::vector<uint8_t> v(size);
    for (size_t i = 0; i < size; i++) v[i] = uint8_t(i / 512 * 7 + i);
    return v;
}

std::vector<uint8_t> blockOf(const std::vector<uint8_t>& image, size_t block, size_t offset = 0) {
    auto from = image.begin() + long(offset + block * 512);
    return {from, from + 512};
}

std::vector<uint8_t> memory(Apple2& a, uint16_t from, size_t count) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i < count; i++) out.push_back(a.mmu->Peek(uint16_t(from + i)));
    return out;
}

void fill(Apple2& a, uint16_t from, size_t count, uint8_t v) {
    for (size_t i = 0; i < count; i++) a.mmu->Poke(uint16_t(from + i), v);
}

// Sets up $42-$47 and calls the block-driver entry of the slot, then stops.
std::vector<uint8_t> prodosCall(int slot, uint8_t command, uint8_t unit, uint16_t buffer,
                                uint16_t block) {
    std::vector<uint8_t> code;
    auto store = [&](uint8_t value, uint8_t zp) {
        code.insert(code.end(), {0xA9, value, 0x85, zp});  // LDA #value; STA zp
    };
    store(command, 0x42);
    store(unit, 0x43);
    store(uint8_t(buffer), 0x44);
    store(uint8_t(buffer >> 8), 0x45);
    store(uint8_t(block), 0x46);
    store(uint8_t(block >> 8), 0x47);
    code.insert(code.end(), {0x20, 0x40, uint8_t(0xC0 + slot)});  // JSR $Cn40
    return code;
}

std::vector<uint8_t> stopAt(uint16_t start, std::vector<uint8_t> code) {
    const uint16_t here = uint16_t(start + code.size());
    code.insert(code.end(), {0x4C, uint8_t(here), uint8_t(here >> 8)});  // JMP *
    return code;
}

// LDX #$5A, JSR $Cn43 with the command and list address inline, then stop.
std::vector<uint8_t> smartPortCall(uint16_t start, int slot, uint8_t command, uint16_t list) {
    return stopAt(start, {0xA2, 0x5A, 0x20, 0x43, uint8_t(0xC0 + slot), command, uint8_t(list),
                          uint8_t(list >> 8)});
}

constexpr uint16_t programStart = 0x0900;

class HardDiskCard : public testing::Test {
  protected:
    void SetUp() override {
        image = patterned(280 * 512);
        file = dir.write("hd.po", image);
    }
    std::unique_ptr<Apple2> machine(const std::vector<std::string>& options) {
        auto a = bareMachine(options);
        EXPECT_TRUE(a);
        return a;
    }
    programResult prodos(Apple2& a, int slot, uint8_t command, uint16_t buffer, uint16_t block) {
        return runProgram(
            a, programStart,
            stopAt(programStart, prodosCall(slot, command, uint8_t(slot * 16), buffer, block)));
    }
    tempFolder dir;
    std::vector<uint8_t> image;
    std::string file;
};

}  // namespace

TEST(HardDiskRom, HoldsTheListedBytesInEverySlot) {
    for (int slot = 1; slot <= 7; slot++) {
        SCOPED_TRACE(slot);
        const uint8_t s16 = uint8_t(slot * 16);
        std::vector<uint8_t> rom = buildHardDiskRom(slot);
        ASSERT_EQ(rom.size(), 256u);
        std::vector<uint8_t> expected(256, 0);
        const std::vector<std::pair<size_t, std::vector<uint8_t>>> listed = {
            {0x00, {0xA9, 0x20, 0xA9, 0x00, 0xA9, 0x03, 0xA9, uint8_t(slot == 7 ? 0x3C : 0)}},
            {0x08, {0xA9, 0x01, 0x85, 0x42}},
            {0x0C, {0xA9, 0x00, 0x85, 0x43, 0x85, 0x44, 0x85, 0x46, 0x85, 0x47}},
            {0x16, {0xA9, 0x08, 0x85, 0x45}},
            {0x1A, {0xAD, uint8_t(0x80 + s16), 0xC0}},
            {0x1D, {0xA2, s16}},
            {0x1F, {0x4C, 0x01, 0x08}},
            {0x40, {0x4C, 0x80, uint8_t(0xC0 + slot)}},
            {0x80,
             {0xAD, uint8_t(0x80 + s16), 0xC0, 0x48, 0xAE, uint8_t(0x81 + s16), 0xC0, 0xAC,
              uint8_t(0x82 + s16), 0xC0, 0x18, 0x68, 0xF0, 0x01, 0x38, 0x60}},
            {0xFC, {0x00, 0x00, 0x03, 0x40}},
        };
        for (const auto& [at, bytes] : listed)
            std::copy(bytes.begin(), bytes.end(), expected.begin() + long(at));
        // The SmartPort routine lies in $43-$7F; everything else is as listed.
        for (size_t i = 0x43; i < 0x80; i++) expected[i] = rom[i];
        EXPECT_EQ(rom, expected);
        EXPECT_NE(rom[0x43], 0);
    }
}

TEST_F(HardDiskCard, SlotSevenAndFiveShowTheirRomsAndSwitches) {
    auto a = machine({"-hd", file, "-disk35", file});
    ASSERT_TRUE(a);
    EXPECT_EQ(memory(*a, 0xC707, 1)[0], 0x3C);
    EXPECT_EQ(memory(*a, 0xC71A, 3), (std::vector<uint8_t>{0xAD, 0xF0, 0xC0}));
    EXPECT_EQ(memory(*a, 0xC71D, 2), (std::vector<uint8_t>{0xA2, 0x70}));
    EXPECT_EQ(memory(*a, 0xC740, 3), (std::vector<uint8_t>{0x4C, 0x80, 0xC7}));
    EXPECT_EQ(memory(*a, 0xC507, 1)[0], 0x00);
    EXPECT_EQ(memory(*a, 0xC51A, 3), (std::vector<uint8_t>{0xAD, 0xD0, 0xC0}));
    EXPECT_EQ(memory(*a, 0xC51D, 2), (std::vector<uint8_t>{0xA2, 0x50}));
    EXPECT_EQ(memory(*a, 0xC540, 3), (std::vector<uint8_t>{0x4C, 0x80, 0xC5}));
    // The block count switches and their names.
    EXPECT_EQ(a->mmu->Peek(0xC0F1), 280 & 0xFF);
    EXPECT_EQ(a->mmu->Peek(0xC0F2), 280 >> 8);
    const char* names[] = {"HDCOMMAND", "HDBLOCKSLO", "HDBLOCKHI", "HDSMARTPORT"};
    for (int i = 0; i < 4; i++) EXPECT_EQ(a->io->softSwitchesRName[0xF0 + i], names[i]);
    EXPECT_EQ(a->io->softSwitchesWName[0xF4], "HDSMARTPORTLO");
    EXPECT_EQ(a->io->softSwitchesWName[0xF5], "HDSMARTPORTHI");
    for (int i = 6; i < 16; i++) {
        EXPECT_FALSE(a->io->softSwitchesR[0xF0 + i]) << i;
        EXPECT_FALSE(a->io->softSwitchesW[0xF0 + i]) << i;
    }
}

TEST_F(HardDiskCard, ProdosReadOfBlockZero) {
    auto a = machine({"-hd", file});
    ASSERT_TRUE(a);
    programResult r = prodos(*a, 7, 1, 0x2000, 0);
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.a, 0);
    EXPECT_EQ(r.p & 0x01, 0) << "carry";
    EXPECT_EQ(r.x, 0x18);
    EXPECT_EQ(r.y, 0x01);
    EXPECT_EQ(memory(*a, 0x2000, 512), blockOf(image, 0));
}

TEST_F(HardDiskCard, ProdosReadBeyondTheDiskFailsAndLeavesMemory) {
    auto a = machine({"-hd", file});
    ASSERT_TRUE(a);
    fill(*a, 0x2000, 512, 0xAA);
    programResult r = prodos(*a, 7, 1, 0x2000, 280);
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.a, 0x27);
    EXPECT_EQ(r.p & 0x01, 1) << "carry";
    EXPECT_EQ(memory(*a, 0x2000, 512), std::vector<uint8_t>(512, 0xAA));
}

TEST_F(HardDiskCard, ProdosWriteGoesToTheFileAtOnce) {
    auto a = machine({"-hd", file});
    ASSERT_TRUE(a);
    for (int i = 0; i < 512; i++) a->mmu->Poke(uint16_t(0x3000 + i), uint8_t(i * 3));
    programResult r = prodos(*a, 7, 2, 0x3000, 279);
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.a, 0);
    EXPECT_EQ(r.p & 0x01, 0);
    auto now = readFile(file);
    EXPECT_EQ(blockOf(now, 279), memory(*a, 0x3000, 512));
    EXPECT_EQ(blockOf(now, 278), blockOf(image, 278));
}

// The block-driver STATUS has no buffer: the count comes in X and Y, and the memory that
// $44-$45 point to is left alone.
TEST_F(HardDiskCard, ProdosStatusGivesTheBlockCountAndWritesNoMemory) {
    auto a = machine({"-hd", file});
    ASSERT_TRUE(a);
    fill(*a, 0x2000, 16, 0xAA);
    programResult r = prodos(*a, 7, 0, 0x2000, 0);
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.a, 0);
    EXPECT_EQ(r.p & 0x01, 0) << "carry";
    EXPECT_EQ(r.x, 0x18);
    EXPECT_EQ(r.y, 0x01);
    EXPECT_EQ(memory(*a, 0x2000, 16), std::vector<uint8_t>(16, 0xAA));
}

TEST_F(HardDiskCard, FormatFailsThroughBothEntries) {
    auto a = machine({"-disk35", file});
    ASSERT_TRUE(a);
    fill(*a, 0x2000, 512, 0xAA);
    programResult r = prodos(*a, 5, 3, 0x2000, 0);
    EXPECT_EQ(r.a, 0x27);
    EXPECT_EQ(r.p & 0x01, 1);
    const std::vector<uint8_t> list = {0x03, 0x01, 0x00, 0x20, 0x00, 0x00};
    for (size_t i = 0; i < list.size(); i++) a->mmu->Poke(uint16_t(0x300 + i), list[i]);
    r = runProgram(*a, programStart, smartPortCall(programStart, 5, 3, 0x0300));
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.a, 0x27);
    EXPECT_EQ(r.p & 0x01, 1);
    EXPECT_EQ(memory(*a, 0x2000, 512), std::vector<uint8_t>(512, 0xAA));
    EXPECT_EQ(readFile(file), image);
}

// JSR addresses whose pushed return address ends in $FD, $FE, $FF (the inline bytes
// straddle the page, and the return crosses it) and one in the middle of a page.
class SmartPortCall : public HardDiskCard, public testing::WithParamInterface<uint16_t> {};

TEST_P(SmartPortCall, ReadsTheBlockAndReturnsAfterTheInlineBytes) {
    auto a = machine({"-disk35", file});
    ASSERT_TRUE(a);
    const std::vector<uint8_t> list = {0x03, 0x01, 0x00, 0x20, 0x05, 0x00};
    for (size_t i = 0; i < list.size(); i++) a->mmu->Poke(uint16_t(0x300 + i), list[i]);
    const uint16_t jsr = GetParam();
    const uint16_t start = uint16_t(jsr - 2);  // after the LDX
    programResult r = runProgram(*a, start, smartPortCall(start, 5, 1, 0x0300));
    ASSERT_TRUE(r.finished) << "did not return past the inline bytes";
    EXPECT_EQ(r.a, 0);
    EXPECT_EQ(r.p & 0x01, 0);
    EXPECT_EQ(r.x, 0x5A) << "X is kept";
    EXPECT_EQ(r.sp, 0xFF) << "the stack is balanced";
    EXPECT_EQ(memory(*a, 0x2000, 512), blockOf(image, 5));
}

INSTANTIATE_TEST_SUITE_P(Addresses, SmartPortCall,
                         testing::Values(uint16_t(0x08FB), uint16_t(0x08FC), uint16_t(0x08FD),
                                         uint16_t(0x0A40)));

TEST_F(HardDiskCard, SmartPortWrite) {
    auto a = machine({"-disk35", file});
    ASSERT_TRUE(a);
    for (int i = 0; i < 512; i++) a->mmu->Poke(uint16_t(0x4000 + i), uint8_t(i ^ 0x5A));
    const std::vector<uint8_t> list = {0x03, 0x01, 0x00, 0x40, 0x10, 0x00};
    for (size_t i = 0; i < list.size(); i++) a->mmu->Poke(uint16_t(0x300 + i), list[i]);
    programResult r = runProgram(*a, programStart, smartPortCall(programStart, 5, 2, 0x0300));
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.a, 0);
    EXPECT_EQ(blockOf(readFile(file), 0x10), memory(*a, 0x4000, 512));
}

// SmartPort READ and WRITE name the block in three bytes: on a 2MG image of more than 65,536
// blocks, block $010000 is the one after $FFFF, never block 0 again.
TEST_F(HardDiskCard, SmartPortReachesBlocksPastTheSixteenBits) {
    constexpr uint32_t blocks = 65537;
    std::vector<uint8_t> data(size_t(blocks) * 512, 0);
    for (int i = 0; i < 512; i++) {
        data[size_t(i)] = uint8_t(i ^ 0x11);                        // block 0
        data[size_t(65536) * 512 + size_t(i)] = uint8_t(i ^ 0x77);  // block $010000
    }
    const std::string big = dir.write("big.2mg", with2mgHeader(data, {.blocks = blocks}));
    data.clear();
    auto a = machine({"-disk35", big});
    ASSERT_TRUE(a);
    const std::vector<uint8_t> list = {0x03, 0x01, 0x00, 0x20, 0x00, 0x00, 0x01};
    for (size_t i = 0; i < list.size(); i++) a->mmu->Poke(uint16_t(0x300 + i), list[i]);
    programResult r = runProgram(*a, programStart, smartPortCall(programStart, 5, 1, 0x0300));
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.a, 0);
    const std::vector<uint8_t> image = readFile(big);
    EXPECT_EQ(memory(*a, 0x2000, 512), blockOf(image, 65536, 64));

    for (int i = 0; i < 512; i++) a->mmu->Poke(uint16_t(0x4000 + i), uint8_t(i ^ 0xC3));
    a->mmu->Poke(0x303, 0x40);
    r = runProgram(*a, programStart, smartPortCall(programStart, 5, 2, 0x0300));
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.a, 0);
    const std::vector<uint8_t> after = readFile(big);
    EXPECT_EQ(blockOf(after, 65536, 64), memory(*a, 0x4000, 512));
    EXPECT_EQ(blockOf(after, 0, 64), blockOf(image, 0, 64)) << "block 0 was overwritten";

    // One past the last block is refused.
    a->mmu->Poke(0x304, 0x01);
    r = runProgram(*a, programStart, smartPortCall(programStart, 5, 1, 0x0300));
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.a, 0x27);
}

namespace {

struct statusCase {
    const char* label;
    uint8_t unit, code;
    uint8_t result;
    std::vector<uint8_t> reply;  // written at the status list; the 32 bytes were $AA
};

std::vector<uint8_t> deviceInformation() {
    std::vector<uint8_t> v = {0xF0, 0x18, 0x01, 0x00, 9};
    for (char c : std::string("VANTOR HD       ")) v.push_back(uint8_t(c));
    v.insert(v.end(), {0x02, 0x00, 0x00, 0x01});
    return v;
}

const statusCase statusCases[] = {
    {"SmartPortItself", 0, 0, 0, {0x01, 0x40, 0, 0, 0, 0, 0, 0}},
    {"Device", 1, 0, 0, {0xF0, 0x18, 0x01, 0x00}},
    {"DeviceInformationBlock", 1, 3, 0, deviceInformation()},
    {"UnknownCodeOfTheDevice", 1, 5, 0x21, {}},
    {"UnknownCodeOfTheSmartPort", 0, 3, 0x21, {}},
};

class SmartPortStatus : public HardDiskCard, public testing::WithParamInterface<statusCase> {};

}  // namespace

// The SmartPort STATUS writes its reply into the status list of its parameter list, and
// not one byte more.
TEST_P(SmartPortStatus, WritesTheReplyAtTheStatusList) {
    const statusCase& c = GetParam();
    auto a = machine({"-disk35", file});
    ASSERT_TRUE(a);
    const std::vector<uint8_t> list = {0x03, c.unit, 0x00, 0x40, c.code};
    for (size_t i = 0; i < list.size(); i++) a->mmu->Poke(uint16_t(0x300 + i), list[i]);
    fill(*a, 0x4000, 32, 0xAA);
    programResult r = runProgram(*a, programStart, smartPortCall(programStart, 5, 0, 0x0300));
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.a, c.result);
    EXPECT_EQ(r.p & 0x01, c.result ? 1 : 0) << "carry";
    std::vector<uint8_t> expected = c.reply;
    expected.resize(32, 0xAA);
    EXPECT_EQ(memory(*a, 0x4000, 32), expected);
}

INSTANTIATE_TEST_SUITE_P(Calls, SmartPortStatus, testing::ValuesIn(statusCases),
                         [](const auto& info) { return std::string(info.param.label); });

// Three ways a disk is write-protected. Each refuses WRITE with $2B, and both STATUS calls
// report it: the block driver with $2B and the count in X and Y, the SmartPort in the
// general status byte.
enum class protection { readOnlyFile, lockedByAnotherProgram, lockedByTheHeader };

class WriteProtectedDisk : public HardDiskCard, public testing::WithParamInterface<protection> {};

TEST_P(WriteProtectedDisk, RefusesWritesAndStatusSaysSo) {
    std::string image = file;
    std::unique_ptr<lockedElsewhere> other;
    std::unique_ptr<Apple2> a;
    switch (GetParam()) {
        case protection::readOnlyFile: {
            makeReadOnly(dir, file);
            unprivileged nobody;
            if (!nobody.effective()) GTEST_SKIP() << "cannot open files without root's rights";
            a = machine({"-hd", image});
            break;
        }
        case protection::lockedByAnotherProgram:
            other = std::make_unique<lockedElsewhere>(file);
            ASSERT_TRUE(other->locked);
            testing::internal::CaptureStderr();
            a = machine({"-hd", image});
            EXPECT_NE(testing::internal::GetCapturedStderr().find("in use by another program"),
                      std::string::npos);
            break;
        case protection::lockedByTheHeader:
            image = dir.write("locked.2mg",
                              with2mgHeader(this->image, {.blocks = 280, .flags = 0x80000000}));
            a = machine({"-hd", image});
            break;
    }
    ASSERT_TRUE(a);
    const auto before = readFile(image);
    for (int i = 0; i < 512; i++) a->mmu->Poke(uint16_t(0x3000 + i), uint8_t(i + 1));
    programResult r = prodos(*a, 7, 2, 0x3000, 3);
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.a, 0x2B);
    EXPECT_EQ(r.p & 0x01, 1) << "carry";
    const std::vector<uint8_t> list = {0x03, 0x01, 0x00, 0x30, 0x03, 0x00};
    for (size_t i = 0; i < list.size(); i++) a->mmu->Poke(uint16_t(0x300 + i), list[i]);
    r = runProgram(*a, programStart, smartPortCall(programStart, 7, 2, 0x0300));
    EXPECT_EQ(r.a, 0x2B);
    EXPECT_EQ(readFile(image), before);

    r = prodos(*a, 7, 0, 0x2000, 0);
    EXPECT_EQ(r.a, 0x2B);
    EXPECT_EQ(r.p & 0x01, 1) << "carry";
    EXPECT_EQ(r.x, 0x18);
    EXPECT_EQ(r.y, 0x01);
    a->mmu->Poke(0x304, 0);  // status code 0
    r = runProgram(*a, programStart, smartPortCall(programStart, 7, 0, 0x0300));
    EXPECT_EQ(r.a, 0);
    EXPECT_EQ(memory(*a, 0x3000, 4), (std::vector<uint8_t>{0xB4, 0x18, 0x01, 0x00}));
    // Reading still works.
    EXPECT_EQ(prodos(*a, 7, 1, 0x2000, 3).a, 0);
    EXPECT_EQ(memory(*a, 0x2000, 512), blockOf(this->image, 3));
}

std::string protectionName(const testing::TestParamInfo<protection>& info) {
    const char* names[] = {"ReadOnlyFile", "LockedByAnotherProgram", "LockedByTheHeader"};
    return names[int(info.param)];
}

INSTANTIATE_TEST_SUITE_P(Ways, WriteProtectedDisk,
                         testing::Values(protection::readOnlyFile,
                                         protection::lockedByAnotherProgram,
                                         protection::lockedByTheHeader),
                         protectionName);

TEST_F(HardDiskCard, AShrunkImageGivesIOErrors) {
    auto a = machine({"-hd", file});
    ASSERT_TRUE(a);
    std::filesystem::resize_file(file, 100 * 512 + 7);
    fill(*a, 0x2000, 512, 0xAA);
    EXPECT_EQ(prodos(*a, 7, 1, 0x2000, 100).a, 0x27);
    EXPECT_EQ(memory(*a, 0x2000, 512), std::vector<uint8_t>(512, 0xAA));
    EXPECT_EQ(prodos(*a, 7, 2, 0x2000, 200).a, 0x27);
    EXPECT_EQ(std::filesystem::file_size(file), 100u * 512 + 7);
    EXPECT_EQ(prodos(*a, 7, 1, 0x2000, 99).a, 0);
    // Gone altogether: the open handle still reads the blocks that are left.
    std::filesystem::remove(file);
    EXPECT_EQ(prodos(*a, 7, 1, 0x2000, 99).a, 0);
    EXPECT_EQ(prodos(*a, 7, 1, 0x2000, 150).a, 0x27);
}

TEST_F(HardDiskCard, ALargestImageReportsTheLargestProdosVolume) {
    std::string big = dir.write("big.po", std::vector<uint8_t>(33554432));
    auto a = machine({"-hd", big});
    ASSERT_TRUE(a);
    programResult r = prodos(*a, 7, 0, 0x2000, 0);
    EXPECT_EQ(r.a, 0);
    EXPECT_EQ(r.x, 0xFF);
    EXPECT_EQ(r.y, 0xFF);
    // Block 65535, the last one ProDOS can name, is there.
    EXPECT_EQ(prodos(*a, 7, 1, 0x2000, 0xFFFF).a, 0);
}

TEST_F(HardDiskCard, TraceLines) {
    auto a = machine({"-hd", file, "-disk35", file, "-traceHD"});
    ASSERT_TRUE(a);
    testing::internal::CaptureStdout();
    prodos(*a, 7, 1, 0xDC00, 2);
    prodos(*a, 7, 0, 0xDC00, 2);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "[CardHardDisk] Prodos command 1 on slot 7, unit $70, block 2 to $dc00.\n"
              "[CardHardDisk] Read block 2 into $dc00.\n"
              "[CardHardDisk] Prodos command 0 on slot 7, unit $70, block 2 to $dc00.\n"
              "[CardHardDisk] Status for 112.\n");

    const std::vector<uint8_t> list = {0x03, 0x01, 0x00, 0x20, 0x05, 0x00};
    for (size_t i = 0; i < list.size(); i++) a->mmu->Poke(uint16_t(0x300 + i), list[i]);
    testing::internal::CaptureStdout();
    runProgram(*a, 0x0A00, smartPortCall(0x0A00, 5, 2, 0x0300));
    runProgram(*a, 0x0A00, smartPortCall(0x0A00, 5, 0, 0x0300));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "[CardHardDisk] Smart port LO: 0x4.\n"
              "[CardHardDisk] Smart port HI: 0xa04.\n"
              "[CardHardDisk] Smart port command 2 on slot 5, unit $1, block 5 to $2000.\n"
              "[CardHardDisk] Write block 5 from $2000.\n"
              "[CardHardDisk] Smart port LO: 0xa04.\n"
              "[CardHardDisk] Smart port HI: 0xa04.\n"
              "[CardHardDisk] Smart port command 0 on slot 5, unit $1, block 5 to $2000.\n"
              "[CardHardDisk] Status for 1 into $2000.\n");
}

// Start-up ---------------------------------------------------------------------------

namespace {

std::shared_ptr<cardHardDisk> hardDisk(Apple2& a, int slot) {
    return std::dynamic_pointer_cast<cardHardDisk>(a.cards[size_t(slot)]);
}

}  // namespace

TEST_F(HardDiskCard, OptionsPutTheCardsInTheirSlots) {
    struct slotCase {
        std::vector<std::string> options;
        int slot;
    } cases[] = {
        {{"-hd", file}, 7},
        {{"-hd", file, "-hdSlot", "0"}, 7},
        {{"-hd", file, "-hdSlot", "-1"}, 7},
        {{"-hd", file, "-hdSlot", "4"}, 4},
        {{"-disk35", file}, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options.back());
        auto a = machine(c.options);
        ASSERT_TRUE(a);
        auto card = hardDisk(*a, c.slot);
        ASSERT_TRUE(card);
        ASSERT_TRUE(card->disk);
        EXPECT_EQ(card->disk->blocks, 280u);
        EXPECT_EQ(card->slot, c.slot);
        EXPECT_FALSE(card->trace);
    }
    auto a = machine({"-hd", file, "-traceHD"});
    EXPECT_TRUE(hardDisk(*a, 7)->trace);
}

TEST_F(HardDiskCard, APositionalImageThatIsNoFloppyGoesToTheHardDisk) {
    std::string twoMg = dir.write("hd.2mg", with2mgHeader(image, {.blocks = 280}));
    auto a = machine({twoMg});
    ASSERT_TRUE(a);
    auto card = hardDisk(*a, 7);
    ASSERT_TRUE(card);
    EXPECT_EQ(card->disk->dataOffset, 64u);
    EXPECT_EQ(card->disk->blocks, 280u);
}

TEST_F(HardDiskCard, AnImageThatCannotBeOpenedStopsTheStartUp) {
    struct failCase {
        std::vector<std::string> options;
        std::string message;
    } cases[] = {
        {{"-hd", dir.file("none.po")},
         "open " + dir.file("none.po") + ": No such file or directory"},
        {{"-disk35", dir.write("odd", std::vector<uint8_t>(1000))},
         "File size is invalid: " + dir.file("odd") +
             ": 1000 bytes, not a whole number of 512-byte blocks"},
        {{dir.file("missing.hdv")},
         "open " + dir.file("missing.hdv") + ": No such file or directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        try {
            bareMachine(c.options);
            ADD_FAILURE() << "started";
        } catch (const startupError& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
        std::vector<std::string> args = {"-model", "2plus", "-disk2Slot", "-1"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        std::unique_ptr<Apple2> m;
        testing::internal::CaptureStderr();
        EXPECT_EQ(runMainApple(args, m), 1);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message + "\n");
        EXPECT_FALSE(m);
    }
}
