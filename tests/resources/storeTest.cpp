// The embedded store and the "<internal>/" names, against a store generated from the
// fixtures folder, a few hand-made broken stores, and the program's own Assets.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>

#include <ostream>
#include <string>
#include <vector>

#include "resources/assets.h"
#include "resources/resources.h"

// Checks that names under "<internal>/" find entries of an embedded store and unpack to the right
// bytes, or fail with exact messages. testAssets is compared with the fixture files on disk, which
// fixture() reads as host paths. singleEntryStore wraps one hand-made gzip stream, so that its
// header or trailer can be damaged. loadResourceFrom takes the store to search as an argument,
// while the tests of the program's own Assets read the images through plain loadResource.
extern const assetStore testAssets;

namespace {

// VANTOR_SOURCE_DIR has to be a string literal, since it is joined to the next literal at compile
// time. The final slash lets fixture() append a bare file name.
const std::string fixtures = VANTOR_SOURCE_DIR "/tests/resources/fixtures/";

std::vector<uint8_t> fixture(const std::string& name) {
    return loadResource(fixtures + name);
}

// A resourceError alone becomes text here. Any other exception, such as programStop, passes
// through and fails the calling test.
std::string errorOf(const assetStore& store, const std::string& name) {
    try {
        loadResourceFrom(store, name);
    } catch (const resourceError& e) {
        return e.what();
    }
    return "no error";
}

TEST(ResourceStore, EntriesAreTheFixtureFilesInByteOrder) {
    // README.md and dotfiles stay out; upper case sorts before lower case, and a UTF-8 name
    // (first byte 0xc3) sorts after both.
    const std::vector<std::string> expected = {"DISK2.rom", "Empty.bin", "Noise - 1.bin",
                                               "Zed.txt",   "apple.txt", "\xc3\xa9mile.txt"};
    std::vector<std::string> names;
    for (const compressedFileInfo& entry : testAssets.root.entries) names.emplace_back(entry.name);
    // The whole list is compared, so a new fixture that gets embedded needs its name added above,
    // at its place in byte order.
    EXPECT_EQ(names, expected);
    EXPECT_EQ(testAssets.root.name, "/");
}

TEST(ResourceStore, EveryEntryRecordsItsSourceFile) {
    int64_t newest = 0;
    for (const compressedFileInfo& entry : testAssets.root.entries) {
        SCOPED_TRACE(std::string(entry.name));
        const std::string name(entry.name);
        const std::vector<uint8_t> source = fixture(name);
        EXPECT_EQ(entry.uncompressedSize, static_cast<int64_t>(source.size()));
        EXPECT_EQ(loadResourceFrom(testAssets, "<internal>/" + name), source);

        struct stat info;
        ASSERT_EQ(stat((fixtures + name).c_str(), &info), 0);
        // Times are compared in whole seconds with the file on disk, so a fixture touched after
        // the store was generated fails here until the store is generated again.
        EXPECT_EQ(entry.modTime, static_cast<int64_t>(info.st_mtime));
        newest = std::max(newest, entry.modTime);

        // A complete gzip stream: magic, deflate, and a trailer whose length is the size.
        const std::span<const uint8_t> gz = entry.compressedContent;
        // A gzip stream has a header of at least 10 bytes and a trailer of 8. Asserting this first
        // also keeps the indexes from the end below in range.
        ASSERT_GE(gz.size(), 18u);
        EXPECT_EQ(gz[0], 0x1f);
        EXPECT_EQ(gz[1], 0x8b);
        EXPECT_EQ(gz[2], 8);
        const size_t n = gz.size();
        // The length is stored low byte first: 1000 is e8 03 00 00, giving 232 + 3 * 256. The top
        // byte is cast before its shift because a value of 0x80 or more would not fit a signed
        // int.
        const uint32_t isize =
            gz[n - 4] | gz[n - 3] << 8 | gz[n - 2] << 16 | uint32_t(gz[n - 1]) << 24;
        EXPECT_EQ(isize, static_cast<uint32_t>(source.size()));
    }
    // The directory's own time has to be that of its newest entry, not the time of the build.
    EXPECT_EQ(testAssets.root.modTime, newest);
}

TEST(ResourceStore, EachOpenDecompressesFromTheStart) {
    std::unique_ptr<assetFile> first = testAssets.Open("/Noise - 1.bin");
    uint8_t head[100];
    ASSERT_EQ(first->Read(head, sizeof head), sizeof head);
    // The first handle is still open 100 bytes into the stream, so decompression state shared
    // between handles would make the second read differ. The name has no leading slash this time
    // and must still find the same entry.
    std::unique_ptr<assetFile> second = testAssets.Open("Noise - 1.bin");
    uint8_t again[100];
    ASSERT_EQ(second->Read(again, sizeof again), sizeof again);
    EXPECT_EQ(std::vector<uint8_t>(head, head + 100), std::vector<uint8_t>(again, again + 100));

    // Reading on in small pieces gives the rest and then the end, repeatedly.
    std::vector<uint8_t> all(head, head + 100);
    uint8_t piece[333];
    while (size_t got = first->Read(piece, sizeof piece)) all.insert(all.end(), piece, piece + got);
    // The loop ended on a read of 0; asking once more must give 0 again, not an error.
    EXPECT_EQ(first->Read(piece, sizeof piece), 0u);
    first->Close();
    EXPECT_EQ(all, fixture("Noise - 1.bin"));
}

// A row sets either fixture or error. Where fixture is null, error must be real text, because the
// test compares it as a C string.
struct internalName {
    const char* name;
    const char* fixture;  // the file it must give, or nullptr for an error
    const char* error;
};

// GoogleTest finds this function by the argument's namespace, so it has to stay beside the type.
// Without it a failing row would be printed as raw bytes, mostly pointers.
void PrintTo(const internalName& row, std::ostream* out) {
    *out << '"' << row.name << '"';
}

class ResourceInternalName : public testing::TestWithParam<internalName> {};

TEST_P(ResourceInternalName, LoadsOrFails) {
    const internalName& row = GetParam();
    if (row.fixture) {
        EXPECT_EQ(loadResourceFrom(testAssets, row.name), fixture(row.fixture));
    } else {
        EXPECT_EQ(errorOf(testAssets, row.name), row.error);
    }
}

// Cleaning works on the text alone, so "sub", "a" and "b" need not exist. For
// "<internal>/.//a/b/../../DISK2.rom/" the dot and the empty parts drop out, each ".." removes one
// of a and b, and /DISK2.rom is left. The rows expected to be host paths rely on the working
// directory having no files of those names.
INSTANTIATE_TEST_SUITE_P(
    Names, ResourceInternalName,
    testing::Values(
        internalName{"<internal>/DISK2.rom", "DISK2.rom", nullptr},
        internalName{"<internal>/./DISK2.rom", "DISK2.rom", nullptr},
        internalName{"<internal>/sub/../DISK2.rom", "DISK2.rom", nullptr},
        internalName{"<internal>//DISK2.rom", "DISK2.rom", nullptr},
        internalName{"<internal>/../DISK2.rom", "DISK2.rom", nullptr},
        internalName{"<internal>/.//a/b/../../DISK2.rom/", "DISK2.rom", nullptr},
        internalName{"<internal>/Noise - 1.bin", "Noise - 1.bin", nullptr},
        internalName{"<internal>/Empty.bin", "Empty.bin", nullptr},
        internalName{"<internal>/\xc3\xa9mile.txt", "\xc3\xa9mile.txt", nullptr},
        // Internal names are case-sensitive; the key in the message is the cleaned one.
        internalName{"<internal>/disk2.rom", nullptr, "open /disk2.rom: file does not exist"},
        internalName{"<internal>/sub/../disk2.rom", nullptr,
                     "open /disk2.rom: file does not exist"},
        internalName{"<internal>/DISK2.rom/x", nullptr, "open /DISK2.rom/x: file does not exist"},
        internalName{"<internal>/README.md", nullptr, "open /README.md: file does not exist"},
        internalName{"<internal>/.hidden", nullptr, "open /.hidden: file does not exist"},
        // The prefix alone, or anything that cleans to "/", is the directory.
        internalName{"<internal>/", nullptr, "cannot Read from directory /"},
        internalName{"<internal>//", nullptr, "cannot Read from directory /"},
        internalName{"<internal>/.", nullptr, "cannot Read from directory /"},
        internalName{"<internal>/sub/..", nullptr, "cannot Read from directory /"},
        internalName{"<internal>/..", nullptr, "cannot Read from directory /"},
        // Not the exact prefix, or too short for it: host paths.
        internalName{"<Internal>/DISK2.rom", nullptr,
                     "open <Internal>/DISK2.rom: No such file or directory"},
        internalName{"internal/DISK2.rom", nullptr,
                     "open internal/DISK2.rom: No such file or directory"},
        internalName{"<internal>", nullptr, "open <internal>: No such file or directory"},
        internalName{"<internal", nullptr, "open <internal: No such file or directory"},
        internalName{"", nullptr, "open : No such file or directory"}));

TEST(ResourceStore, DirectoryOpensButFailsOnRead) {
    // Opening a directory succeeds; the error is due at the first Read, which is why the loader
    // gives this same message for "<internal>/".
    std::unique_ptr<assetFile> dir = testAssets.Open("/");
    uint8_t byte;
    try {
        dir->Read(&byte, 1);
        FAIL() << "read of a directory succeeded";
    } catch (const resourceError& e) {
        EXPECT_STREQ(e.what(), "cannot Read from directory /");
    }
}

TEST(ResourceStore, CleansPathsLikeARootedSlashPath) {
    // A ".." at the root is dropped, so "../../a" gives "/a", and an empty path becomes "/". Only
    // the exact parts "." and ".." are special: "..." and "..b" are ordinary names and stay.
    const std::pair<const char*, const char*> rows[] = {
        {"", "/"},         {"/", "/"},         {"//", "/"},         {"a", "/a"},
        {"/a/", "/a"},     {"a//b", "/a/b"},   {"./a/./b", "/a/b"}, {"a/../b", "/b"},
        {"../../a", "/a"}, {"a/b/../..", "/"}, {"...", "/..."},     {"a/..b", "/a/..b"},
    };
    for (const auto& [path, cleaned] : rows) EXPECT_EQ(cleanAssetPath(path), cleaned) << path;
}

// Hand-made entries with broken content: the header is our own build's, so a bad one
// stops the program; damage further in is a read error.
std::vector<uint8_t> gzipped(const std::vector<uint8_t>& data) {
    z_stream stream{};
    // The window argument 31 is 15, for a 32 KiB window, plus 16, which makes zlib write a gzip
    // header and trailer in place of its own.
    EXPECT_EQ(deflateInit2(&stream, 9, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY), Z_OK);
    // The bound is asked for after deflateInit2 so that it counts the gzip wrapper. With that much
    // room a single Z_FINISH call completes the stream.
    std::vector<uint8_t> out(deflateBound(&stream, data.size()));
    // zlib declares next_in without const by default, but deflate does not write to its input.
    stream.next_in = const_cast<Bytef*>(data.data());
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
    // The spare room is cut off so that the trailer is the last 8 bytes; the damage tests count
    // back from the end.
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

// The store's span points at this object's own entry, so a copy would go on referring to the
// original; hence the deleted copy constructor, which rules out moving too. Members are
// initialised in the order they are declared, and each one uses the one before it, so bytes, entry
// and store must keep their order.
struct singleEntryStore {
    explicit singleEntryStore(std::vector<uint8_t> content, int64_t size = 0)
        : bytes(std::move(content)),
          entry{"X.bin", 0, bytes, size},
          store{dirInfo{"/", 0, std::span<const compressedFileInfo>(&entry, 1)}} {}
    singleEntryStore(const singleEntryStore&) = delete;
    std::vector<uint8_t> bytes;
    compressedFileInfo entry;
    assetStore store;
};

TEST(ResourceStoreBroken, BadHeaderStopsTheProgram) {
    const std::vector<std::vector<uint8_t>> contents = {
        {},                                  // nothing at all
        {0x1f, 0x8b, 8, 0},                  // cut inside the header
        {'P', 'K', 3, 4, 0, 0, 0, 0, 0, 0},  // not gzip
    };
    for (const std::vector<uint8_t>& content : contents) {
        singleEntryStore broken(content);
        try {
            loadResourceFrom(broken.store, "<internal>/X.bin");
            // ADD_FAILURE does not leave the test, so the remaining contents are still tried.
            ADD_FAILURE() << "a broken header was read";
        } catch (const programStop& e) {
            // The contents are broken in different ways, so only the fixed start of the message is
            // compared.
            EXPECT_TRUE(std::string(e.what()).starts_with(
                "unexpected error reading own gzip compressed bytes: "))
                << e.what();
        }
    }
}

TEST(ResourceStoreBroken, DamagedStreamIsAReadError) {
    std::vector<uint8_t> data(5000);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * i >> 3);
    const std::vector<uint8_t> good = gzipped(data);
    // The undamaged stream has to read first, which shows that the failures below come from the
    // damage. The recorded size is left at 0 here, yet all 5000 bytes are expected. The temporary
    // store lives until the end of the full expression, long enough for the call.
    ASSERT_EQ(loadResourceFrom(singleEntryStore(good).store, "<internal>/X.bin"), data);

    // Six of the eight trailer bytes go: the compressed data is complete, but two bytes of the
    // checksum remain and the length is missing.
    std::vector<uint8_t> truncated(good.begin(), good.end() - 6);
    EXPECT_EQ(errorOf(singleEntryStore(truncated).store, "<internal>/X.bin"),
              "read /X.bin: unexpected EOF");

    std::vector<uint8_t> badCrc = good;
    // Eight from the end is the lowest byte of the CRC-32. The length after it stays right, so it
    // is the checksum that has to catch this.
    badCrc[badCrc.size() - 8] ^= 1;
    EXPECT_EQ(errorOf(singleEntryStore(badCrc).store, "<internal>/X.bin"),
              "read /X.bin: incorrect data check");
}

// The program's own store: whatever images the build was given must read back whole, and
// those of the table below must have their sizes.
TEST(ResourceAssets, EveryEntryReadsBackItsSize) {
    const std::span<const compressedFileInfo> entries = Assets.root.entries;
    for (size_t i = 0; i < entries.size(); ++i) {
        SCOPED_TRACE(std::string(entries[i].name));
        // Strictly less, so a duplicate name fails as well as a wrong order.
        if (i > 0) {
            EXPECT_LT(entries[i - 1].name, entries[i].name);
        }
        EXPECT_EQ(
            static_cast<int64_t>(loadResource("<internal>/" + std::string(entries[i].name)).size()),
            entries[i].uncompressedSize);
    }
    // These two hold whatever images the build was given, even for a store without entries.
    EXPECT_EQ(errorOf(Assets, "<internal>/"), "cannot Read from directory /");
    EXPECT_EQ(errorOf(Assets, "<internal>/no such image"),
              "open /no such image: file does not exist");
}

struct image {
    const char* name;
    size_t size;
};

void PrintTo(const image& row, std::ostream* out) {
    *out << row.name;
}

class ResourceAssetsImage : public testing::TestWithParam<image> {};

TEST_P(ResourceAssetsImage, HasItsSize) {
    const std::string name = GetParam().name;
    bool present = false;
    for (const compressedFileInfo& entry : Assets.root.entries) present |= entry.name == name;
    // Which images are embedded depends on the build, so a missing one skips the test instead of
    // failing it.
    if (!present) GTEST_SKIP() << name << " is not in romdumps/ for this build";
    EXPECT_EQ(loadResource("<internal>/" + name).size(), GetParam().size);
    EXPECT_EQ(loadResource("<internal>/./sub/../" + name).size(), GetParam().size);
}

// Names have to match the embedded entries exactly, case included. A misspelt row would be
// skipped, not reported as a failure.
INSTANTIATE_TEST_SUITE_P(
    Firmware, ResourceAssetsImage,
    testing::Values(image{"Apple IIe Video Enhanced - 342-0265-A - 2732.bin", 4096},
                    image{"Apple IIe Video Unenhanced - 342-0133-A - 2732.bin", 4096},
                    image{"Apple2_Plus.rom", 12288}, image{"Apple2e.rom", 16384},
                    image{"Apple2e_Enhanced.rom", 16384}, image{"Apple2rev7CharGen.rom", 2048},
                    image{"BASE64A_D0.BIN", 4096}, image{"BASE64A_D8.BIN", 4096},
                    image{"BASE64A_E0.BIN", 4096}, image{"BASE64A_E8.BIN", 4096},
                    image{"BASE64A_F0.BIN", 4096}, image{"BASE64A_F8.BIN", 8192},
                    image{"BASE64A_ROM7_CharGen.BIN", 4096}, image{"DISK2.rom", 256},
                    image{"MemoryExpansionCard-341-0344a.bin", 4096},
                    image{"ThunderclockPlusROM.bin", 2048}, image{"dos33.dsk", 143360}));

}  // namespace
