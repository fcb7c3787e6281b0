// Machine states and the files around them: a state file that is not a plain file of a
// sensible size is refused before it is read; a save goes through a temporary file of its
// own beside the target and never over one of the machine's images; a restored state opens
// only the images it recorded, writes only into those that still hold what they held at the
// save, and never reaches the network.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <filesystem>

#include "floppy/cardDisk2.h"
#include "floppy/fileNib.h"
#include "harness/testUtil.h"
#include "machine/apple2.h"
#include "resources/resources.h"
#include "storage/cardHardDisk.h"
#include "system/machineState.h"
#include "system/mainApple.h"

using namespace testutil;

namespace {

// A machine with a blank 16-sector floppy in drive 1 and a blank hard disk in slot 7, both
// files of the test's folder.
class MachineStateFiles : public testing::Test {
  public:
    void SetUp() override {
        floppy = dir.pattern("blank.dsk", dskImageSize, 3, 7);
        hardDisk = dir.pattern("blank.po", 280 * 512, 5, 11);
        a = MainApple({"-mhz", "0", "-disk", floppy, "-hd", hardDisk});
        ASSERT_TRUE(a);
    }

    cardDisk2& disk2() { return *findDisk2Card(*a); }
    static cardDisk2* findDisk2Card(Apple2& m) {
        for (auto& c : m.cards)
            if (auto* d = dynamic_cast<cardDisk2*>(c.get())) return d;
        return nullptr;
    }
    // Whether the floppy in drive 1 of `m` writes into its file.
    static bool floppyWritable(Apple2& m) {
        auto* medium = dynamic_cast<diskette16sector*>(findDisk2Card(m)->drive[0].disk.get());
        return medium && medium->nib->fd >= 0;
    }
    static bool hardDiskWritable(Apple2& m) {
        cardHardDisk* h = findHardDisk(m, 7);
        return h && h->disk && !h->disk->readOnly;
    }

    tempFolder dir;
    std::string floppy, hardDisk;
    std::unique_ptr<Apple2> a;
};

std::string messageOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const stateError& e) {
        return e.what();
    }
    return "";
}

uint64_t le(const std::vector<uint8_t>& s, size_t at, int n) {
    uint64_t v = 0;
    for (int i = 0; i < n; i++) v |= uint64_t(s[at + size_t(i)]) << (8 * i);
    return v;
}

void putLe(std::vector<uint8_t>& s, size_t at, uint64_t v, int n) {
    for (int i = 0; i < n; i++) s[at + size_t(i)] = uint8_t(v >> (8 * i));
}

// The length and checksum of a state whose content was changed, as its maker writes them.
void reframe(std::vector<uint8_t>& s) {
    putLe(s, 12, s.size() - 24, 8);
    uint32_t crc = uint32_t(crc32(crc32(0L, Z_NULL, 0), s.data() + 20, uInt(s.size() - 24)));
    putLe(s, s.size() - 4, crc, 4);
}

// Every occurrence of `from` replaced by `to` of the same length.
void replaceAll(std::vector<uint8_t>& s, const std::string& from, const std::string& to) {
    ASSERT_EQ(from.size(), to.size());
    auto at = s.begin();
    while ((at = std::search(at, s.end(), from.begin(), from.end())) != s.end())
        at = std::copy(to.begin(), to.end(), at);
    reframe(s);
}

// The sections of a state with their bytes uncompressed, as the second version of the format
// wrote them.
std::vector<uint8_t> decompressed(const std::vector<uint8_t>& s) {
    std::vector<uint8_t> out(s.begin(), s.begin() + 20);
    putLe(out, 8, 2, 4);
    size_t at = 20, end = s.size() - 4;
    while (at + 12 <= end) {
        size_t length = size_t(le(s, at + 4, 8));
        out.insert(out.end(), s.begin() + long(at), s.begin() + long(at + 4));
        std::vector<uint8_t> bytes(size_t(le(s, at + 12, 8)));
        size_t run = at + 20, filled = 0;
        while (run < at + 12 + length) {
            uint8_t kind = s[run];
            size_t n = size_t(le(s, run + 1, 4));
            const uint8_t* data = s.data() + run + 5;
            if (kind == 0) {
                std::copy(data, data + n, bytes.begin() + long(filled));
                filled += n;
            } else {
                uLongf got = uLongf(bytes.size() - filled);
                EXPECT_EQ(uncompress(bytes.data() + filled, &got, data, uLong(n)), Z_OK);
                filled += got;
            }
            run += 5 + n;
        }
        EXPECT_EQ(filled, bytes.size());
        std::vector<uint8_t> lengthBytes(8);
        putLe(lengthBytes, 0, bytes.size(), 8);
        out.insert(out.end(), lengthBytes.begin(), lengthBytes.end());
        out.insert(out.end(), bytes.begin(), bytes.end());
        at += 12 + length;
    }
    out.insert(out.end(), 4, 0);
    reframe(out);
    return out;
}

// The sections of `plain` (as decompressed gives them) in the layout of this version, each in
// stored runs.
std::vector<uint8_t> withStoredRuns(const std::vector<uint8_t>& plain) {
    std::vector<uint8_t> out(plain.begin(), plain.begin() + 20);
    putLe(out, 8, stateVersion, 4);
    size_t at = 20, end = plain.size() - 4;
    while (at + 12 <= end) {
        const size_t length = size_t(le(plain, at + 4, 8));
        std::vector<uint8_t> section(20);
        putLe(section, 12, length, 8);
        for (size_t done = 0; done < length;) {
            const size_t n = std::min(length - done, size_t(1) << 20);
            std::vector<uint8_t> head(5);
            putLe(head, 1, n, 4);  // kind 0: stored
            section.insert(section.end(), head.begin(), head.end());
            section.insert(section.end(), plain.begin() + long(at + 12 + done),
                           plain.begin() + long(at + 12 + done + n));
            done += n;
        }
        std::copy(plain.begin() + long(at), plain.begin() + long(at + 4), section.begin());
        putLe(section, 4, section.size() - 12, 8);
        out.insert(out.end(), section.begin(), section.end());
        at += 12 + length;
    }
    out.insert(out.end(), 4, 0);
    reframe(out);
    return out;
}

// The state as an earlier version of the format wrote it: the first has no record of the
// images; the first two hold the sections' bytes uncompressed; before the fourth, the
// processor's section holds its registers and cycle count only.
std::vector<uint8_t> asVersion(const std::vector<uint8_t>& compressed, int version) {
    const std::vector<uint8_t> s = decompressed(compressed);
    std::vector<uint8_t> out(s.begin(), s.begin() + 20);
    putLe(out, 8, uint64_t(version), 4);
    size_t at = 20, end = s.size() - 4;
    while (at + 12 <= end) {
        size_t length = size_t(le(s, at + 4, 8));
        const std::string tag(s.begin() + long(at), s.begin() + long(at) + 4);
        if (tag == "CPU " && version < 4) {
            constexpr size_t registersAndCycles = 7 + 8;
            out.insert(out.end(), s.begin() + long(at), s.begin() + long(at + 12));
            putLe(out, out.size() - 8, registersAndCycles, 8);
            out.insert(out.end(), s.begin() + long(at + 12),
                       s.begin() + long(at + 12 + registersAndCycles));
        } else if (tag != "IMGS" || version > 1) {
            out.insert(out.end(), s.begin() + long(at), s.begin() + long(at + 12 + length));
        }
        at += 12 + length;
    }
    out.insert(out.end(), 4, 0);
    reframe(out);
    return out;
}

struct badStateFile {
    const char* label;
    // Makes the file in `dir`; "" when it cannot be made here.
    std::string (*make)(const tempFolder& dir);
    const char* cause;
};

std::ostream& operator<<(std::ostream& os, const badStateFile& b) {
    return os << b.label;
}

const badStateFile badStateFiles[] = {
    {"EndlessDevice", [](const tempFolder&) { return std::string("/dev/zero"); },
     ": not a regular file"},
    {"Fifo",
     [](const tempFolder& dir) {
         std::string name = dir.file("pipe.state");
         return mkfifo(name.c_str(), 0600) == 0 ? name : "";
     },
     ": not a regular file"},
    {"Folder", [](const tempFolder& dir) { return dir.path.string(); }, ": Is a directory"},
    {"Huge",
     [](const tempFolder& dir) {
         // A sparse file of a terabyte: nothing of it is ever stored.
         std::string name = dir.file("huge.state");
         writeFile(name, {});
         std::error_code ec;
         std::filesystem::resize_file(name, uint64_t(1) << 40, ec);
         return ec ? "" : name;
     },
     ": it is larger than the largest machine state"},
};

class MachineStateFileRefused : public MachineStateFiles,
                                public testing::WithParamInterface<badStateFile> {};

TEST_P(MachineStateFileRefused, BeforeReadingIt) {
    std::string file = GetParam().make(dir);
    if (file.empty()) GTEST_SKIP() << "cannot make the file here";
    std::vector<uint8_t> before = EncodeMachineState(*a);
    std::string expected = "Cannot read the state file " + file + GetParam().cause;
    EXPECT_EQ(messageOf([&] { RestoreMachineState(*a, file); }).rfind(expected, 0), 0u);
    EXPECT_EQ(messageOf([&] { LoadMachineState(file); }).rfind(expected, 0), 0u);
    EXPECT_TRUE(EncodeMachineState(*a) == before);
}

INSTANTIATE_TEST_SUITE_P(NotAStateFile, MachineStateFileRefused, testing::ValuesIn(badStateFiles),
                         [](const testing::TestParamInfo<badStateFile>& info) {
                             return std::string(info.param.label);
                         });

std::vector<std::string> folderEntries(const tempFolder& dir) {
    std::vector<std::string> out;
    for (auto& e : std::filesystem::directory_iterator(dir.path))
        out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

TEST_F(MachineStateFiles, TemporaryFileIsItsOwnNeverOneFound) {
    std::string victim = dir.write("victim", {'k', 'e', 'e', 'p'});
    std::filesystem::create_symlink(victim, dir.file("s.state.tmp"));
    std::string file = dir.file("s.state");
    SaveMachineState(*a, file);
    EXPECT_TRUE(readFile(victim) == std::vector<uint8_t>({'k', 'e', 'e', 'p'}));
    EXPECT_TRUE(std::filesystem::is_symlink(dir.file("s.state.tmp")));
    EXPECT_TRUE(readFile(file) == EncodeMachineState(*a));
    std::vector<std::string> expected = {"blank.dsk", "blank.po", "s.state", "s.state.tmp",
                                         "victim"};
    EXPECT_EQ(folderEntries(dir), expected);

    // A save that cannot be renamed into place leaves nothing behind.
    std::filesystem::create_directory(dir.file("taken.state"));
    dir.write("taken.state/inside", {1});
    EXPECT_EQ(messageOf([&] {
                  SaveMachineState(*a, dir.file("taken.state"));
              }).rfind("Cannot write the state file " + dir.file("taken.state") + ": ", 0),
              0u);
    expected.insert(expected.begin() + 4, "taken.state");
    EXPECT_EQ(folderEntries(dir), expected);
}

struct refusedSave {
    const char* label;
    // Readies the machine and returns the name to save under.
    std::string (*target)(MachineStateFiles& t);
    const char* cause;  // after "Cannot write the state file NAME: "
};

std::ostream& operator<<(std::ostream& os, const refusedSave& r) {
    return os << r.label;
}

const refusedSave refusedSaves[] = {
    {"OntoTheFloppy", [](MachineStateFiles& t) { return t.floppy; },
     "it is the disk image in drive 1"},
    {"OntoTheFloppyByAnotherName",
     [](MachineStateFiles& t) {
         std::filesystem::create_directory(t.dir.file("sub"));
         return t.dir.file("sub/../blank.dsk");
     },
     "it is the disk image in drive 1"},
    {"OntoTheFloppyByAHardLink",
     [](MachineStateFiles& t) {
         std::filesystem::create_hard_link(t.floppy, t.dir.file("link.dsk"));
         return t.dir.file("link.dsk");
     },
     "it is the disk image in drive 1"},
    {"OntoTheHardDisk", [](MachineStateFiles& t) { return t.hardDisk; },
     "it is the hard disk image in slot 7"},
    {"WithAScratchCopy",
     [](MachineStateFiles& t) {
         t.a->scratchImages.emplace_back(t.hardDisk, "/home/someone/disk.po");
         return t.dir.file("s.state");
     },
     "the disk image /home/someone/disk.po is a scratch copy for -discardWrites"},
    {"WithAnImageFromTheNetwork",
     [](MachineStateFiles& t) {
         t.disk2().drive[0].imagePath = "http://127.0.0.1:9/disk.dsk";
         return t.dir.file("s.state");
     },
     "the disk image http://127.0.0.1:9/disk.dsk was read from the network"},
};

class MachineStateSaveRefused : public MachineStateFiles,
                                public testing::WithParamInterface<refusedSave> {};

TEST_P(MachineStateSaveRefused, LeavesEveryFileAsItWas) {
    std::string target = GetParam().target(*this);
    std::vector<uint8_t> floppyBytes = readFile(floppy), hardDiskBytes = readFile(hardDisk);
    std::vector<std::string> entries = folderEntries(dir);
    std::string expected = "Cannot write the state file " + target + ": " + GetParam().cause;
    EXPECT_EQ(messageOf([&] { SaveMachineState(*a, target); }).rfind(expected, 0), 0u)
        << messageOf([&] { SaveMachineState(*a, target); });
    EXPECT_TRUE(readFile(floppy) == floppyBytes);
    EXPECT_TRUE(readFile(hardDisk) == hardDiskBytes);
    EXPECT_EQ(folderEntries(dir), entries);
}

INSTANTIATE_TEST_SUITE_P(Refused, MachineStateSaveRefused, testing::ValuesIn(refusedSaves),
                         [](const testing::TestParamInfo<refusedSave>& info) {
                             return std::string(info.param.label);
                         });

struct imageChange {
    const char* label;
    bool floppy;   // the floppy's file changes, else the hard disk's
    bool change;   // the file is changed after the save
    bool inPlace;  // restored into the saving machine, else into a new one
};

std::ostream& operator<<(std::ostream& os, const imageChange& c) {
    return os << c.label;
}

class MachineStateImageChanged : public MachineStateFiles,
                                 public testing::WithParamInterface<imageChange> {};

// An image that no longer holds what it held at the save is used without writing into it: the
// restored machine's caches (a catalog, a volume bitmap) describe the old content.
TEST_P(MachineStateImageChanged, IsOpenedReadOnly) {
    const imageChange& c = GetParam();
    std::string file = dir.file("m.state");
    SaveMachineState(*a, file);
    std::string image = c.floppy ? floppy : hardDisk;
    if (c.change) {
        std::vector<uint8_t> bytes = readFile(image);
        bytes[1000] ^= 0xFF;
        writeFile(image, bytes);
    }
    std::unique_ptr<Apple2> b;
    testing::internal::CaptureStderr();
    if (c.inPlace) {
        RestoreMachineState(*a, file);
    } else {
        a.reset();
        b = LoadMachineState(file);
    }
    std::string err = testing::internal::GetCapturedStderr();
    Apple2& m = c.inPlace ? *a : *b;
    EXPECT_EQ(floppyWritable(m), !(c.floppy && c.change));
    EXPECT_EQ(hardDiskWritable(m), !(!c.floppy && c.change));
    if (c.change) {
        EXPECT_EQ(err, image +
                           " has changed since the state was saved: opened read-only, "
                           "changes stay in memory\n");
    } else {
        EXPECT_EQ(err, "");
    }
}

INSTANTIATE_TEST_SUITE_P(
    SinceTheSave, MachineStateImageChanged,
    testing::Values(imageChange{"FloppyUnchanged", true, false, false},
                    imageChange{"FloppyChanged", true, true, false},
                    imageChange{"FloppyChangedInPlace", true, true, true},
                    imageChange{"HardDiskUnchangedInPlace", false, false, true},
                    imageChange{"HardDiskChanged", false, true, false},
                    imageChange{"HardDiskChangedInPlace", false, true, true}),
    [](const testing::TestParamInfo<imageChange>& info) { return std::string(info.param.label); });

// A machine that never writes its images (vantorrun's -discardWrites) does not write those of
// a state it restores either.
TEST_F(MachineStateFiles, MachineThatDiscardsWritesRestoresImagesReadOnly) {
    std::string file = dir.file("m.state");
    SaveMachineState(*a, file);
    a->discardWrites = true;
    testing::internal::CaptureStderr();
    RestoreMachineState(*a, file);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_FALSE(floppyWritable(*a));
    EXPECT_FALSE(hardDiskWritable(*a));
}

// A listening socket on the loopback interface that counts the connections it was offered.
class listener {
  public:
    listener() {
        fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (bind(fd, reinterpret_cast<sockaddr*>(&addr), len) == 0 && listen(fd, 4) == 0 &&
            getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
            port = ntohs(addr.sin_port);
    }
    ~listener() { close(fd); }
    bool connected() const {
        int c = accept(fd, nullptr, nullptr);
        if (c >= 0) close(c);
        return c >= 0;
    }
    int fd = -1;
    int port = 0;
};

class MachineStateUrl : public MachineStateFiles, public testing::WithParamInterface<int> {};

TEST_P(MachineStateUrl, IsNeverFetched) {
    listener server;
    ASSERT_NE(server.port, 0);
    urlLimits quick;
    quick.connectTimeoutMs = 1000;
    quick.stallSeconds = 1;
    urlLimits previous = setUrlLimits(quick);
    std::vector<uint8_t> state = EncodeMachineState(*a);
    state = asVersion(state, GetParam());
    // The floppy's name in the state becomes a URL of the same length.
    std::string url = "http://127.0.0.1:" + std::to_string(server.port) + "/";
    ASSERT_LT(url.size(), floppy.size());
    url += std::string(floppy.size() - url.size() - 4, 'x') + ".dsk";
    replaceAll(state, floppy, url);
    std::vector<uint8_t> before = EncodeMachineState(*a);
    std::string expected = "Cannot restore the state: the disk image " + url +
                           " is on the network, and a state never fetches one";
    EXPECT_EQ(messageOf([&] { ApplyMachineState(*a, state); }), expected);
    EXPECT_EQ(messageOf([&] { NewMachineFromState(state); }), expected);
    EXPECT_FALSE(server.connected());
    EXPECT_TRUE(EncodeMachineState(*a) == before);
    setUrlLimits(previous);
}

// A string of a state as its writer puts it: the length, then the bytes.
std::vector<uint8_t> stateString(const std::string& text) {
    std::vector<uint8_t> out;
    for (int i = 0; i < 4; i++) out.push_back(uint8_t(text.size() >> (8 * i)));
    for (char c : text) out.push_back(uint8_t(c));
    return out;
}

// The value of the option `name` in the configuration (the first section) set to `value`.
void setConfigValue(std::vector<uint8_t>& s, const std::string& name, const std::string& value) {
    std::vector<uint8_t> key = stateString(name);
    auto at = std::search(s.begin(), s.end(), key.begin(), key.end()) + long(key.size());
    ASSERT_TRUE(at < s.end());
    size_t old = 4 + size_t(le(s, size_t(at - s.begin()), 4));
    std::vector<uint8_t> replacement = stateString(value);
    at = s.erase(at, at + long(old));
    s.insert(at, replacement.begin(), replacement.end());
    putLe(s, 24, le(s, 24, 8) + replacement.size() - old, 8);
    reframe(s);
}

// Nor does a fresh machine built from a state fetch its ROMs.
TEST_F(MachineStateFiles, RomOfTheNetworkIsNeverFetched) {
    listener server;
    ASSERT_NE(server.port, 0);
    std::vector<uint8_t> state = asVersion(EncodeMachineState(*a), 2);
    std::string url = "http://127.0.0.1:" + std::to_string(server.port) + "/char.rom";
    setConfigValue(state, "charRom", url);
    EXPECT_EQ(
        messageOf([&] { NewMachineFromState(state); }),
        "Cannot restore the state: its -charRom is " + url + ", and a state never fetches one");
    EXPECT_FALSE(server.connected());
}

INSTANTIATE_TEST_SUITE_P(Versions, MachineStateUrl, testing::Values(1, 2),
                         [](const testing::TestParamInfo<int>& info) {
                             return "Version" + std::to_string(info.param);
                         });

// A processor that neither runs, waits nor is stopped is refused, the running machine left
// as it was.
TEST_F(MachineStateFiles, ProcessorOutOfItsStatesIsRefused) {
    std::vector<uint8_t> plain = decompressed(EncodeMachineState(*a));
    const std::string tag = "CPU ";
    auto at =
        size_t(std::search(plain.begin(), plain.end(), tag.begin(), tag.end()) - plain.begin());
    ASSERT_LT(at, plain.size());
    // Registers, cycles, IRQ and NMI lines, the latched NMI: then the wait.
    plain[at + 12 + 7 + 8 + 4 + 4 + 1] = 3;
    const std::vector<uint8_t> state = withStoredRuns(plain);
    const uint64_t cycles = a->cpu->GetCycles();
    EXPECT_EQ(messageOf([&] { ApplyMachineState(*a, state); }),
              "The state of the processor is damaged: a processor neither running, waiting nor "
              "stopped");
    EXPECT_EQ(a->cpu->GetCycles(), cycles);
}

// A state of the first version records nothing of its images: it is restored with every image
// read-only.
TEST_F(MachineStateFiles, FirstVersionStateOpensItsImagesReadOnly) {
    std::vector<uint8_t> state = asVersion(EncodeMachineState(*a), 1);
    testing::internal::CaptureStderr();
    auto b = NewMachineFromState(state);
    std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(b);
    EXPECT_FALSE(floppyWritable(*b));
    EXPECT_FALSE(hardDiskWritable(*b));
    for (const std::string& image : {floppy, hardDisk}) {
        EXPECT_NE(
            err.find(image + " is named by a state of version 1, which records nothing of its "
                             "content: opened read-only, changes stay in memory\n"),
            std::string::npos)
            << err;
    }
}

// The default machine's 8 MB of RAMWorks, mostly zeros, take little room; a state of the
// second version, uncompressed, is still taken, and gives the same machine.
TEST_F(MachineStateFiles, SectionsAreCompressedAndUncompressedOnesStillRead) {
    ASSERT_EQ(a->mmu->physicalExtRAM.size(), 128u);
    // One varied bank does not compress; it is stored as it is.
    uint32_t x = 7;
    for (uint8_t& b : *a->mmu->physicalExtRAM[5]->data)
        b = uint8_t((x = x * 1664525u + 1013904223u) >> 24);
    const std::vector<uint8_t> state = EncodeMachineState(*a);
    EXPECT_LT(state.size(), size_t(1) << 20);
    EXPECT_EQ(le(state, 8, 4), uint64_t(stateVersion));
    const std::vector<uint8_t> plain = asVersion(state, 2);
    EXPECT_GT(plain.size(), size_t(8) << 20);
    auto b = NewMachineFromState(plain);
    ASSERT_TRUE(b);
    EXPECT_TRUE(*b->mmu->physicalExtRAM[5]->data == *a->mmu->physicalExtRAM[5]->data);
    b.reset();
    ApplyMachineState(*a, plain);
    EXPECT_TRUE(EncodeMachineState(*a) == state);
}

struct damagedRun {
    const char* label;
    size_t at;  // in the first section: 12 its length before compression, 20 its first run
    std::vector<uint8_t> bytes;
    const char* message;
};

std::ostream& operator<<(std::ostream& os, const damagedRun& d) {
    return os << d.label;
}

class MachineStateDamagedRun : public MachineStateFiles,
                               public testing::WithParamInterface<damagedRun> {};

// A compressed section whose checksum holds but whose runs do not make it up is refused.
TEST_P(MachineStateDamagedRun, IsRefused) {
    std::vector<uint8_t> state = EncodeMachineState(*a);
    const damagedRun& d = GetParam();
    std::copy(d.bytes.begin(), d.bytes.end(), state.begin() + long(20 + d.at));
    reframe(state);
    std::vector<uint8_t> before = EncodeMachineState(*a);
    EXPECT_EQ(messageOf([&] { ApplyMachineState(*a, state); }),
              std::string("The state of the section \"CONF\" is damaged: ") + d.message);
    EXPECT_TRUE(EncodeMachineState(*a) == before);
}

INSTANTIATE_TEST_SUITE_P(
    Runs, MachineStateDamagedRun,
    testing::Values(damagedRun{"HugeLength",
                               12,
                               {0, 0, 0, 0, 0, 0, 0, 1},
                               "it is larger than the largest machine state"},
                    damagedRun{"LengthPastItsRun",
                               12,
                               {0xFF, 0xFF},
                               "a compressed run that does not decompress to its length"},
                    damagedRun{"UnknownKind", 20, {7}, "a run of unknown kind 7"},
                    damagedRun{
                        "StoredRunOfAnotherLength", 20, {0}, "a stored run of another length"},
                    damagedRun{"BadDeflateStream",
                               25,
                               {0xFF, 0xFF},
                               "a compressed run that does not decompress to its length"}),
    [](const testing::TestParamInfo<damagedRun>& info) { return std::string(info.param.label); });

}  // namespace
