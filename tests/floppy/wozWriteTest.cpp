// Writing on WOZ media: the bits the write shift register gives for each load, the disks
// that report write-protect, and the save into the image file (replaced whole, CRC
// recomputed, locked) with its failures.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "floppy/cardDisk2.h"
#include "floppy/fileNib.h"
#include "floppy/fileWoz.h"
#include "floppy/floppyStartup.h"
#include "machine/apple2.h"
#include "tests/floppy/floppyTestUtil.h"
#include "tests/floppy/wozBuilder.h"

using namespace floppytest;

namespace {

// 0110 over and over: neither all ones nor all zeros, so every changed cell shows.
bitStream patternTrack(size_t n) {
    bitStream b(n);
    for (size_t i = 0; i < n; i++) b[i] = (i % 4 == 1 || i % 4 == 2) ? 1 : 0;
    return b;
}

wozSpec writableLayout(int version, bitStream bits) {
    wozSpec s;
    s.version = version;
    s.infoVersion = uint8_t(version);
    s.writeProtected = false;
    s.tracks.push_back(std::move(bits));
    s.tmap[0] = s.tmap[1] = 0;
    return s;
}

bitStream trackOf(const fileWoz& f, int record = 0) {
    const disketteTrackWoz& t = f.tracks[size_t(record)];
    bitStream b(t.bitCount);
    for (uint32_t i = 0; i < t.bitCount && i / 8 < t.data.size(); i++)
        b[i] = (t.data[i >> 3] >> (7 - (i & 7))) & 1;
    return b;
}

bitStream bitsOf(const std::string& s) {
    bitStream b;
    for (char c : s) b.push_back(c == '1');
    return b;
}

uint32_t referenceCrc(const std::vector<uint8_t>& file) {
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 12; i < file.size(); i++) {
        crc ^= file[i];
        for (int k = 0; k < 8; k++) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    return ~crc;
}

uint32_t storedCrc(const std::vector<uint8_t>& file) {
    return uint32_t(file[8]) | uint32_t(file[9]) << 8 | uint32_t(file[10]) << 16 |
           uint32_t(file[11]) << 24;
}

// Writes `bytes` through the card as a program would, 32 cycles apart, write mode ending
// 32 cycles after the last load.
void writeBytes(cardDisk2& card, const std::vector<uint8_t>& bytes, uint64_t& cycle) {
    card.softSwitchQ6Q7(0xD, 0, cycle);
    card.softSwitchQ6Q7(0xE, 0, cycle);
    for (size_t i = 0; i < bytes.size(); i++) {
        card.softSwitchQ6Q7(i == 0 ? 0xF : 0xD, bytes[i], cycle + 4);
        card.softSwitchQ6Q7(0xC, 0, cycle + 8);
        cycle += 32;
    }
    card.softSwitchQ6Q7(0xE, 0, cycle + 8);
}

// The write-protect sense through the card: Q6 on, Q7 off, bit 7 of the latch.
bool senseProtected(cardDisk2& card, uint64_t cycle) {
    card.softSwitchQ6Q7(0xD, 0, cycle);
    bool p = card.softSwitchQ6Q7(0xE, 0, cycle) & 0x80;
    card.softSwitchQ6Q7(0xC, 0, cycle);
    return p;
}

std::vector<std::string> filesIn(const std::filesystem::path& dir) {
    std::vector<std::string> names;
    for (auto& e : std::filesystem::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Whether another process can take the lock of the file at `path` now.
bool anotherProcessCanLock(const std::string& path) {
    pid_t pid = fork();
    if (pid == 0) {
        int fd = open(path.c_str(), O_RDWR);
        _exit(flock(fd, LOCK_EX | LOCK_NB) == 0 ? 0 : (errno == EWOULDBLOCK ? 1 : 2));
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

struct loadCase {
    const char* name;
    std::vector<std::pair<uint8_t, int>> loads;  // a byte, then cycles to the next event
    const char* cells;                           // the cells written from the first
    uint32_t start = 100;                        // the first cell's index
};

class WozWriteTiming : public testing::TestWithParam<loadCase> {};

// Each load gives its byte's bits, most significant first, then zeros until the next load;
// write mode ends with the next read, after at most the last byte's 8 bits. The cells
// around are left as they were.
TEST_P(WozWriteTiming, LoadsGiveTheirBitsThenZeros) {
    const uint32_t length = 1000;
    const bitStream expected = bitsOf(GetParam().cells);
    for (int version : {1, 2}) {
        auto f = newFileWoz(buildWoz(writableLayout(version, patternTrack(length))));
        disketteWoz d(f);
        d.position = GetParam().start - 1;
        uint64_t cycle = 2;  // in the middle of a cell
        for (auto [value, next] : GetParam().loads) {
            d.write(0, value, cycle);
            cycle += uint64_t(next);
        }
        d.read(0, cycle);
        bitStream want = patternTrack(length);
        for (size_t i = 0; i < expected.size(); i++)
            want[(GetParam().start + i) % length] = expected[i];
        EXPECT_EQ(trackOf(*f), want) << "WOZ " << version;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Loads, WozWriteTiming,
    testing::Values(
        loadCase{
            "ThirtyTwoCycles", {{0xD5, 32}, {0xAA, 32}, {0x96, 32}}, "110101011010101010010110"},
        // The processor's loops run without penalty cycles: 30 still gives a whole byte.
        loadCase{"ThirtyCycles", {{0xD5, 30}, {0xAA, 30}, {0x96, 32}}, "110101011010101010010110"},
        loadCase{"FortyCycleSyncBytes",
                 {{0xFF, 40}, {0xFF, 39}, {0xFF, 40}},
                 "1111111100111111110011111111"},
        loadCase{"EarlyLoadCutsTheByte", {{0xD5, 16}, {0xAA, 32}}, "110110101010"},
        loadCase{"SlowLoadsPadWithZeros", {{0x96, 60}, {0x97, 20}}, "10010110000000010010"},
        loadCase{"EndRightAfterTheLoad", {{0xFF, 4}}, "1"},
        loadCase{"WrapsAroundTheTrackEnd",
                 {{0xD5, 32}, {0xAA, 32}, {0x96, 32}},
                 "110101011010101010010110",
                 990}),
    [](const testing::TestParamInfo<loadCase>& info) { return std::string(info.param.name); });

struct protectionCase {
    const char* name;
    // The medium, from files made in `dir` when it needs some.
    std::function<std::shared_ptr<diskette>(const tempFolder& dir)> make;
    bool writeProtected;
};

class WozProtection : public testing::TestWithParam<protectionCase> {};

// A protected disk shows it on the sense line and its bits do not change when a program
// writes anyway; the others take the bits.
TEST_P(WozProtection, SenseAndBits) {
    if (std::string(GetParam().name) == "ReadOnlyFile" && geteuid() == 0)
        GTEST_SKIP() << "root writes into read-only files";
    tempFolder dir;
    auto disk = GetParam().make(dir);
    auto* woz = dynamic_cast<disketteWoz*>(disk.get());
    ASSERT_NE(woz, nullptr);
    const bitStream before = trackOf(*woz->data);
    cardDisk2 card;
    card.drive[0].insertDiskette(disk);
    uint64_t cycle = 1000;
    EXPECT_EQ(senseProtected(card, cycle), GetParam().writeProtected);
    EXPECT_EQ(disk->writeProtected(), GetParam().writeProtected);
    writeBytes(card, {0xD5, 0xAA, 0x96, 0x00, 0x00, 0x00, 0x00}, cycle);
    EXPECT_EQ(trackOf(*woz->data) == before, GetParam().writeProtected);
    EXPECT_EQ(disk->hasUnsavedChanges(),
              !GetParam().writeProtected && !woz->data->filename.empty() && woz->data->fd >= 0);
    testing::internal::CaptureStderr();
    card.drive[0].insertDiskette(nullptr);
    disk.reset();
    testing::internal::GetCapturedStderr();
}

namespace {

std::vector<uint8_t> writableWoz() {
    return buildWoz(writableLayout(2, patternTrack(4000)));
}

std::shared_ptr<diskette> fromFile(const tempFolder& dir, const std::vector<uint8_t>& bytes,
                                   mode_t mode = 0644) {
    std::string path = dir.write("a.woz", bytes);
    chmod(path.c_str(), mode);
    return loadDiskette(path);
}

std::shared_ptr<diskette> named(const std::string& name) {
    return newDisquetteWoz(newFileWoz(writableWoz()), name);
}

}  // namespace

INSTANTIATE_TEST_SUITE_P(
    Disks, WozProtection,
    testing::Values(
        protectionCase{"WritableFile",
                       [](const tempFolder& d) { return fromFile(d, writableWoz()); }, false},
        protectionCase{"MadeInMemory", [](const tempFolder&) { return named(""); }, false},
        protectionCase{"InfoChunkFlag",
                       [](const tempFolder& d) {
                           auto s = writableLayout(2, patternTrack(4000));
                           s.writeProtected = true;
                           return fromFile(d, buildWoz(s));
                       },
                       true},
        protectionCase{"FluxTracks",
                       [](const tempFolder& d) {
                           auto s = writableLayout(2, patternTrack(4000));
                           s.tracks.push_back(patternTrack(800));
                           s.flux.assign(160, 0xFF);
                           s.flux[8] = 1;
                           return fromFile(d, buildWoz(s));
                       },
                       true},
        protectionCase{"BitsPastTheFile",
                       [](const tempFolder&) {
                           auto s = writableLayout(1, patternTrack(4000));
                           auto file = buildWoz(s);
                           put16(file, 12 + 68 + 168 + 8 + 6646 + 2, 60000);  // bit count
                           return std::shared_ptr<diskette>(newDisquetteWoz(newFileWoz(file)));
                       },
                       true},
        protectionCase{"ReadOnlyFile",
                       [](const tempFolder& d) { return fromFile(d, writableWoz(), 0444); }, true},
        protectionCase{"Url", [](const tempFolder&) { return named("http://host/a.woz"); }, true},
        protectionCase{"SecureUrl", [](const tempFolder&) { return named("https://host/a.woz"); },
                       true},
        protectionCase{"BuiltIn", [](const tempFolder&) { return named("<internal>/a.woz"); },
                       true}),
    [](const testing::TestParamInfo<protectionCase>& info) {
        return std::string(info.param.name);
    });

// The image in a second drive, or held by another program, finds its lock taken: that disk
// is write-protected and says so once.
TEST(WozLock, ImageLockedElsewhereIsWriteProtected) {
    tempFolder dir;
    const std::string path = dir.write("a.woz", writableWoz());
    auto first = loadDiskette(path);
    EXPECT_FALSE(first->writeProtected());
    EXPECT_FALSE(anotherProcessCanLock(path));
    testing::internal::CaptureStderr();
    auto second = loadDiskette(path);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              path + " is already in another drive: the disk is write-protected\n");
    EXPECT_TRUE(second->writeProtected());
    EXPECT_FALSE(first->writeProtected());
    first.reset();
    second.reset();
    EXPECT_TRUE(anotherProcessCanLock(path));

    int ready[2], done[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(done), 0);
    pid_t pid = fork();
    if (pid == 0) {
        int fd = open(path.c_str(), O_RDWR);
        char c = flock(fd, LOCK_EX) == 0 ? 'L' : 'E';
        (void)!write(ready[1], &c, 1);
        (void)!read(done[0], &c, 1);  // hold the lock until told
        _exit(0);
    }
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    ASSERT_EQ(c, 'L');
    testing::internal::CaptureStderr();
    auto third = loadDiskette(path);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              path + " is in use by another program: the disk is write-protected\n");
    EXPECT_TRUE(third->writeProtected());
    (void)!write(done[1], "x", 1);
    waitpid(pid, nullptr, 0);
    for (int fd : {ready[0], ready[1], done[0], done[1]}) close(fd);
}

class WozSave : public testing::TestWithParam<int> {};

// Motor off saves the written bits: the file is replaced by a new one (same version, same
// permissions, CRC recomputed, nothing else left in the folder) that the medium holds locked.
TEST_P(WozSave, MotorOffReplacesTheFile) {
    tempFolder dir;
    auto layout = writableLayout(GetParam(), patternTrack(6000));
    layout.meta = "title\tA Disk";
    const std::string path = dir.write("disk.woz", buildWoz(layout));
    chmod(path.c_str(), 0640);
    struct stat before;
    ASSERT_EQ(stat(path.c_str(), &before), 0);

    auto disk = loadDiskette(path);
    auto* woz = dynamic_cast<disketteWoz*>(disk.get());
    ASSERT_NE(woz, nullptr);
    cardDisk2 card;
    card.drive[0].insertDiskette(disk);
    uint64_t cycle = 1000;
    card.setMotor(true, cycle);
    woz->insertedAt(cycle + 8);  // the first load: no cell passes before it
    woz->position = 499;
    writeBytes(card, {0xD5, 0xAA, 0xAD, 0x96, 0xFF}, cycle);
    EXPECT_TRUE(disk->hasUnsavedChanges());
    EXPECT_EQ(readFile(path), buildWoz(layout));  // nothing saved while the motor turns
    card.setMotor(false, cycle + 100);
    EXPECT_FALSE(disk->hasUnsavedChanges());

    const auto saved = readFile(path);
    EXPECT_EQ(saved, woz->data->content);
    EXPECT_EQ(storedCrc(saved), referenceCrc(saved));
    auto reread = newFileWoz(saved);
    EXPECT_EQ(reread->version, GetParam());
    EXPECT_EQ(reread->meta->at("title"), "A Disk");
    bitStream want = patternTrack(6000);
    const bitStream written = bitsOf("1101010110101010101011011001011011111111");
    std::copy(written.begin(), written.end(), want.begin() + 500);
    EXPECT_EQ(trackOf(*reread), want);

    struct stat after;
    ASSERT_EQ(stat(path.c_str(), &after), 0);
    EXPECT_NE(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode & 0777, 0640u);
    EXPECT_EQ(filesIn(dir.path), std::vector<std::string>{"disk.woz"});
    EXPECT_FALSE(anotherProcessCanLock(path));
    EXPECT_FALSE(disk->writeProtected());

    // A second save goes into the new file the same way.
    card.setMotor(true, cycle + 200);
    cycle += 1000;
    writeBytes(card, {0x00, 0x00}, cycle);
    disk->flush();
    EXPECT_EQ(readFile(path), woz->data->content);
    EXPECT_EQ(filesIn(dir.path), std::vector<std::string>{"disk.woz"});
    card.drive[0].insertDiskette(nullptr);
    disk.reset();
    EXPECT_TRUE(anotherProcessCanLock(path));
}

INSTANTIATE_TEST_SUITE_P(Versions, WozSave, testing::Values(1, 2));

struct saveFailure {
    const char* name;
    std::function<void(const std::string& path, const std::string& dir)> spoil;
    const char* reason;
};

class WozSaveFailure : public testing::TestWithParam<saveFailure> {};

// A save that cannot be made is reported, keeps the bits pending and write-protects the
// disk; the name keeps what it had. A later save (at flush) tries again.
TEST_P(WozSaveFailure, IsReportedKeptAndWriteProtects) {
    tempFolder dir;
    const std::string path = dir.write("disk.woz", writableWoz());
    auto disk = loadDiskette(path);
    auto* woz = dynamic_cast<disketteWoz*>(disk.get());
    ASSERT_NE(woz, nullptr);
    cardDisk2 card;
    card.drive[0].insertDiskette(disk);
    uint64_t cycle = 1000;
    writeBytes(card, {0xD5, 0xAA, 0x96}, cycle);
    GetParam().spoil(path, dir.path.string());
    const auto nameHolds = readFile(path);
    const std::string line = "Written tracks can't be saved to " + path + ": " + GetParam().reason +
                             "; kept in memory, the disk is now write-protected\n";
    {
        fileSizeLimit full(std::string(GetParam().name) == "DiskFull" ? 1000 : RLIM_INFINITY);
        testing::internal::CaptureStderr();
        disk->powerOff(cycle);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), line);
        EXPECT_TRUE(disk->writeProtected());
        EXPECT_TRUE(senseProtected(card, cycle));
        EXPECT_TRUE(disk->hasUnsavedChanges());
        EXPECT_EQ(readFile(path), nameHolds);
        EXPECT_LE(filesIn(dir.path).size(), 1u);  // no temporary file left
        // Protected now: further writes leave the bits alone.
        const auto bits = trackOf(*woz->data);
        writeBytes(card, {0x00, 0x00, 0x00}, cycle);
        EXPECT_EQ(trackOf(*woz->data), bits);
    }
    testing::internal::CaptureStderr();
    disk->flush();
    const std::string retry = testing::internal::GetCapturedStderr();
    if (std::string(GetParam().name) == "DiskFull") {
        // There is room again: the bits reach the file, the disk stays protected.
        EXPECT_EQ(retry, "");
        EXPECT_FALSE(disk->hasUnsavedChanges());
        EXPECT_EQ(readFile(path), woz->data->content);
        EXPECT_TRUE(disk->writeProtected());
    } else {
        EXPECT_EQ(retry, line);
        EXPECT_TRUE(disk->hasUnsavedChanges());
        EXPECT_EQ(readFile(path), nameHolds);
    }
    testing::internal::CaptureStderr();
    card.drive[0].insertDiskette(nullptr);
    disk.reset();
    testing::internal::GetCapturedStderr();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WozSaveFailure,
    testing::Values(
        saveFailure{"DiskFull", [](const std::string&, const std::string&) {}, "File too large"},
        saveFailure{"Deleted", [](const std::string& p, const std::string&) { unlink(p.c_str()); },
                    "the file is gone"},
        saveFailure{"RenamedOver",
                    [](const std::string& p, const std::string& d) {
                        writeFile(d + "/other.woz", std::vector<uint8_t>(100, 0xEE));
                        rename((d + "/other.woz").c_str(), p.c_str());
                    },
                    "the file was replaced"},
        saveFailure{"Truncated",
                    [](const std::string& p, const std::string&) { truncate(p.c_str(), 1000); },
                    "the file was changed to 1000 bytes"}),
    [](const testing::TestParamInfo<saveFailure>& info) { return std::string(info.param.name); });

// At exit a WOZ disk whose file is gone is tried again quietly, then said in one line, and the
// whole WOZ file with the written bits (its CRC made anew) goes beside the image.
TEST(WozAtExit, UnsavedBitsAreKeptBesideTheImage) {
    tempFolder dir;
    const std::string path = dir.write("disk.woz", writableWoz());
    Apple2 machine;
    auto card = std::make_shared<cardDisk2>();
    machine.insertCard(card, 6);
    insertDisketteImage(*card, 0, path);
    auto* woz = dynamic_cast<disketteWoz*>(card->drive[0].disk.get());
    ASSERT_NE(woz, nullptr);
    uint64_t cycle = 1000;
    writeBytes(*card, {0xD5, 0xAA, 0x96}, cycle);
    unlink(path.c_str());
    testing::internal::CaptureStderr();
    EXPECT_FALSE(saveDisksAtExit(machine, 2, {}));
    const std::string errors = testing::internal::GetCapturedStderr();
    const std::string copy = path + ".unsaved-1";
    EXPECT_EQ(errors, "The changes to " + path +
                          " were not saved (the file is gone): the whole disk with them is in " +
                          copy + "\n");
    const std::vector<uint8_t> kept = readFile(copy);
    EXPECT_EQ(kept, woz->data->content);
    EXPECT_EQ(referenceCrc(kept), storedCrc(kept));
    EXPECT_FALSE(woz->hasUnsavedChanges());
}

// A machine state taken while bits are still pending carries them; restored on a medium
// read from the file again, they are pending there too.
TEST(WozState, PendingBitsTravelInTheState) {
    tempFolder dir;
    const auto image = writableWoz();
    const std::string path = dir.write("disk.woz", image);
    auto disk = loadDiskette(path);
    auto* woz = dynamic_cast<disketteWoz*>(disk.get());
    uint64_t cycle = 1000;
    cardDisk2 card;
    card.drive[0].insertDiskette(disk);
    writeBytes(card, {0xD5, 0xAA, 0x96}, cycle);
    stateWriter w;
    disk->saveState(w);
    const bitStream written = trackOf(*woz->data);

    auto again = newDisketteFromData(image, path, false);
    stateReader r(w.out, "disk");
    again->loadState(r);
    EXPECT_TRUE(again->hasUnsavedChanges());
    EXPECT_EQ(trackOf(*dynamic_cast<disketteWoz*>(again.get())->data), written);

    // Without pending bits the state holds the rotation only.
    disk->flush();
    stateWriter clean;
    disk->saveState(clean);
    EXPECT_LT(clean.out.size(), 64u);
    testing::internal::CaptureStderr();
    card.drive[0].insertDiskette(nullptr);
    disk.reset();
    again.reset();
    testing::internal::GetCapturedStderr();
}

class WozNewTrack : public testing::TestWithParam<int> {};

// A write where the image holds no track makes one of zero bits, as long as the disk's
// longest, under that quarter track and the empty ones beside it; the chunks after TRKS
// stay, and the saved file reads back with the bits.
TEST_P(WozNewTrack, WriteOnAnUnformattedQuarterTrackMakesTheTrack) {
    tempFolder dir;
    auto layout = writableLayout(GetParam(), patternTrack(6000));  // quarter tracks 0 and 1
    layout.meta = "title\tA Disk";
    const std::string path = dir.write("disk.woz", buildWoz(layout));
    auto disk = loadDiskette(path);
    auto* woz = dynamic_cast<disketteWoz*>(disk.get());
    ASSERT_NE(woz, nullptr);
    cardDisk2 card;
    card.drive[0].insertDiskette(disk);
    card.drive[0].tracksStep = 8;
    uint64_t cycle = 1000;
    woz->insertedAt(cycle + 8);  // the first load: no cell passes before it
    woz->position = 99;
    writeBytes(card, {0xD5, 0xAA, 0x96}, cycle);
    disk->powerOff(cycle);
    EXPECT_FALSE(disk->hasUnsavedChanges());

    auto saved = newFileWoz(readFile(path));
    EXPECT_EQ(saved->version, GetParam());
    EXPECT_EQ(saved->trackMap[7], 1);
    EXPECT_EQ(saved->trackMap[8], 1);
    EXPECT_EQ(saved->trackMap[9], 1);
    EXPECT_EQ(saved->trackMap[0], 0);
    EXPECT_EQ(saved->trackMap[10], 0xFF);
    ASSERT_NE(saved->trackAt(8), nullptr);
    bitStream want(6000, 0);
    const bitStream written = bitsOf("110101011010101010010110");
    std::copy(written.begin(), written.end(), want.begin() + 100);
    EXPECT_EQ(trackOf(*saved, 1), want);
    EXPECT_EQ(trackOf(*saved, 0), patternTrack(6000));
    if (GetParam() == 2) {
        EXPECT_EQ(saved->meta->at("title"), "A Disk");
    }
    const auto bytes = readFile(path);
    EXPECT_EQ(storedCrc(bytes), referenceCrc(bytes));
    card.drive[0].insertDiskette(nullptr);
}

INSTANTIATE_TEST_SUITE_P(Versions, WozNewTrack, testing::Values(1, 2));
