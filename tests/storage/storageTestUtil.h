// Helpers of the block-storage tests: 2MG headers, small 6502 programs run on a machine with
// the hard disk card, and opening files as an unprivileged user. The ProDOS volume builder
// is in harness/prodosVolume.h.
#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "harness/machineHarness.h"
#include "harness/prodosVolume.h"
#include "harness/testUtil.h"
#include "machine/apple2.h"
#include "system/mainApple.h"

namespace storagetest {

using namespace testutil;

inline void put16(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    b[at] = uint8_t(v);
    b[at + 1] = uint8_t(v >> 8);
}
inline void put24(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    put16(b, at, v);
    b[at + 2] = uint8_t(v >> 16);
}
inline void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    put24(b, at, v);
    b[at + 3] = uint8_t(v >> 24);
}
inline uint32_t get16(const std::vector<uint8_t>& b, size_t at) {
    return uint32_t(b[at] | (b[at + 1] << 8));
}

// A 64-byte 2MG header in front of `data`.
struct twoMgFields {
    uint32_t preamble = 0x474D4932;
    uint16_t version = 1;
    uint32_t format = 1;
    uint32_t blocks = 0;
    uint32_t offsetData = 64;
    uint32_t flags = 0;
    std::optional<uint32_t> lengthData = std::nullopt;  // the size of `data` when not given
};

inline std::vector<uint8_t> with2mgHeader(const std::vector<uint8_t>& data, twoMgFields f) {
    std::vector<uint8_t> out(64, 0);
    out.reserve(64 + data.size());
    for (uint8_t b : data) out.push_back(b);
    put32(out, 0, f.preamble);
    std::memcpy(out.data() + 4, "VNTR", 4);
    put16(out, 8, 64);
    put16(out, 10, f.version);
    put32(out, 12, f.format);
    put32(out, 16, f.flags);
    put32(out, 20, f.blocks);
    put32(out, 24, f.offsetData);
    put32(out, 28, f.lengthData.value_or(uint32_t(data.size())));
    return out;
}

// Files opened inside the scope are opened with the rights of nobody, so that a file
// without write permission is refused for writing even when the tests run as root. The
// folder and the file must be readable by others.
class unprivileged {
  public:
    unprivileged() {
        if (geteuid() == 0) active = seteuid(65534) == 0;
    }
    ~unprivileged() {
        if (active && seteuid(0) != 0) std::abort();
    }
    // Whether permission bits hold inside the scope.
    bool effective() const { return active || geteuid() != 0; }
    unprivileged(const unprivileged&) = delete;
    unprivileged& operator=(const unprivileged&) = delete;
    bool active = false;
};

// Makes a file read-only for everybody and its folder reachable by others.
inline void makeReadOnly(const tempFolder& dir, const std::string& file) {
    namespace fs = std::filesystem;
    fs::permissions(dir.path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
    fs::permissions(file, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
}

// Takes the exclusive lock of `file` through an open file description of its own, as a
// second program holding the image would; the lock goes with the object.
class lockedElsewhere {
  public:
    explicit lockedElsewhere(const std::string& file)
        : fd(::open(file.c_str(), O_RDWR | O_CLOEXEC)) {
        locked = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    }
    ~lockedElsewhere() {
        if (fd >= 0) ::close(fd);
    }
    lockedElsewhere(const lockedElsewhere&) = delete;
    lockedElsewhere& operator=(const lockedElsewhere&) = delete;
    int fd;
    bool locked = false;
};

// Whether another open file description could take the exclusive lock of `file` now.
inline bool lockIsFree(const std::string& file) {
    lockedElsewhere probe(file);
    return probe.locked;
}

// Machines ---------------------------------------------------------------------------

// A ][+ from the embedded ROMs with nothing in the slots but what `extra` adds.
inline std::unique_ptr<Apple2> bareMachine(const std::vector<std::string>& extra) {
    std::vector<std::string> args = {"-model",
                                     "2plus",
                                     "-disk2Slot",
                                     "-1",
                                     "-memoryExpSlot",
                                     "-1",
                                     "-thunderClockCardSlot",
                                     "-1",
                                     "-fastChipSlot",
                                     "-1",
                                     "-languageCardSlot",
                                     "-1"};
    args.insert(args.end(), extra.begin(), extra.end());
    auto a = MainApple(args);
    if (a) a->mmu->remap();
    return a;
}

struct programResult {
    bool finished = false;
    uint8_t a = 0, x = 0, y = 0, p = 0;
    uint16_t sp = 0;
};

// Puts `code` at `start` and runs it until it reaches its last instruction, which must be
// a JMP to itself.
inline programResult runProgram(Apple2& m, uint16_t start, const std::vector<uint8_t>& code) {
    for (size_t i = 0; i < code.size(); i++) m.mmu->Poke(uint16_t(start + i), code[i]);
    const uint16_t end = uint16_t(start + code.size() - 3);
    m.cpu->reg.setSP(0xFF);
    m.cpu->reg.setPC(start);
    programResult r;
    for (int i = 0; i < 100000; i++) {
        if (m.cpu->reg.getPC() == end) {
            r.finished = true;
            break;
        }
        m.cpu->ExecuteInstruction();
    }
    r.a = m.cpu->reg.getA();
    r.x = m.cpu->reg.getX();
    r.y = m.cpu->reg.getY();
    r.p = m.cpu->reg.getP();
    r.sp = m.cpu->reg.getSP();
    return r;
}

}  // namespace storagetest
