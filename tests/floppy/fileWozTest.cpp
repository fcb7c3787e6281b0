// WOZ parsing, description, the MC3470 bit reader, and a track written through the
// controller read back.
#include <gtest/gtest.h>

#include "common/errors.h"
#include "floppy/cardDisk2.h"
#include "floppy/fileNib.h"
#include "floppy/fileWoz.h"
#include "floppy/floppyStartup.h"
#include "tests/floppy/floppyTestUtil.h"
#include "tests/floppy/wozBuilder.h"

using namespace floppytest;

namespace {

// Builds WOZ images in memory from a wozSpec, damages chosen bytes or fields, and checks what the
// parser, the description and the timed reader make of them. Refusals arrive as startupError; two
// helpers turn them into text, with an empty string for an accepted file. The reading tests pass
// absolute cycle numbers to a disketteWoz, which moves one bit cell per 4 elapsed cycles, so the
// numbers must not fall from read to read. The last test sends whole sectors through the card's
// read loop and decodes them again.
std::string parseError(const std::vector<uint8_t>& data) {
    try {
        newFileWoz(data);
    } catch (const startupError& e) {
        return e.what();
    }
    return "";
}

// Goes through the loader instead of the bare parser, so checks made after parsing show up too: a
// flux-only file passes newFileWoz but is refused here.
std::string loadError(const std::vector<uint8_t>& data) {
    try {
        newDisketteFromData(data, "x.woz");
    } catch (const startupError& e) {
        return e.what();
    }
    return "";
}

// Ten cells per $FF, so 100 bytes make a 1000-bit track.
bitStream syncTrack(int bytes) {
    bitStream b;
    for (int i = 0; i < bytes; i++) appendByte(b, 0xFF, 10);
    return b;
}

// Maps quarter track 0 alone to record 0. Tests rely on the other entries leading to no track
// until they set them.
wozSpec oneTrack(int version, bitStream bits) {
    wozSpec s;
    s.version = version;
    s.infoVersion = uint8_t(version);
    s.tracks.push_back(std::move(bits));
    s.tmap[0] = 0;
    return s;
}

// The bytes a controller read loop sees: polls every 4 cycles through the card and keeps
// each byte once, when bit 7 appears.
std::vector<uint8_t> readLoop(cardDisk2& card, uint64_t& cycle, size_t count) {
    // The cycle counter belongs to the caller, so a second call goes on in time where the first
    // stopped. The loop ends only once count bytes have shown bit 7, so the drive must hold a disk
    // that delivers them.
    std::vector<uint8_t> out;
    bool high = false;
    while (out.size() < count) {
        cycle += 4;
        uint8_t v = card.softSwitchQ6Q7(0xC, 0, cycle);
        // A finished byte can stay visible for two polls, so only the rise of bit 7 adds it.
        if ((v & 0x80) && !high) out.push_back(v);
        high = v & 0x80;
    }
    return out;
}

// The disk bytes of the records of trackBits, and whether each is a sync byte of a gap.
std::vector<uint8_t> trackBytes(const std::vector<uint8_t>& sectors, std::vector<bool>& sync) {
    auto nib = nibEncodeTrack(sectors, defaultVolume, 0, dos33SectorsLogicalOrder);
    std::vector<uint8_t> out;
    for (int s = 0; s < 16; s++) {
        for (int i = 32; i < 416; i++) {
            out.push_back(nib[size_t(s * 416 + i)]);
            sync.push_back(i < 48 || (i >= 62 && i < 67));
        }
    }
    return out;
}

// Writes the disk bytes through the controller as DOS does: write mode on with the first
// byte, each further byte loaded 40 cycles (sync) or 32 cycles after the one before, and
// write mode off 32 cycles after the last.
void writeThroughCard(cardDisk2& card, const std::vector<uint8_t>& bytes,
                      const std::vector<bool>& sync, uint64_t& cycle) {
    card.softSwitchQ6Q7(0xD, 0, cycle);
    card.softSwitchQ6Q7(0xE, 0, cycle + 4);
    for (size_t i = 0; i < bytes.size(); i++) {
        card.softSwitchQ6Q7(i == 0 ? 0xF : 0xD, bytes[i], cycle + 8);
        card.softSwitchQ6Q7(0xC, 0, cycle + 12);
        cycle += sync[i] ? 40 : 32;
    }
    card.softSwitchQ6Q7(0xE, 0, cycle + 12);
}

}  // namespace

struct badWozCase {
    const char* what;
    std::vector<uint8_t> data;
    const char* message;
};

class BadWoz : public testing::TestWithParam<badWozCase> {};

// No case expects an empty string, so a damaged file that parses without an exception fails here
// too.
TEST_P(BadWoz, RefusedWithItsMessage) {
    EXPECT_EQ(parseError(GetParam().data), GetParam().message) << GetParam().what;
}

std::vector<badWozCase> badWozCases() {
    // The damaged copies below start from this image and differ from it in one place, so the
    // message can be traced to that change.
    auto good = buildWoz(oneTrack(2, syncTrack(100)));
    std::vector<badWozCase> cases;
    cases.push_back({"empty", {}, "Invalid WOZ header"});
    cases.push_back({"short header", {'W', 'O', 'Z', '2'}, "Invalid WOZ header"});
    auto v3 = good;
    v3[3] = '3';
    cases.push_back({"version 3", v3, "Invalid WOZ header"});
    auto badMagic = good;
    // Byte 5 is one of the fixed bytes after the version digit, where a WOZ header has 0x0A.
    badMagic[5] = 0x0D;
    cases.push_back({"bad magic", badMagic, "Invalid WOZ header"});
    auto zero = good;
    // The first chunk starts at 12, after 8 header bytes and 4 CRC bytes. Its name takes 4 bytes,
    // so its size field is at 16.
    put32(zero, 12 + 4, 0);
    cases.push_back({"zero-size INFO", zero, "Invalid chunk in WOZ file"});
    auto past = good;
    // TRKS begins at 248: 12 for the header and CRC, 68 for INFO (8 + 60) and 168 for TMAP (8 +
    // 160).
    put32(past, 248 + 4, 0x7FFFFFFF);  // the size of the TRKS chunk
    cases.push_back({"chunk past the end", past, "Invalid chunk in WOZ file"});
    // The TRKS size field stays as written and now claims 100 bytes more than the file holds.
    auto truncated = std::vector<uint8_t>(good.begin(), good.end() - 100);
    cases.push_back({"truncated", truncated, "Invalid chunk in WOZ file"});
    auto huge = good;
    // The chunk body starts at 20, and 20 + 0xFFFFFFFF wraps to 19 in 32 bits. A bounds check done
    // in 32-bit arithmetic would take this size as fitting.
    put32(huge, 16, 0xFFFFFFFF);
    cases.push_back({"size overflow", huge, "Invalid chunk in WOZ file"});
    for (int missing = 0; missing < 3; missing++) {
        // A fresh spec each round, so that just one chunk is missing at a time.
        auto s = oneTrack(2, syncTrack(100));
        const char* msg = nullptr;
        if (missing == 0) s.withInfo = false, msg = "Chunk INFO missing from WOZ file";
        if (missing == 1) s.withTmap = false, msg = "Chunk TMAP missing from WOZ file";
        if (missing == 2) s.withTrks = false, msg = "Chunk TRKS missing from WOZ file";
        cases.push_back({msg, buildWoz(s), msg});
    }
    std::vector<uint8_t> headerOnly(headerWoz1.begin(), headerWoz1.end());
    headerOnly.resize(20, 0);  // 8 bytes left after the CRC: ignored
    // Read as a chunk, the 8 zero bytes would have size zero and give the invalid chunk message.
    // Expecting the INFO message instead pins down that they are skipped.
    cases.push_back({"header only", headerOnly, "Chunk INFO missing from WOZ file"});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Files, BadWoz, testing::ValuesIn(badWozCases()));

struct mediumCase {
    uint8_t diskType;
    uint8_t bootFormat;
    const char* message;
};

class WozMedium : public testing::TestWithParam<mediumCase> {};

TEST_P(WozMedium, OnlyFiveInchSixteenSectorDisks) {
    auto s = oneTrack(2, syncTrack(100));
    s.diskType = GetParam().diskType;
    s.bootSectorFormat = GetParam().bootFormat;
    EXPECT_EQ(loadError(buildWoz(s)), GetParam().message);
}

// An empty message means the disk loads. The last pair breaks both rules and fixes their order:
// the disk type is reported before the sector format.
INSTANTIATE_TEST_SUITE_P(Kinds, WozMedium,
                         testing::Values(mediumCase{1, 1, ""}, mediumCase{1, 3, ""},
                                         mediumCase{2, 1, "Only 5.25 disks are supported"},
                                         mediumCase{1, 2, "Woz 13 sector disks are not supported"},
                                         mediumCase{2, 2, "Only 5.25 disks are supported"}));

struct fluxCase {
    const char* name;
    bool bitTrack;  // quarter track 0 maps to the bit track
    bool fluxChunk;
    const char* message;
};

class WozFlux : public testing::TestWithParam<fluxCase> {};

// Record 0 holds bits, record 1 stands for flux timings; only a disk whose track map leads
// to no bits at all while it has a FLUX chunk is refused.
TEST_P(WozFlux, FluxOnlyDisksAreRefused) {
    auto s = oneTrack(2, syncTrack(100));
    s.tracks.push_back(syncTrack(20));
    // 0xFF marks a quarter track without a record; this also clears the entry that oneTrack set.
    s.tmap.assign(160, 0xFF);
    if (GetParam().bitTrack) s.tmap[0] = 0;
    if (GetParam().fluxChunk) {
        s.flux.assign(160, 0xFF);
        s.flux[4] = 1;
    }
    EXPECT_EQ(loadError(buildWoz(s)), GetParam().message);
    // The description still reads such a file.
    if (GetParam().fluxChunk) {
        // Parsing succeeds even for the flux-only case, so the refusal has to stay in the loader
        // and not move into newFileWoz.
        EXPECT_EQ(newFileWoz(buildWoz(s))->fluxMap.size(), 160u);
    }
}

// The last case shows that an empty track map alone is no reason to refuse a disk; it takes the
// FLUX chunk as well. The names become test names, so they must be unique and hold only letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Maps, WozFlux,
    testing::Values(fluxCase{"FluxOnly", false, true,
                             "Woz disks with flux tracks only are not supported"},
                    fluxCase{"BitsAndFlux", true, true, ""}, fluxCase{"BitsOnly", true, false, ""},
                    fluxCase{"EmptyMapWithoutFlux", false, false, ""}),
    [](const testing::TestParamInfo<fluxCase>& info) { return info.param.name; });

TEST(WozParse, Version2FieldsTracksAndCrcIgnored) {
    auto s = oneTrack(2, syncTrack(700));
    s.tracks.push_back(syncTrack(10));
    s.tmap[1] = 0;
    s.tmap[4] = 1;
    auto f = newFileWoz(buildWoz(s));
    EXPECT_EQ(f->version, 2);
    EXPECT_EQ(f->info.DiskType, 1);
    EXPECT_EQ(f->info.OptimalBitTiming, 32);
    EXPECT_EQ(f->info.CompatibleHardware, 3);
    EXPECT_EQ(f->info.RequiredRAM, 48);
    EXPECT_EQ(f->info.LargestTrack, 13);
    EXPECT_EQ(f->tracks[0].bitCount, 7000u);
    // Version 2 data comes in whole 512-byte blocks: 7000 bits are 875 bytes, hence two blocks.
    // The 100 bits of record 1 need 13 bytes and still get one block.
    EXPECT_EQ(f->tracks[0].data.size(), 1024u);
    EXPECT_EQ(f->tracks[1].bitCount, 100u);
    EXPECT_EQ(f->tracks[1].data.size(), 512u);
    // Records the file leaves unfilled stay in the table with no bits.
    EXPECT_EQ(f->tracks[2].bitCount, 0u);
    EXPECT_EQ(f->trackAt(4), &f->tracks[1]);
    EXPECT_EQ(f->trackAt(2), nullptr);
    EXPECT_FALSE(f->meta.has_value());
}

TEST(WozParse, Version1ReadsOnlyTheFirstInfoPart) {
    auto s = oneTrack(1, syncTrack(300));
    auto f = newFileWoz(buildWoz(s));
    EXPECT_EQ(f->version, 1);
    EXPECT_EQ(f->info.DiskType, 1);
    EXPECT_EQ(f->info.BootSectorFormat, 0);
    EXPECT_EQ(f->info.RequiredRAM, 0);
    EXPECT_EQ(f->tracks[0].bitCount, 3000u);
    // Version 1 keeps the bytes in use without block padding: 3000 bits / 8 = 375.
    EXPECT_EQ(f->tracks[0].data.size(), 375u);
}

TEST(WozParse, MetaLines) {
    auto s = oneTrack(2, syncTrack(10));
    // One line per rule: a line without a tab is dropped, a second tab ends the value ("A", not
    // "A\textra"), a repeated key takes the later value, and the empty line adds nothing.
    s.meta = "title\tSome Game\nno tab here\npublisher\tA\textra\ntitle\tLater\n\n";
    auto f = newFileWoz(buildWoz(s));
    ASSERT_TRUE(f->meta.has_value());
    EXPECT_EQ(f->meta->size(), 2u);
    EXPECT_EQ(f->meta->at("title"), "Later");
    EXPECT_EQ(f->meta->at("publisher"), "A");
}

TEST(WozDump, PrintsVersion2Description) {
    auto s = oneTrack(2, syncTrack(700));
    s.tmap[1] = 0;
    s.meta = "title\tSome Game";
    auto f = newFileWoz(buildWoz(s));
    testing::internal::CaptureStdout();
    f->dump();
    std::string out = testing::internal::GetCapturedStdout();
    // The creator field has a fixed width of 32 characters, and the description prints its
    // padding: 12 letters and 20 spaces.
    std::string creator = "vantor tests" + std::string(20, ' ');
    // Two values are converted for printing: the timing of 32 counts units of 125 ns, giving 4000
    // ns, and map entry 1 is shown as track 0.25. Both map entries name record 0, so its sizes
    // appear twice.
    EXPECT_EQ(out,
              "Woz image:\n"
              "  Version: 2\n"
              "  Disk type: 1\n"
              "  Write protected: 1\n"
              "  Synchronized: 0\n"
              "  Cleaned: 1\n"
              "  Creator: " +
                  creator +
                  "\n"
                  "  Disk sides: 1\n"
                  "  Boot sector format: 1\n"
                  "  Optimal bit timing: 4000 ns\n"
                  "  Compatible hardware: 0x3\n"
                  "  Required RAM: 48KB\n"
                  "  Largest track: 13 blocks\n"
                  "  Metadata:\n"
                  "    title: Some Game\n"
                  "   Tracks:\n"
                  "    Track 0.00: 0 (7000 bits, 1024 bytes)\n"
                  "    Track 0.25: 0 (7000 bits, 1024 bytes)\n");
}

TEST(WozDump, Version1HasNoVersion2Lines) {
    auto f = newFileWoz(buildWoz(oneTrack(1, syncTrack(10))));
    testing::internal::CaptureStdout();
    f->dump();
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.find("Disk sides"), std::string::npos);
    EXPECT_EQ(out.find("Metadata"), std::string::npos);
    // 100 bits are 12.5 bytes, rounded up to 13.
    EXPECT_NE(out.find("   Tracks:\n    Track 0.00: 0 (100 bits, 13 bytes)\n"), std::string::npos);
}

TEST(WozDump, ShowWozInfoLoadsTheFile) {
    tempFolder dir;
    writeFile(dir.file("a.woz"), buildWoz(oneTrack(2, syncTrack(10))));
    testing::internal::CaptureStdout();
    showWozInfo(dir.file("a.woz"));
    // rfind with start 0 can match only at the beginning, so this is a prefix check.
    EXPECT_EQ(testing::internal::GetCapturedStdout().rfind("Woz image:\n", 0), 0u);
    EXPECT_THROW(showWozInfo(dir.file("missing.woz")), startupError);
    writeFile(dir.file("bad.woz"), {1, 2, 3});
    try {
        showWozInfo(dir.file("bad.woz"));
        FAIL();
    } catch (const startupError& e) {
        EXPECT_STREQ(e.what(), "Invalid WOZ header");
    }
}

TEST(WozRead, ReadsThreeCyclesApartConsumeNoCell) {
    auto d = newDisquetteWoz(newFileWoz(buildWoz(oneTrack(2, syncTrack(100)))));
    uint8_t v = d->read(0, 1000);
    uint32_t pos = d->position;
    // 1000 cycles at 4 per cell make 250 cells.
    EXPECT_EQ(pos, 250u);
    EXPECT_EQ(d->read(0, 1003), v);
    EXPECT_EQ(d->position, pos);
    d->read(0, 1005);  // 2 more cycles: with the 3 carried over, one cell
    EXPECT_EQ(d->position, pos + 1);
    // The stored cycle is that of the last whole cell, not of the read: 1004, with 1 cycle left
    // over for the next read. Storing 1005 would lose that remainder and let the disk drift.
    EXPECT_EQ(d->cycle, 1004u);
}

// Ten-bit sync bytes: from any starting bit the reading falls in step within four bytes,
// then a $FF completes every 10 cells and stays visible for 8 cycles.
TEST(WozRead, SyncBytesAlignTheLatch) {
    auto file = newFileWoz(buildWoz(oneTrack(2, syncTrack(100))));
    // Ten starts cover each possible phase against the ten-bit pattern.
    for (uint32_t start = 0; start < 10; start++) {
        disketteWoz d(file);
        d.position = start;
        uint64_t cycle = 0;
        std::vector<uint64_t> completions;
        bool high = false;
        int visibleCycles = 0;
        while (completions.size() < 12) {
            cycle += 4;
            uint8_t v = d.read(0, cycle);
            if (v & 0x80) {
                if (!high) completions.push_back(cycle);
                // The first four bytes may still be out of step, so values and visible time count
                // from the fifth on.
                if (completions.size() > 4) {
                    EXPECT_EQ(v, 0xFF);
                    visibleCycles += 4;
                }
            }
            high = v & 0x80;
        }
        // Starts at 5 so that both ends of each interval are in step; 10 cells of 4 cycles give
        // 40.
        for (size_t i = 5; i < completions.size(); i++)
            EXPECT_EQ(completions[i] - completions[i - 1], 40u) << "start " << start;
        // With 12 completions, bytes 5 to 11 are seen for their full 8 cycles, and the loop stops
        // at the first poll of byte 12: 7 * 8 + 4 = 60.
        EXPECT_EQ(visibleCycles, int(completions.size() - 5) * 8 + 4);
    }
}

TEST(WozRead, FourZeroCellsMakeNoise) {
    // A one-cell gap between ones never reads as noise: 0x55 bytes give 01010101 patterns.
    bitStream alternating;
    for (int i = 0; i < 4000; i++) alternating.push_back(i & 1);
    auto d = newDisquetteWoz(newFileWoz(buildWoz(oneTrack(2, alternating))));
    uint64_t cycle = 0;
    int ones = 0;
    for (int i = 0; i < 4000; i++) {
        cycle += 4;
        d->read(0, cycle);
        ones += d->latch & 1;
    }
    // 2000 of the 4000 cells hold a one; asking for half of them leaves a wide margin.
    EXPECT_GT(ones, 1000);

    // All zero bits: about 3 passed-on ones per 100 cells.
    bitStream zeros(8000, 0);
    auto z = newDisquetteWoz(newFileWoz(buildWoz(oneTrack(2, zeros))));
    // A new diskette counts from cycle 0. Going on from 16000 would make its first read take 4000
    // extra cells at once.
    cycle = 0;
    int noise = 0;
    const int cells = 100000;
    for (int i = 0; i < cells; i++) {
        cycle += 4;
        z->read(0, cycle);
        noise += z->latch & 1;
    }
    // The bounds are 2000 and 4000 for the roughly 3000 ones expected.
    EXPECT_GT(noise, cells * 2 / 100);
    EXPECT_LT(noise, cells * 4 / 100);
}

TEST(WozRead, NoiseIsTheSameOnEveryRun) {
    auto file = newFileWoz(buildWoz(oneTrack(2, bitStream(8000, 0))));
    disketteWoz a(file), b(file);
    // The two disks share the parsed file and are read in turn. If they also drew from one common
    // noise sequence, their values would part.
    for (uint64_t c = 4; c < 40000; c += 4) ASSERT_EQ(a.read(0, c), b.read(0, c));
}

// Tracks without data never divide by zero or read outside the file: they read as zero
// bits, which the amplifier turns into noise.
TEST(WozRead, MissingAndEmptyTracksReadAsZeroBits) {
    auto s = oneTrack(2, syncTrack(100));
    s.tracks.push_back(bitStream{});  // a record of 0 bits
    s.tmap[4] = 1;
    s.tmap.resize(20);  // quarter tracks past the map
    auto file = buildWoz(s);
    // Entry 1 claims bits but points at blocks past the TRKS body.
    size_t trks = 12 + 68 + 8 + 20 + 8;
    // Track records are 8 bytes long, so record 1 starts at trks + 8: first block, block count,
    // then bit count.
    put16(file, trks + 8, 60000);
    put16(file, trks + 10, 4);
    put32(file, trks + 12, 5000);
    auto f = newFileWoz(file);
    // The claimed bit count is kept while the data stays empty, so the reader cannot take the
    // count as proof that bytes exist.
    EXPECT_EQ(f->tracks[1].bitCount, 5000u);
    EXPECT_TRUE(f->tracks[1].data.empty());
    // Quarter track 1 is unmapped, 4 leads to the damaged record, and 30 and 136 lie past the 20
    // map entries.
    for (int qt : {1, 4, 30, 136}) {
        disketteWoz d(f);
        for (uint64_t c = 4; c < 4000; c += 4) d.read(qt, c);
        EXPECT_EQ(d.mc3470Buffer, 0) << qt;
    }
}

TEST(WozRead, BitCountBeyondTheDataReadsZeros) {
    auto s = oneTrack(1, syncTrack(10));
    auto file = buildWoz(s);
    // Claim 60000 bits in 13 bytes: the rest reads as zeros.
    size_t footer = 12 + 68 + 168 + 8 + 6646;
    put16(file, footer + 2, 60000);
    put16(file, footer, 60000);  // BytesUsed beyond the record
    auto f = newFileWoz(file);
    // The claimed 60000 bytes are cut to the 6646 that a version 1 record has room for. That
    // covers 53168 bits, fewer than the 60000 claimed.
    EXPECT_EQ(f->tracks[0].data.size(), 6646u);
    disketteWoz d(f);
    for (uint64_t c = 4; c < 4 * 120000; c += 4) d.read(0, c);
    // position counts cells without wrapping at the track's end: 119999 reads are one cell short
    // of two turns of 60000.
    EXPECT_EQ(d.position, 119999u);
}

// A track of sectors written through the controller as DOS writes it (sync bytes every 40
// cycles, the others every 32) reads back through the controller's read loop.
TEST(WozWrite, SectorsWrittenThroughTheControllerReadBack) {
    auto sectors = randomBytes(4096, 31);
    std::vector<bool> sync;
    auto nib = trackBytes(sectors, sync);
    const size_t bits = trackBits(sectors, 0).size();
    for (int version : {1, 2}) {
        auto s = oneTrack(version, bitStream(bits, 0));
        s.writeProtected = false;
        auto disk = newDisketteFromData(buildWoz(s), "");
        cardDisk2 card;
        card.drive[0].insertDiskette(disk);
        uint64_t cycle = 1001;
        writeThroughCard(card, nib, sync, cycle);
        cycle += 20;
        readLoop(card, cycle, 20);
        auto bytes = readLoop(card, cycle, nib.size());
        auto decoded = nibDecodeTrack(bytes, dos33SectorsLogicalOrder);
        ASSERT_TRUE(decoded.ok()) << decoded.error;
        EXPECT_EQ(decoded.data, sectors) << "WOZ " << version;
    }
}

class WozSectors : public testing::TestWithParam<int> {};

// A track of known sectors written as a bit stream reads back through the controller's
// read loop and decodes to the same 4096 bytes.
TEST_P(WozSectors, ReadBackThroughTheController) {
    // Different seeds, so reading the wrong track cannot pass.
    auto sectors0 = randomBytes(4096, 21);
    auto sectors1 = randomBytes(4096, 22);
    wozSpec s;
    s.version = GetParam();
    s.infoVersion = uint8_t(GetParam());
    s.tracks = {trackBits(sectors0, 0), trackBits(sectors1, 1)};
    // Neighbouring quarter tracks share a record, as the head picks up a track slightly off its
    // centre too.
    s.tmap[0] = s.tmap[1] = 0;
    s.tmap[4] = s.tmap[5] = 1;
    auto disk = newDisketteFromData(buildWoz(s), "t.woz");
    cardDisk2 card;
    card.drive[0].insertDiskette(disk);
    // Once in step, one revolution is 16 records of 384 disk bytes: read exactly that,
    // so that the bytes form the track as a ring.
    const size_t revolution = 16 * 384;
    uint64_t cycle = 1000;
    // Dropped bytes: the latch may not yet be in step with the byte boundaries.
    readLoop(card, cycle, 20);
    auto bytes = readLoop(card, cycle, revolution);
    auto decoded = nibDecodeTrack(bytes, dos33SectorsLogicalOrder);
    ASSERT_TRUE(decoded.ok()) << decoded.error;
    EXPECT_EQ(decoded.data, sectors0);

    // Step to track 1: phase 1, then phase 2, then phase 2 alone.
    card.moveStep(0, true);
    card.moveStep(1, true);
    card.moveStep(0, false);
    card.moveStep(2, true);
    card.moveStep(1, false);
    // Four quarter tracks are one whole track. An assertion, since the reads below mean nothing if
    // the head is elsewhere.
    ASSERT_EQ(card.drive[0].tracksStep, 4);
    // The cycle counter runs on through the step, and the latch has to find its step again on the
    // new track.
    readLoop(card, cycle, 20);
    bytes = readLoop(card, cycle, revolution);
    decoded = nibDecodeTrack(bytes, dos33SectorsLogicalOrder);
    ASSERT_TRUE(decoded.ok()) << decoded.error;
    EXPECT_EQ(decoded.data, sectors1);
}

INSTANTIATE_TEST_SUITE_P(Versions, WozSectors, testing::Values(1, 2));
