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
    const char* error;    // expected message, or nullptr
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
std::vector<uint8_t> rawStartingWith2img() {
    auto v = with2mgHeader(patterned(143360 - 64), {.version = 7, .blocks = 279});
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
std::vector<uint8_t> shortOf2mgHeader() {
    return std::vector<uint8_t>(47);
}
std::vector<uint8_t> twoMgTooSmall() {
    return with2mgHeader(patterned(143360 - 512), {.blocks = 280});
}
std::vector<uint8_t> twoMgDataPastEnd() {
    // An offset that points far past the end of a short file.
    return with2mgHeader(patterned(1024), {.blocks = 1, .offsetData = 0xFFFFFE00});
}
std::vector<uint8_t> twoMgCountOverflows() {
    // 512 x 0xFFFFFFFF and the offset overflow 32 bits; the file holds only two blocks.
    return with2mgHeader(patterned(1024), {.blocks = 0xFFFFFFFF, .offsetData = 0xFFFFFFFF});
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
    return with2mgHeader({}, {.blocks = 0});
}

const openCase openCases[] = {
    {"Raw280Blocks", raw280, 280, 0, nullptr},
    {"TwoMg280Blocks", twoMg280, 280, 64, nullptr},
    {"TwoMgDosOrderFallsBackToRaw", twoMgDosOrder, 0, 0,
     "File size os invalid OR Only prodos disks are supported"},
    {"TwoMgVersion2", twoMgVersion2, 0, 0,
     "File size os invalid OR Version of 2MG image not supported"},
    {"RawThatStartsWith2img", rawStartingWith2img, 280, 0, nullptr},
    {"EmptyFile", empty, 0, 0, nullptr},
    {"LargestRaw", largestRaw, 65536, 0, nullptr},
    {"RawTooBig", tooBigRaw, 0, 0, "File is too big OR The 2mg file must start with '2IMG'"},
    {"ShorterThanA2mgHeader", shortOf2mgHeader, 0, 0, "File size os invalid OR Invalid 2MG file"},
    {"TwoMgShorterThanItsBlocks", twoMgTooSmall, 0, 0,
     "File size os invalid OR The 2MG file is too small"},
    {"TwoMgDataPastTheEnd", twoMgDataPastEnd, 0, 0,
     "File size os invalid OR The 2MG file is too small"},
    {"TwoMgOverflowingCount", twoMgCountOverflows, 0, 0,
     "File size os invalid OR The 2MG file is too small"},
    {"TwoMgDataAfterAGap", twoMgWithComment, 2, 164, nullptr},
    {"TwoMgOfNoBlocks", twoMgZeroBlocks, 0, 64, nullptr},
};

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
            EXPECT_STREQ(e.what(), c.error);
        }
        return;
    }
    auto d = openBlockDisk(file);
    EXPECT_FALSE(d->readOnly);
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
    const uint32_t values[] = {0x474D4932, 0x11223344, 0x5566,    1,          1,
                               0x8899AABB, 3,          64,        0x11111111, 0x22222222,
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
}

TEST(BlockDisk, HeaderChecksComeInOrder) {
    tempFolder dir;
    struct check {
        twoMgFields f;
        const char* error;
    } checks[] = {
        {{.preamble = 0, .version = 0, .format = 0}, "The 2mg file must start with '2IMG'"},
        {{.version = 0, .format = 0}, "Only prodos disks are supported"},
        {{.version = 0}, "Version of 2MG image not supported"},
    };
    for (const check& c : checks) {
        blockDisk d;
        d.name = dir.write("h.2mg", with2mgHeader({}, c.f));
        d.file = ::open(d.name.c_str(), O_RDONLY);
        file2mgHeader h;
        EXPECT_EQ(readHeader(d, h), c.error);
        EXPECT_EQ(parse2mg(d), c.error);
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
            EXPECT_EQ(std::string(e.what()), "open " + name + ": not a regular file or block device");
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
