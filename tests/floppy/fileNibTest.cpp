// Sector images, nibble images and the 6-and-2 track encoding.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <functional>
#include <string>
#include <utility>

#include "common/errors.h"
#include "floppy/fileNib.h"
#include "floppy/floppyStartup.h"
#include "tests/floppy/floppyTestUtil.h"

using namespace floppytest;

namespace {

std::vector<uint8_t> encode(const std::vector<uint8_t>& track, const sectorOrder& order,
                            uint8_t trackNumber = 0) {
    return nibEncodeTrack(track, defaultVolume, trackNumber, order);
}

// Sector s of a track filled with its logical number and position: tells sectors apart.
std::vector<uint8_t> patternTrack() {
    std::vector<uint8_t> t(dskBytesPerTrack);
    for (int i = 0; i < dskBytesPerTrack; i++) t[i] = uint8_t((i >> 8) * 17 + i);
    return t;
}

}  // namespace

TEST(NibEncode, TrackOfZerosHasTheDos33Layout) {
    auto nib = encode(std::vector<uint8_t>(dskBytesPerTrack, 0), dos33SectorsLogicalOrder);
    ASSERT_EQ(nib.size(), size_t(nibBytesPerTrack));
    std::vector<uint8_t> expected(48, 0xFF);
    expected.insert(expected.end(), {0xD5, 0xAA, 0x96, 0xFF, 0xFE, 0xAA, 0xAA, 0xAA, 0xAA, 0xFF,
                                     0xFE, 0xDE, 0xAA, 0xEB});
    expected.insert(expected.end(), 5, 0xFF);
    expected.insert(expected.end(), {0xD5, 0xAA, 0xAD});
    expected.insert(expected.end(), 343, 0x96);
    expected.insert(expected.end(), {0xDE, 0xAA, 0xEB});
    ASSERT_EQ(expected.size(), 416u);
    EXPECT_EQ(std::vector<uint8_t>(nib.begin(), nib.begin() + 416), expected);
    // Physical sector 1 carries its number and check byte in 4-and-4.
    EXPECT_EQ(nib[416 + 55], 0xAA);
    EXPECT_EQ(nib[416 + 56], 0xAB);
    EXPECT_EQ(nib[416 + 57], 0xFF);  // 254 ^ 0 ^ 1 = 255
    EXPECT_EQ(nib[416 + 58], 0xFF);
}

TEST(NibEncode, TranslateTablesAreInverse) {
    int valid = 0;
    for (int b = 0; b < 256; b++) {
        if (sixAndTwoUntranslateTable[b] >= 0) {
            valid++;
            EXPECT_EQ(sixAndTwoTranslateTable[sixAndTwoUntranslateTable[b]], b);
        }
    }
    EXPECT_EQ(valid, 64);
}

class NibRoundTrip : public testing::TestWithParam<const sectorOrder*> {};

// Any 4096 bytes survive an encode and a decode, in both sector orders.
TEST_P(NibRoundTrip, RandomTracksDecodeToTheirBytes) {
    for (uint32_t seed = 1; seed <= 40; seed++) {
        auto track = randomBytes(dskBytesPerTrack, seed);
        auto nib = nibEncodeTrack(track, defaultVolume, uint8_t(seed % 35), *GetParam());
        for (uint8_t b : nib) ASSERT_TRUE(b & 0x80);
        auto decoded = nibDecodeTrack(nib, *GetParam());
        ASSERT_TRUE(decoded.ok()) << decoded.error;
        ASSERT_EQ(decoded.data, track) << "seed " << seed;
    }
}

// A track rotated so that records straddle the end still decodes completely, and the
// decoder ends.
TEST_P(NibRoundTrip, RotatedTracksDecodeAcrossTheEnd) {
    auto track = randomBytes(dskBytesPerTrack, 99);
    auto nib = nibEncodeTrack(track, defaultVolume, 3, *GetParam());
    for (int shift : {1, 2, 3, 60, 100, 300, 415, 6655}) {
        std::vector<uint8_t> rotated(nib.begin() + shift, nib.end());
        rotated.insert(rotated.end(), nib.begin(), nib.begin() + shift);
        auto decoded = nibDecodeTrack(rotated, *GetParam());
        ASSERT_TRUE(decoded.ok()) << decoded.error;
        EXPECT_EQ(decoded.data, track) << "shift " << shift;
    }
}

INSTANTIATE_TEST_SUITE_P(BothOrders, NibRoundTrip,
                         testing::Values(&dos33SectorsLogicalOrder, &prodosSectorsLogicalOrder));

TEST(NibDecode, SingleRecordFillsOnlyItsSector) {
    auto track = patternTrack();
    auto nib = encode(track, dos33SectorsLogicalOrder);
    // Physical sector 3 is logical sector 6 in DOS order.
    std::vector<uint8_t> one(nib.begin() + 3 * 416, nib.begin() + 4 * 416);
    one.resize(nibBytesPerTrack, 0xFF);
    auto decoded = nibDecodeTrack(one, dos33SectorsLogicalOrder);
    ASSERT_TRUE(decoded.ok());
    for (int i = 0; i < dskBytesPerTrack; i++) {
        uint8_t want = (i >> 8) == 6 ? track[i] : 0;
        ASSERT_EQ(decoded.data[i], want) << "byte " << i;
    }
}

TEST(NibDecode, ByteOutsideTheTableIsAnError) {
    auto nib = encode(patternTrack(), dos33SectorsLogicalOrder);
    nib[70 + 100] = 0xAA;  // inside the data field of physical sector 0
    auto decoded = nibDecodeTrack(nib, dos33SectorsLogicalOrder);
    EXPECT_EQ(decoded.error, "Invalid byte from nib data");
}

// Address fields the decoder cannot use are skipped: a sector number above 15, or no
// data prologue anywhere after the address field.
TEST(NibDecode, UnusableAddressFieldsAreSkipped) {
    auto track = patternTrack();
    auto nib = encode(track, dos33SectorsLogicalOrder);

    auto badSector = nib;
    badSector[55] = 0xAF;  // sector 0 now reads as 95
    badSector[56] = 0xFF;
    auto d1 = nibDecodeTrack(badSector, dos33SectorsLogicalOrder);
    ASSERT_TRUE(d1.ok());
    // Sector 0's data is not placed anywhere; the others are intact.
    EXPECT_EQ(std::vector<uint8_t>(d1.data.begin(), d1.data.begin() + 256),
              std::vector<uint8_t>(256, 0));
    EXPECT_EQ(std::vector<uint8_t>(d1.data.begin() + 256, d1.data.end()),
              std::vector<uint8_t>(track.begin() + 256, track.end()));

    // The last record keeps its address field but loses every data prologue after it.
    auto noData = nib;
    noData[15 * 416 + 67] = 0xFF;
    auto d2 = nibDecodeTrack(noData, dos33SectorsLogicalOrder);
    ASSERT_TRUE(d2.ok());
    EXPECT_EQ(std::vector<uint8_t>(d2.data.begin() + 15 * 256, d2.data.end()),
              std::vector<uint8_t>(256, 0));  // physical 15 is logical 15
}

// Records a write can leave behind: a sector counts only with its address checksum right,
// its data field close after it and whole (every byte in the table, the checksum right);
// the first whole copy counts, and a sector seen only damaged fails the track.
struct recordCase {
    const char* name;
    std::function<void(std::vector<uint8_t>&)> change;  // on a track of 16 records of 416
    const char* error;                                  // "" for none
    bool sector0Lost;                                   // else every sector decodes
};

class NibRecords : public testing::TestWithParam<recordCase> {};

// Sector 0's record with one data byte outside the table.
std::vector<uint8_t> damagedRecord(const std::vector<uint8_t>& nib) {
    std::vector<uint8_t> r(nib.begin(), nib.begin() + 416);
    r[70 + 200] = 0xAA;
    return r;
}

TEST_P(NibRecords, OnlyWholeRecordsCount) {
    auto track = patternTrack();
    auto nib = encode(track, dos33SectorsLogicalOrder);
    GetParam().change(nib);
    auto decoded = nibDecodeTrack(nib, dos33SectorsLogicalOrder);
    EXPECT_EQ(decoded.error, GetParam().error);
    if (!decoded.ok()) return;
    if (GetParam().sector0Lost) std::fill(track.begin(), track.begin() + 256, 0);
    EXPECT_EQ(decoded.data, track);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NibRecords,
    testing::Values(recordCase{"DataChecksum",
                               [](std::vector<uint8_t>& n) { n[75] = n[75] == 0x96 ? 0x97 : 0x96; },
                               "Checksum error in a data field", false},
                    recordCase{"AddressChecksum",
                               [](std::vector<uint8_t>& n) { n[58] = n[58] == 0xAA ? 0xAB : 0xAA; },
                               "", true},
                    recordCase{"DamagedCopyBeforeAWholeOne",
                               [](std::vector<uint8_t>& n) {
                                   auto r = damagedRecord(n);
                                   n.insert(n.begin(), r.begin(), r.end());
                               },
                               "", false},
                    recordCase{"WholeCopyBeforeADamagedOne",
                               [](std::vector<uint8_t>& n) {
                                   auto r = damagedRecord(n);
                                   n.insert(n.end(), r.begin(), r.end());
                               },
                               "", false},
                    recordCase{"DataFieldFarFromItsAddress",
                               [](std::vector<uint8_t>& n) { n.insert(n.begin() + 62, 60, 0xFF); },
                               "", true}),
    [](const testing::TestParamInfo<recordCase>& info) { return std::string(info.param.name); });

TEST(NibDecode, ShortAndEmptyInputsStayInBounds) {
    for (size_t n : {0, 1, 2, 3, 4, 10, 60}) {
        std::vector<uint8_t> t(n, 0xD5);
        for (size_t i = 1; i < n; i += 3) t[i] = 0xAA;
        for (size_t i = 2; i < n; i += 3) t[i] = 0x96;
        auto d = nibDecodeTrack(t, dos33SectorsLogicalOrder);
        EXPECT_EQ(d.data.size(), size_t(dskBytesPerTrack));
    }
}

struct prologCase {
    std::vector<uint8_t> data;
    int from;
    int expected;
};

class FindProlog : public testing::TestWithParam<prologCase> {};

TEST_P(FindProlog, FindsTheIndexAfterThePrologue) {
    const auto& c = GetParam();
    EXPECT_EQ(findProlog(0x96, c.data, c.from), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, FindProlog,
                         testing::Values(prologCase{{0xFF, 0xD5, 0xAA, 0x96, 0xFF}, 0, 4},
                                         prologCase{{0xFF, 0xD5, 0xAA, 0x96, 0xFF}, 2, -1},
                                         prologCase{
                                             {0xAA, 0x96, 0xFF, 0xD5}, 0, 2},  // wraps past the end
                                         prologCase{{0x96, 0xFF, 0xD5, 0xAA}, 0, 1},
                                         prologCase{{0xD5, 0xAA, 0xAD}, 0, -1},  // another prologue
                                         prologCase{{}, 0, -1}));

struct orderCase {
    const char* name;
    const sectorOrder* order;
};

class SectorOrderByName : public testing::TestWithParam<orderCase> {};

TEST_P(SectorOrderByName, ChosenFromTheEndOfTheName) {
    std::vector<uint8_t> image(dskImageSize, 0);
    auto f = newFileDsk(image, GetParam().name);
    EXPECT_EQ(f->logicalOrder, GetParam().order);
    EXPECT_TRUE(f->supportsWrite);
    EXPECT_EQ(f->filename, GetParam().name);
}

INSTANTIATE_TEST_SUITE_P(Names, SectorOrderByName,
                         testing::Values(orderCase{"GAME.PO", &prodosSectorsLogicalOrder},
                                         orderCase{"game.po", &prodosSectorsLogicalOrder},
                                         orderCase{"repo", &prodosSectorsLogicalOrder},
                                         orderCase{"game.dsk", &dos33SectorsLogicalOrder},
                                         orderCase{"game.do", &dos33SectorsLogicalOrder},
                                         orderCase{"p", &dos33SectorsLogicalOrder}));

TEST(FileDsk, EncodesEveryTrackWithItsNumber) {
    auto image = randomBytes(dskImageSize, 7);
    auto f = newFileDsk(image, "x.dsk");
    ASSERT_EQ(f->data.size(), size_t(nibImageSize));
    for (int t = 0; t < nibTracks; t++) {
        std::vector<uint8_t> src(image.begin() + t * 4096, image.begin() + (t + 1) * 4096);
        auto nib = f->trackSpan(t);
        EXPECT_EQ(((nib[53] & 0x55) << 1) | (nib[54] & 0x55), t);
        auto d = nibDecodeTrack(nib, dos33SectorsLogicalOrder);
        ASSERT_EQ(d.data, src) << "track " << t;
    }
}

// The disk turns with the cycle count, a byte every 32 cycles: a read as each byte comes in
// gets the track in order, one revolution later the first byte again; bytes nobody reads
// pass all the same, and one position serves all tracks.
TEST(Diskette16Sector, BytesComeAtTheDrivesPaceOnePositionForAllTracks) {
    auto image = randomBytes(nibImageSize, 3);
    diskette16sector d(newFileNib(image));
    uint64_t c = 0;
    for (int i = 0; i < nibBytesPerTrack; i++, c += nibCyclesPerByte)
        ASSERT_EQ(d.read(0, c), image[size_t(i)]) << i;
    EXPECT_EQ(d.read(0, c), image[0]);
    // Half and quarter tracks read the track below; a move keeps the position.
    EXPECT_EQ(d.read(4 * 5 + 3, c + 32), image[5 * 6656 + 1]);
    EXPECT_EQ(d.read(4 * 6, c + 64), image[6 * 6656 + 2]);
    EXPECT_EQ(d.read(0, c + 64 + 1000 * 32), image[1002]);
    EXPECT_EQ(d.read(0, c + 64 + 1000 * 32 + 7 * 6656 * 32), image[1002]);
}

// Writes follow the time the controller's register takes to send each byte (a bit every 4
// cycles): a track of disk bytes gets them as a reader would see them, a byte each, and a
// sync gap grows by the time its bytes' zero bits took.
struct writeCase {
    const char* name;
    std::vector<std::pair<uint64_t, uint8_t>> loads;  // cycle, value; each a write
    std::vector<uint8_t> track;                       // the bytes from byte 11 on
};

class NibbleWrite : public testing::TestWithParam<writeCase> {};

TEST_P(NibbleWrite, TakesTheTimeTheRegisterSendsFor) {
    std::vector<uint8_t> image(nibImageSize, 0x00);
    diskette16sector d(newFileNib(image));
    EXPECT_EQ(d.read(0, 320), 0x00);  // byte 10 came in at 320: the head is over byte 11
    for (auto [cycle, value] : GetParam().loads) d.write(0, value, cycle);
    const std::vector<uint8_t>& want = GetParam().track;
    std::vector<uint8_t> got(d.nib->track(0) + 11, d.nib->track(0) + 11 + want.size() + 1);
    std::vector<uint8_t> expected = want;
    expected.push_back(0x00);  // nothing written after the last
    EXPECT_EQ(got, expected);
}

std::vector<std::pair<uint64_t, uint8_t>> paced(uint64_t from, int spacing,
                                                std::vector<uint8_t> values) {
    std::vector<std::pair<uint64_t, uint8_t>> out;
    for (uint8_t v : values) {
        out.push_back({from, v});
        from += uint64_t(spacing);
    }
    return out;
}

std::vector<uint8_t> concat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

INSTANTIATE_TEST_SUITE_P(
    Loads, NibbleWrite,
    testing::Values(writeCase{"data every 32 cycles",
                              paced(330, 32, {0xD5, 0xAA, 0xAD, 0x96}),
                              {0xD5, 0xAA, 0xAD, 0x96}},
                    // Five sync bytes take 50 bit cells: six bytes of the track.
                    writeCase{"sync bytes",
                              paced(330, 40, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xD5}),
                              {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xD5}},
                    writeCase{"a gap of 128 takes 160",
                              paced(330, 40, concat(std::vector<uint8_t>(128, 0xFF), {0xD5})),
                              concat(std::vector<uint8_t>(160, 0xFF), {0xD5})},
                    // A byte sent with one zero bit after it leaves the field whole; the time it
                    // took is given to the next gap.
                    writeCase{"a slow byte in a field",
                              {{330, 0xD5},
                               {362, 0xAA},
                               {398, 0xAD},
                               {430, 0x96},
                               {462, 0xFF},
                               {502, 0xFF},
                               {542, 0xFF},
                               {582, 0xFF},
                               {622, 0xD5}},
                              {0xD5, 0xAA, 0xAD, 0x96, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xD5}},
                    writeCase{"loads faster than the register",
                              paced(330, 8, {0x96, 0x97, 0x9A}),
                              {0x96, 0x97, 0x9A}},
                    // In write mode the register goes on sending zero bits: more of the gap.
                    writeCase{"a pause after a sync byte",
                              {{330, 0xFF}, {430, 0xD5}},
                              {0xFF, 0xFF, 0xFF, 0xD5}}),
    [](const testing::TestParamInfo<writeCase>& info) {
        std::string n = info.param.name;
        for (char& ch : n)
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return n;
    });

// The disk turns on from the last byte written; out of write mode the head leaves the bytes
// it passes as they were, and the next write starts at the byte under the head then.
TEST(Diskette16Sector, TurnsOnFromTheLastWrittenByte) {
    auto image = randomBytes(nibImageSize, 5);
    diskette16sector d(newFileNib(image));
    EXPECT_EQ(d.read(0, 320), image[10]);
    d.write(0, 0xD5, 330);
    d.write(0, 0xAA, 362);
    EXPECT_EQ(d.read(0, 362 + 32), 0xAA);
    EXPECT_EQ(d.read(0, 362 + 64), image[13]);
    d.write(0, 0xFF, 500);  // byte 16 passes from 490 to 522
    d.writeEnd(520);
    d.write(0, 0x96, 600);  // byte 19
    EXPECT_EQ(d.nib->track(0)[16], 0xFF);
    EXPECT_EQ(d.nib->track(0)[17], image[17]);
    EXPECT_EQ(d.nib->track(0)[18], image[18]);
    EXPECT_EQ(d.nib->track(0)[19], 0x96);
}

// What the controller sees between two bytes: a byte stays in the latch for 8 cycles after
// it came in, then the register starts over and shows the first bits of the next one, a
// bit every 4 cycles, with bit 7 clear until it is complete 32 cycles after the first.
struct latchCase {
    const char* name;
    std::vector<std::pair<uint64_t, uint8_t>> reads;  // cycle, value read
};

class NibbleLatch : public testing::TestWithParam<latchCase> {};

TEST_P(NibbleLatch, HoldsAByteOnlyUntilTheNextShiftsIn) {
    std::vector<uint8_t> image(nibImageSize, 0xFF);
    image[0] = 0xD5;  // comes in at cycle 0
    image[1] = 0xAA;  // at 32
    image[2] = 0x96;  // at 64
    diskette16sector d(newFileNib(image));
    for (auto [cycle, value] : GetParam().reads)
        EXPECT_EQ(d.read(0, cycle), value) << GetParam().name << ", cycle " << cycle;
}

INSTANTIATE_TEST_SUITE_P(
    Reads, NibbleLatch,
    testing::Values(latchCase{"held for 8 cycles", {{0, 0xD5}, {3, 0xD5}, {7, 0xD5}}},
                    latchCase{
                        "the next byte's bits",
                        {{8, 0x02}, {12, 0x05}, {16, 0x0A}, {20, 0x15}, {24, 0x2A}, {31, 0x55}}},
                    latchCase{"one poll late", {{9, 0x02}}},
                    latchCase{"then the byte", {{8, 0x02}, {32, 0xAA}, {39, 0xAA}, {40, 0x02}}},
                    latchCase{"the same read twice", {{5, 0xD5}, {5, 0xD5}, {70, 0x96}}},
                    latchCase{"bytes not read pass", {{64, 0x96}, {96 + 8, 0x03}}},
                    latchCase{"sync bytes differ from their gaps", {{96, 0xFF}, {110, 0x07}}}),
    [](const testing::TestParamInfo<latchCase>& info) {
        std::string n = info.param.name;
        for (char& ch : n)
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return n;
    });

struct formatCase {
    size_t size;
    bool diskette;
};

class DisketteFormat : public testing::TestWithParam<formatCase> {};

TEST_P(DisketteFormat, RecognisedBySizeOnly) {
    tempFolder dir;
    std::string path = dir.file("image.bin");
    writeFile(path, std::vector<uint8_t>(GetParam().size, 0));
    EXPECT_EQ(isDiskette(path), GetParam().diskette);
    if (GetParam().diskette) {
        EXPECT_NE(loadDiskette(path), nullptr);
    } else {
        try {
            loadDiskette(path);
            FAIL() << "loaded";
        } catch (const startupError& e) {
            EXPECT_EQ(std::string(e.what()),
                      "Diskette format not supported: " + path + " is " +
                          std::to_string(GetParam().size) + " bytes" +
                          (GetParam().size ? ", starting 00 00 00 00 00 00 00 00" : "") +
                          "; a floppy image is a DSK, DO or PO of 143360 bytes, a NIB of 232960 "
                          "bytes or a WOZ file (WOZ1 or WOZ2 header)");
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, DisketteFormat,
                         testing::Values(formatCase{232960, true}, formatCase{143360, true},
                                         formatCase{143361, false}, formatCase{0, false},
                                         formatCase{133120, false}));

TEST(DisketteFormat, WozSignatureWithAnotherVersionIsNotADiskette) {
    tempFolder dir;
    std::vector<uint8_t> data = {'W', 'O', 'Z', '3', 0xFF, 0x0A, 0x0D, 0x0A};
    data.resize(16);
    writeFile(dir.file("a.woz"), data);
    EXPECT_FALSE(isDiskette(dir.file("a.woz")));
    EXPECT_THROW(loadDiskette(dir.file("a.woz")), startupError);
}

TEST(DisketteFormat, MissingFileIsNotADisketteAndFailsToLoad) {
    EXPECT_FALSE(isDiskette("/nonexistent/disk.dsk"));
    EXPECT_THROW(loadDiskette("/nonexistent/disk.dsk"), startupError);
}

// Write-back of sector images.
class SectorImageSave : public testing::Test {
  protected:
    void SetUp() override {
        image = randomBytes(dskImageSize, 11);
        path = dir.file("save.dsk");
        writeFile(path, image);
    }
    std::shared_ptr<diskette16sectorWritable> load() {
        auto d = std::dynamic_pointer_cast<diskette16sectorWritable>(loadDiskette(path));
        EXPECT_NE(d, nullptr);
        return d;
    }
    // Rewrites the data field of physical sector 0 of track t through the medium.
    static void writeSector0(diskette16sectorWritable& d, int t, const std::vector<uint8_t>& src) {
        std::vector<uint8_t> track(dskBytesPerTrack, 0);
        auto nibNow = d.nib->trackSpan(t);
        auto current = nibDecodeTrack(nibNow, *d.nib->logicalOrder);
        track = current.data;
        std::copy(src.begin(), src.end(), track.begin());  // logical 0 is physical 0
        auto enc = nibEncodeTrack(track, defaultVolume, uint8_t(t), *d.nib->logicalOrder);
        d.position = 0;
        for (int i = 0; i < 416; i++) d.write(4 * t, enc[i], 0);
    }
    tempFolder dir;
    std::string path;
    std::vector<uint8_t> image;
};

TEST_F(SectorImageSave, ChangingTrackSavesThePreviousOne) {
    auto d = load();
    std::vector<uint8_t> s5(256, 0x55), s6(256, 0x66);
    writeSector0(*d, 5, s5);
    EXPECT_EQ(readFile(path), image);  // nothing saved yet
    // The first write on track 6 saves track 5 at offset 20480 before it is stored.
    d->write(4 * 6, 0xFF, 0);
    auto now = readFile(path);
    EXPECT_EQ(std::vector<uint8_t>(now.begin() + 20480, now.begin() + 20480 + 256), s5);
    EXPECT_EQ(std::vector<uint8_t>(now.begin() + 20480 + 256, now.end()),
              std::vector<uint8_t>(image.begin() + 20480 + 256, image.end()));
    EXPECT_TRUE(d->hasDirtyTrack);
    EXPECT_EQ(d->dirtyTrack, 6);
}

TEST_F(SectorImageSave, MotorOffAndFlushCommit) {
    auto d = load();
    writeSector0(*d, 2, std::vector<uint8_t>(256, 0x22));
    d->powerOff(0);
    EXPECT_FALSE(d->hasDirtyTrack);
    EXPECT_EQ(readFile(path)[2 * 4096], 0x22);
    writeSector0(*d, 9, std::vector<uint8_t>(256, 0x99));
    d->flush();
    EXPECT_EQ(readFile(path)[9 * 4096 + 255], 0x99);
    d->flush();  // nothing dirty: nothing happens
    EXPECT_EQ(readFile(path)[9 * 4096 + 255], 0x99);
}

// A written track whose sectors cannot be read back is never taken as saved: it stays in
// memory, the disk shows as write-protected, and the message names the image and track.
TEST_F(SectorImageSave, UndecodableTrackIsKeptAndWriteProtects) {
    auto d = load();
    d->position = 100;  // inside the data field of physical sector 0
    d->write(0, 0xAA, 0);
    testing::internal::CaptureStdout();
    d->powerOff(0);
    const std::string line = "Data written can't be decoded from nibbles: track 0 of " + path +
                             " (Invalid byte from nib data); kept in memory, the disk is now "
                             "write-protected\n";
    EXPECT_EQ(testing::internal::GetCapturedStdout(), line);
    EXPECT_TRUE(d->writeProtected());
    EXPECT_TRUE(d->hasUnsavedChanges());
    // Reported once; the other tracks are still saved.
    writeSector0(*d, 1, std::vector<uint8_t>(256, 0x11));
    testing::internal::CaptureStdout();
    d->powerOff(0);
    d->flush();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    auto now = readFile(path);
    EXPECT_EQ(std::vector<uint8_t>(now.begin(), now.begin() + 4096),
              std::vector<uint8_t>(image.begin(), image.begin() + 4096));
    EXPECT_EQ(now[4096], 0x11);
    EXPECT_TRUE(d->nib->unsaved.test(0));
    EXPECT_TRUE(d->writeProtected());
    testing::internal::CaptureStdout();
    d.reset();
    testing::internal::GetCapturedStdout();
}

// A file that cannot be opened for writing: the drive shows the disk write-protected from
// the start, so that DOS says so instead of believing its writes were saved.
TEST_F(SectorImageSave, ReadOnlyFileIsWriteProtected) {
    readOnlyFile locked(path);
    if (!locked.made()) GTEST_SKIP() << locked.why;
    testing::internal::CaptureStderr();
    auto d = load();
    std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_EQ(errors.rfind(path + " can't be opened for writing (", 0), 0u) << errors;
    EXPECT_NE(errors.find("): the disk is write-protected\n"), std::string::npos) << errors;
    EXPECT_TRUE(d->writeProtected());
    EXPECT_TRUE(d->nib->readOnly);

    // Written regardless of the sense: kept in memory and pending, never in the file.
    writeSector0(*d, 2, std::vector<uint8_t>(256, 0x22));
    testing::internal::CaptureStderr();
    d->powerOff(0);
    errors = testing::internal::GetCapturedStderr();
    EXPECT_EQ(errors.rfind("Track 2 can't be written to " + path + ": ", 0), 0u) << errors;
    EXPECT_TRUE(d->hasUnsavedChanges());
    EXPECT_EQ(readFile(path), image);
    auto back = nibDecodeTrack(d->nib->trackSpan(2), *d->nib->logicalOrder);
    EXPECT_EQ(back.data[0], 0x22);
    d->takeUnsavedChanges();
}

struct protectedSourceCase {
    const char* name;
    const char* line;  // on stderr at load, after the name
};

class WriteProtectedSource : public testing::TestWithParam<protectedSourceCase> {};

// Images from a URL or from a file that cannot be opened have nowhere to be saved: the
// drive says the disk is write-protected, and the load says why.
TEST_P(WriteProtectedSource, SaysSoAtLoad) {
    testing::internal::CaptureStderr();
    auto f = newFileDsk(std::vector<uint8_t>(dskImageSize, 0), GetParam().name);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              std::string(GetParam().name) + GetParam().line + ": the disk is write-protected\n");
    diskette16sectorWritable d(f);
    EXPECT_TRUE(d.writeProtected());
    EXPECT_TRUE(f->supportsWrite);
}

INSTANTIATE_TEST_SUITE_P(
    Sources, WriteProtectedSource,
    testing::Values(protectedSourceCase{"http://127.0.0.1:1/disk.dsk", " comes from the network"},
                    protectedSourceCase{"https://127.0.0.1:1/disk.dsk", " comes from the network"},
                    protectedSourceCase{
                        "/nonexistent/dir/disk.dsk",
                        " can't be opened for writing (No such file or directory)"}));

// The built-in disk keeps its changes in memory, is not write-protected, and says so in one
// plain line at its first save.
TEST(BuiltInDisk, KeepsItsChangesInMemoryAndSaysSoOnce) {
    const std::string name = "<internal>/dos33.dsk";
    testing::internal::CaptureStderr();
    auto f = newFileDsk(std::vector<uint8_t>(dskImageSize, 0), name);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    diskette16sectorWritable d(f);
    EXPECT_FALSE(d.writeProtected());
    EXPECT_FALSE(f->supportsWrite);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    d.write(0, 0x96, 0);
    d.powerOff(0);
    d.write(4, 0x96, 0);
    d.flush();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              name +
                  " is the built-in disk: it keeps its changes in memory only, until the "
                  "program ends\n");
    EXPECT_FALSE(d.hasUnsavedChanges());
    EXPECT_EQ(f->trackSpan(1)[1], 0x96);  // still there for the program
}

// A nibble image saves its written tracks byte for byte, at motor stop, at a move to
// another track and at flush, like a sector image.
TEST(NibImage, WrittenTracksAreSavedIntoTheFile) {
    tempFolder dir;
    auto image = randomBytes(nibImageSize, 5);
    const std::string path = dir.file("a.nib");
    writeFile(path, image);
    auto d = std::dynamic_pointer_cast<diskette16sectorWritable>(loadDiskette(path));
    ASSERT_NE(d, nullptr);
    uint64_t c = 1000;
    for (uint8_t v : {0xD5, 0xAA, 0x96}) d->write(8, v, c += 32);
    EXPECT_EQ(readFile(path), image);
    d->powerOff(c);
    auto expected = image;
    std::copy(d->nib->track(2), d->nib->track(2) + nibBytesPerTrack,
              expected.begin() + 2 * nibBytesPerTrack);
    EXPECT_EQ(readFile(path), expected);
    const int at = d->position;
    EXPECT_EQ(readFile(path)[2 * nibBytesPerTrack + size_t(at)], 0x96);
    // Track 3, then track 4: the move saves track 3; flush the last.
    d->write(12, 0xEE, c += 1000);
    const size_t on3 = size_t(d->position);
    d->write(16, 0xDD, c += 1000);
    EXPECT_EQ(readFile(path)[3 * nibBytesPerTrack + on3], 0xEE);
    d->flush();
    EXPECT_EQ(readFile(path)[4 * nibBytesPerTrack + size_t(d->position)], 0xDD);
    EXPECT_FALSE(d->hasUnsavedChanges());
    EXPECT_FALSE(d->writeProtected());
}

// A nibble image whose file went away keeps the track in memory and write-protects, and a
// second medium of the same file finds it locked.
TEST(NibImage, FailedSaveWriteProtectsAndTheFileIsLocked) {
    tempFolder dir;
    auto image = randomBytes(nibImageSize, 6);
    const std::string path = dir.file("b.nib");
    writeFile(path, image);
    auto d = std::dynamic_pointer_cast<diskette16sectorWritable>(loadDiskette(path));
    ASSERT_NE(d, nullptr);
    testing::internal::CaptureStderr();
    auto second = loadDiskette(path);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              path + " is already in another drive: the disk is write-protected\n");
    EXPECT_TRUE(second->writeProtected());
    ASSERT_EQ(truncate(path.c_str(), 100), 0);
    d->write(0, 0x96, 500);
    testing::internal::CaptureStderr();
    d->powerOff(600);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Track 0 can't be written to " + path +
                  ": the file was truncated to 100 bytes; kept in memory, the disk is now "
                  "write-protected\n");
    EXPECT_TRUE(d->writeProtected());
    EXPECT_TRUE(d->hasUnsavedChanges());
    EXPECT_EQ(readFile(path).size(), 100u);
    testing::internal::CaptureStderr();
    d.reset();
    testing::internal::GetCapturedStderr();
}
