// Block images: which files open, as what, with which message, and block reads and
// writes that go straight to the file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "common/errors.h"
#include "storage/blockDisk.h"
#include "tests/storage/storageTestUtil.h"

using namespace storagetest;

namespace {

// A file of `size` bytes whose byte i is (i / 512 + i) mod 256, so every block differs.
std::vector<uint8_t> patterned(size_t size) {
    std::vector<uint8_t> v(size);
    for (size_t i = 0; i < size; i++) v[i] = uint8_t(i / 512 + i);
    return v;
}

struct openCase {
    const char* label;
    std::vector<uint8_t> (*content)();
    uint32_t blocks;      // expected on success
    uint32_t dataOffset;  // expected on success
    const char* error;    // expected message, "@" standing for the file's name, or nullptr
};

void PrintTo(const openCase& c, std::ostream* os) {
    *os << c.label;
}

std::vector<uint8_t> raw280() {
    return patterned(143360);
}
std::vector<uint8_t> twoMg280() {
    return with2mgHeader(patterned(143360), {.blocks = 280});
}
std::vector<uint8_t> twoMgDosOrder() {
    return with2mgHeader(patterned(143360), {.format = 0, .blocks = 280});
}
std::vector<uint8_t> twoMgVersion2() {
    return with2mgHeader(patterned(143360), {.version = 2, .blocks = 280});
}
std::vector<uint8_t> wholeBlocksStartingWith2img() {
    return with2mgHeader(patterned(143360 - 64), {.version = 7, .blocks = 279});
}
std::vector<uint8_t> twoMgHeaderCutShort() {
    auto v = with2mgHeader({}, {.blocks = 1});
    v.resize(44);
    return v;
}
std::vector<uint8_t> empty() {
    return {};
}
std::vector<uint8_t> largestRaw() {
    return std::vector<uint8_t>(33554432);
}
std::vector<uint8_t> tooBigRaw() {
    return std::vector<uint8_t>(33554432 + 512);
}
std::vector<uint8_t> notWholeBlocks() {
    return std::vector<uint8_t>(47);
}
std::vector<uint8_t> twoMgTooSmall() {
    return with2mgHeader(patterned(143360 - 512), {.blocks = 280});
}
std::vector<uint8_t> twoMgDataPastEnd() {
    // An offset that points far past the end of a short file; with the length it overflows
    // 32 bits.
    return with2mgHeader(patterned(1024), {.blocks = 1, .offsetData = 0xFFFFFE00});
}
std::vector<uint8_t> twoMgCountOverflows() {
    // 512 x 0xFFFFFFFF overflows 32 bits; the file holds only two blocks.
    return with2mgHeader(patterned(1024), {.blocks = 0xFFFFFFFF, .lengthData = 0});
}
std::vector<uint8_t> twoMgLengthPastEnd() {
    return with2mgHeader(patterned(1024), {.blocks = 2, .lengthData = 1025});
}
std::vector<uint8_t> twoMgDataInTheHeader() {
    return with2mgHeader(patterned(1024), {.blocks = 1, .offsetData = 63});
}
std::vector<uint8_t> twoMgWithComment() {
    // Blocks after a gap; an odd total size is fine for a 2MG file.
    auto v = with2mgHeader(std::vector<uint8_t>(100, 0xEE), {.blocks = 2, .offsetData = 164});
    auto data = patterned(1024);
    v.insert(v.end(), data.begin(), data.end());
    v.push_back(0);
    return v;
}
std::vector<uint8_t> twoMgZeroBlocks() {
    return with2mgHeader(patterned(1024), {.blocks = 0});
}

const openCase openCases[] = {
    {"Raw280Blocks", raw280, 280, 0, nullptr},
    {"TwoMg280Blocks", twoMg280, 280, 64, nullptr},
    {"TwoMgDosOrder", twoMgDosOrder, 0, 0,
     "Only prodos disks are supported: @: image format 0, not 1 (ProDOS order)"},
    {"TwoMgVersion2", twoMgVersion2, 0, 0,
     "Version of 2MG image not supported: @: version 2, not 1"},
    // Whole blocks, but the first four bytes make it a 2MG file, and its header is bad.
    {"WholeBlocksStartingWith2img", wholeBlocksStartingWith2img, 0, 0,
     "Version of 2MG image not supported: @: version 7, not 1"},
    {"TwoMgHeaderCutShort", twoMgHeaderCutShort, 0, 0,
     "Invalid 2MG file: @: 44 bytes, shorter than the 64-byte header"},
    {"EmptyFile", empty, 0, 0, "File size is invalid: @: the file is empty"},
    {"LargestRaw", largestRaw, 65536, 0, nullptr},
    {"RawTooBig", tooBigRaw, 0, 0,
     "File is too big: @: 33554944 bytes, more than the 33554432 of 65536 blocks"},
    {"NotWholeBlocks", notWholeBlocks, 0, 0,
     "File size is invalid: @: 47 bytes, not a whole number of 512-byte blocks"},
    {"TwoMgShorterThanItsBlocks", twoMgTooSmall, 0, 0,
     "The 2MG file is too small: @: 142912 bytes, 280 blocks at offset 64 need 143424"},
    {"TwoMgDataPastTheEnd", twoMgDataPastEnd, 0, 0,
     "The 2MG file is too small: @: 1088 bytes, its data of 1024 bytes at offset 4294966784 ends "
     "beyond them"},
    {"TwoMgOverflowingCount", twoMgCountOverflows, 0, 0,
     "The 2MG file is too small: @: 1088 bytes, 4294967295 blocks at offset 64 need "
     "2199023255104"},
    {"TwoMgDataLengthPastTheEnd", twoMgLengthPastEnd, 0, 0,
     "The 2MG file is too small: @: 1088 bytes, its data of 1025 bytes at offset 64 ends beyond "
     "them"},
    {"TwoMgDataInsideTheHeader", twoMgDataInTheHeader, 0, 0,
     "Invalid 2MG file: @: the data offset 63 lies inside the 64-byte header"},
    {"TwoMgDataAfterAGap", twoMgWithComment, 2, 164, nullptr},
    {"TwoMgOfNoBlocks", twoMgZeroBlocks, 0, 0, "Invalid 2MG file: @: the header gives 0 blocks"},
};

// `message` with "@" replaced by `file`.
std::string naming(const char* message, const std::string& file) {
    std::string out = message;
    if (size_t at = out.find('@'); at != std::string::npos) out.replace(at, 1, file);
    return out;
}

class OpenBlockDisk : public testing::TestWithParam<openCase> {
  protected:
    tempFolder dir;
};

}  // namespace

TEST_P(OpenBlockDisk, OpensAsOrRefusesWithTheMessage) {
    const openCase& c = GetParam();
    auto bytes = c.content();
    std::string file = dir.write("image", bytes);
    if (c.error) {
        try {
            openBlockDisk(file);
            FAIL() << "opened";
        } catch (const startupError& e) {
            EXPECT_EQ(std::string(e.what()), naming(c.error, file));
        }
        // Refused, the image leaves no lock behind.
        EXPECT_TRUE(lockIsFree(file));
        return;
    }
    auto d = openBlockDisk(file);
    EXPECT_FALSE(d->readOnly);
    EXPECT_TRUE(d->writable());
    EXPECT_EQ(d->blocks, c.blocks);
    EXPECT_EQ(d->dataOffset, c.dataOffset);
    // Every block reads from its offset; the one after the last is refused.
    for (uint32_t b : {0u, 1u, c.blocks / 2, c.blocks - 1}) {
        if (b >= c.blocks) continue;
        blockData got{};
        ASSERT_FALSE(d->read(b, got)) << "block " << b;
        size_t at = c.dataOffset + size_t(b) * 512;
        EXPECT_TRUE(std::equal(got.begin(), got.end(), bytes.begin() + long(at))) << "block " << b;
    }
    blockData got{};
    EXPECT_EQ(d->read(c.blocks, got), "disk block number is too big");
    EXPECT_EQ(d->write(c.blocks, got), "disk block number is too big");
}

INSTANTIATE_TEST_SUITE_P(Files, OpenBlockDisk, testing::ValuesIn(openCases),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(BlockDisk, ReadsTheThirteenHeaderFields) {
    tempFolder dir;
    std::vector<uint8_t> h(64);
    const uint32_t values[] = {0x474D4932, 0x11223344, 0x5566,    1,     1,
                               0x8899AABB, 3,          64,        0x600, 0x22222222,
                               0x33333333, 0x44444444, 0x55555555};
    const size_t sizes[] = {4, 4, 2, 2, 4, 4, 4, 4, 4, 4, 4, 4, 4};
    size_t at = 0;
    for (int i = 0; i < 13; i++) {
        sizes[i] == 2 ? put16(h, at, values[i]) : put32(h, at, values[i]);
        at += sizes[i];
    }
    h.resize(64 + 3 * 512);
    blockDisk d;
    d.name = dir.write("h.2mg", h);
    d.file = ::open(d.name.c_str(), O_RDONLY);
    file2mgHeader f;
    ASSERT_FALSE(readHeader(d, f));
    const uint32_t read[] = {f.Preamble,     f.Creator,       f.HeaderSize,    f.Version,
                             f.Format,       f.Flags,         f.Blocks,        f.OffsetData,
                             f.LengthData,   f.OffsetComment, f.LengthComment, f.OffsetCreator,
                             f.LengthCreator};
    for (int i = 0; i < 13; i++) EXPECT_EQ(read[i], values[i]) << "field " << i;
    ASSERT_FALSE(parse2mg(d));
    EXPECT_EQ(d.blocks, 3u);
    EXPECT_EQ(d.dataOffset, 64u);
    EXPECT_TRUE(d.writeProtected) << "flags bit 31";
}

TEST(BlockDisk, HeaderChecksComeInOrder) {
    tempFolder dir;
    struct check {
        twoMgFields f;
        const char* error;
    } checks[] = {
        {{.preamble = 0, .version = 0, .format = 0},
         "The 2mg file must start with '2IMG': @ starts with other bytes"},
        {{.version = 0, .format = 2},
         "Only prodos disks are supported: @: image format 2, not 1 "
         "(ProDOS order)"},
        {{.version = 0}, "Version of 2MG image not supported: @: version 0, not 1"},
    };
    for (const check& c : checks) {
        blockDisk d;
        d.name = dir.write("h.2mg", with2mgHeader({}, c.f));
        d.file = ::open(d.name.c_str(), O_RDONLY);
        file2mgHeader h;
        EXPECT_EQ(readHeader(d, h), naming(c.error, d.name));
        EXPECT_EQ(parse2mg(d), naming(c.error, d.name));
    }
}

TEST(BlockDisk, AMissingFileGivesTheFileSystemError) {
    tempFolder dir;
    std::string name = dir.file("none.po");
    try {
        openBlockDisk(name);
        FAIL() << "opened";
    } catch (const startupError& e) {
        EXPECT_EQ(std::string(e.what()), "open " + name + ": No such file or directory");
    }
}

TEST(BlockDisk, ADirectoryIsRefused) {
    tempFolder dir;
    EXPECT_THROW(openBlockDisk(dir.path.string()), startupError);
}

// A FIFO without a writer and a character device: refused at once, never a hang or an
// empty disk.
TEST(BlockDisk, FifosAndCharacterDevicesAreRefused) {
    tempFolder dir;
    const std::string fifo = dir.file("pipe.po");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& name : {fifo, std::string("/dev/zero")}) {
        try {
            openBlockDisk(name);
            ADD_FAILURE() << name << " opened";
        } catch (const startupError& e) {
            EXPECT_EQ(std::string(e.what()),
                      "open " + name + ": not a regular file or block device");
        }
    }
}

TEST(BlockDisk, AWrittenBlockIsInTheFileAtOnce) {
    tempFolder dir;
    std::string file = dir.write("hd.2mg", with2mgHeader(patterned(8 * 512), {.blocks = 8}));
    auto before = readFile(file);
    auto d = openBlockDisk(file);
    blockData data;
    for (size_t i = 0; i < 512; i++) data[i] = uint8_t(255 - i);
    ASSERT_FALSE(d->write(5, data));
    // Another reader of the file sees the block while the disk is still open.
    auto after = readFile(file);
    ASSERT_EQ(after.size(), before.size());
    EXPECT_TRUE(std::equal(data.begin(), data.end(), after.begin() + 64 + 5 * 512));
    std::copy(data.begin(), data.end(), before.begin() + 64 + 5 * 512);
    EXPECT_EQ(after, before);
    blockData back{};
    ASSERT_FALSE(d->read(5, back));
    EXPECT_EQ(back, data);
}

TEST(BlockDisk, AFileWithoutWritePermissionOpensReadOnly) {
    tempFolder dir;
    std::string file = dir.write("ro.po", patterned(4 * 512));
    makeReadOnly(dir, file);
    std::shared_ptr<blockDisk> d;
    {
        unprivileged nobody;
        if (!nobody.effective()) GTEST_SKIP() << "cannot open files without root's rights";
        d = openBlockDisk(file);
    }
    EXPECT_TRUE(d->readOnly);
    EXPECT_EQ(d->blocks, 4u);
    blockData data{};
    ASSERT_FALSE(d->read(3, data));
    EXPECT_EQ(d->write(0, data), "can't write in a readonly disk");
    // The read-only test comes before the block number test.
    EXPECT_EQ(d->write(100, data), "can't write in a readonly disk");
    EXPECT_EQ(readFile(file), patterned(4 * 512));
}

TEST(BlockDisk, AShrunkFileGivesErrorsAndDoesNotGrowAgain) {
    tempFolder dir;
    std::string file = dir.write("hd.po", patterned(16 * 512));
    auto d = openBlockDisk(file);
    std::filesystem::resize_file(file, 4 * 512 + 100);
    blockData data{};
    EXPECT_FALSE(d->read(3, data));
    EXPECT_TRUE(d->read(4, data));  // a short read
    EXPECT_TRUE(d->read(10, data));
    EXPECT_FALSE(d->write(3, data));
    EXPECT_TRUE(d->write(4, data));
    EXPECT_TRUE(d->write(15, data));
    EXPECT_EQ(std::filesystem::file_size(file), 4u * 512 + 100);
}

TEST(BlockDisk, ARemovedFileStaysReadableThroughItsHandle) {
    tempFolder dir;
    std::string file = dir.write("hd.po", patterned(4 * 512));
    auto d = openBlockDisk(file);
    std::filesystem::remove(file);
    blockData data{};
    EXPECT_FALSE(d->read(2, data));
    EXPECT_EQ(data[0], patterned(4 * 512)[2 * 512]);
    EXPECT_FALSE(d->write(2, data));
}

// Locks ------------------------------------------------------------------------------

TEST(BlockDisk, AnOpenImageHoldsItsLockUntilItIsClosed) {
    tempFolder dir;
    std::string file = dir.write("hd.po", patterned(4 * 512));
    auto d = openBlockDisk(file);
    EXPECT_FALSE(lockIsFree(file));
    d.reset();
    EXPECT_TRUE(lockIsFree(file));
}

// Another program's lock: read-only, one line on stderr, and nothing written.
TEST(BlockDisk, AnImageLockedByAnotherProgramOpensReadOnlyAndSaysSo) {
    tempFolder dir;
    std::string file = dir.write("hd.po", patterned(4 * 512));
    lockedElsewhere other(file);
    ASSERT_TRUE(other.locked);
    testing::internal::CaptureStderr();
    auto d = openBlockDisk(file);
    EXPECT_EQ(
        testing::internal::GetCapturedStderr(),
        file + " is in use by another program: opened read-only, the disk is write-protected\n");
    EXPECT_TRUE(d->readOnly);
    EXPECT_TRUE(d->lockedByAnother);
    EXPECT_FALSE(d->writable());
    blockData data{};
    ASSERT_FALSE(d->read(3, data));
    EXPECT_EQ(d->write(0, data), "can't write in a readonly disk");
    EXPECT_EQ(readFile(file), patterned(4 * 512));
    // Once the other program is gone, the image opens for writing again.
    d.reset();
    ::close(other.fd);
    other.fd = -1;
    d = openBlockDisk(file);
    EXPECT_TRUE(d->writable());
}

// A state restored, or the same image put in again, opens the file while the old opening
// still holds the lock: both stay writable, and the lock lasts until the last one closes.
TEST(BlockDisk, OpeningsInThisProcessShareTheLock) {
    tempFolder dir;
    std::string file = dir.write("hd.po", patterned(4 * 512));
    testing::internal::CaptureStderr();
    auto first = openBlockDisk(file);
    auto second = openBlockDisk(file);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(first->writable());
    EXPECT_TRUE(second->writable());
    first.reset();
    EXPECT_FALSE(lockIsFree(file));
    blockData data;
    data.fill(0x5A);
    ASSERT_FALSE(second->write(1, data));
    second.reset();
    EXPECT_TRUE(lockIsFree(file));
}

TEST(BlockDisk, AHeaderThatLocksTheDiskMakesItWriteProtected) {
    tempFolder dir;
    auto bytes = with2mgHeader(patterned(4 * 512), {.blocks = 4, .flags = 0x80000000});
    std::string file = dir.write("locked.2mg", bytes);
    auto d = openBlockDisk(file);
    EXPECT_FALSE(d->readOnly);
    EXPECT_TRUE(d->writeProtected);
    EXPECT_FALSE(d->writable());
    blockData data{};
    ASSERT_FALSE(d->read(2, data));
    EXPECT_EQ(d->write(2, data), "can't write in a write-protected disk");
    EXPECT_EQ(readFile(file), bytes);
    // The other flag bits (a DOS volume number) protect nothing.
    d = openBlockDisk(
        dir.write("volume.2mg", with2mgHeader(patterned(512), {.blocks = 1, .flags = 0x1FE})));
    EXPECT_TRUE(d->writable());
}
