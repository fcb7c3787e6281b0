// Single-instruction cases recorded from a real NMOS 6502 and a real WDC 65C02: registers
// and RAM before and after one instruction. Each case runs three times: with every page
// direct (the fast path), with direct reads and every write through Poke (so a write
// outside the recorded bytes shows), and with no direct page at all (the slow path).
//
// Where our processor deliberately differs from the parts, the comparison leaves it out:
// - decimal ADC/SBC: N, V and Z (NMOS) or V (65C02) are not compared, and with a digit
//   above 9 in either operand neither are A nor the flags;
// - PLP and RTI keep bits 4 and 5 of the pulled byte, where the parts force 1 and 0;
// - cycle counts are compared only with the chip's timing (enableExactCycles), where every
//   case takes as many cycles as its part made bus accesses; the fixed timing charges the
//   table's count. With that timing and no direct page, the accesses of the instructions
//   that read, write or modify memory (and of BRK and the indirect JMPs) beyond page zero,
//   the stack and the instruction's bytes come in the part's order, each of its kind at
//   its cycle.
// The NMOS cases also run on the part with its undocumented opcodes, whose documented
// ones must not change, and every set with the chip's timing.
#include <gtest/gtest.h>

#ifdef VANTOR_HAVE_SINGLESTEP_READER
#include <lzma.h>
#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "core6502/addressing.h"
#include "core6502/cmos65c02.h"
#include "core6502/nmos6502.h"
#include "flatMemory.h"
#endif

namespace {

#ifdef VANTOR_HAVE_SINGLESTEP_READER

struct cpuState {
    uint16_t pc = 0;
    uint8_t s = 0, a = 0, x = 0, y = 0, p = 0;
    std::vector<std::pair<uint16_t, uint8_t>> ram;
};

struct busAccess {
    uint16_t address;
    char kind;  // 'r' or 'w'
    int cycle;
};

struct stepCase {
    std::string name;
    cpuState initial, final;
    std::vector<busAccess> bus;  // one a cycle
};

std::vector<busAccess> busOf(const nlohmann::json& j) {
    std::vector<busAccess> bus;
    for (const auto& c : j) {
        const char kind = c.at(2).get<std::string>() == "write" ? 'w' : 'r';
        bus.push_back({c.at(0).get<uint16_t>(), kind, int(bus.size())});
    }
    return bus;
}

// The accesses beyond page zero, the stack and the instruction's bytes (and the byte after,
// which the part reads as it decodes), in order.
std::vector<busAccess> dataAccesses(const std::vector<busAccess>& bus, uint16_t pc) {
    std::vector<busAccess> data;
    for (const busAccess& b : bus) {
        if (b.address < 0x200) continue;
        if (b.kind == 'r' && uint16_t(b.address - pc) < 3) continue;
        data.push_back(b);
    }
    return data;
}

std::string busString(const std::vector<busAccess>& bus) {
    std::string s;
    for (const busAccess& b : bus) {
        char t[24];
        std::snprintf(t, sizeof t, " %c$%04X@%d", b.kind, b.address, b.cycle);
        s += t;
    }
    return s;
}

// The whole .xz file decompressed; throws the file's name and the damage when it is not whole.
std::string decompressXz(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> packed((std::istreambuf_iterator<char>(in)), {});
    if (packed.empty()) throw std::runtime_error(path + " cannot be read or is empty");
    lzma_stream z = LZMA_STREAM_INIT;
    if (lzma_stream_decoder(&z, UINT64_MAX, 0) != LZMA_OK)
        throw std::runtime_error("no xz decoder for " + path);
    std::string out;
    std::vector<uint8_t> chunk(1 << 20);
    z.next_in = packed.data();
    z.avail_in = packed.size();
    lzma_ret r = LZMA_OK;
    while (r == LZMA_OK) {
        z.next_out = chunk.data();
        z.avail_out = chunk.size();
        r = lzma_code(&z, LZMA_FINISH);
        out.append(reinterpret_cast<const char*>(chunk.data()), chunk.size() - z.avail_out);
    }
    lzma_end(&z);
    if (r == LZMA_FORMAT_ERROR) throw std::runtime_error(path + " is not an xz file");
    if (r == LZMA_BUF_ERROR) throw std::runtime_error(path + " is cut short");
    if (r != LZMA_STREAM_END)
        throw std::runtime_error(path + " is damaged (xz error " + std::to_string(int(r)) + ")");
    return out;
}

cpuState stateOf(const nlohmann::json& j) {
    cpuState st;
    st.pc = j.at("pc").get<uint16_t>();
    st.s = j.at("s").get<uint8_t>();
    st.a = j.at("a").get<uint8_t>();
    st.x = j.at("x").get<uint8_t>();
    st.y = j.at("y").get<uint8_t>();
    st.p = j.at("p").get<uint8_t>();
    for (const auto& cell : j.at("ram"))
        st.ram.emplace_back(cell.at(0).get<uint16_t>(), cell.at(1).get<uint8_t>());
    return st;
}

// One JSON object per line; throws the file's name and line for one that is not a case.
std::vector<stepCase> loadCases(const std::string& path) {
    const std::string text = decompressXz(path);
    std::vector<stepCase> cases;
    size_t at = 0;
    for (int line = 1; at < text.size(); line++) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        if (end > at) {
            try {
                const auto j =
                    nlohmann::json::parse(text.begin() + long(at), text.begin() + long(end));
                cases.push_back({j.at("name").get<std::string>(), stateOf(j.at("initial")),
                                 stateOf(j.at("final")), busOf(j.at("cycles"))});
            } catch (const nlohmann::json::exception& e) {
                throw std::runtime_error(path + " line " + std::to_string(line) +
                                         " is no case: " + e.what());
            }
        }
        at = end + 1;
    }
    if (cases.empty()) throw std::runtime_error(path + " holds no case");
    return cases;
}

enum class pageMap { direct, directReads, none };

const char* mapName(pageMap m) {
    return m == pageMap::direct        ? "direct pages"
           : m == pageMap::directReads ? "direct reads"
                                       : "no direct page";
}

bool isBCD(uint8_t v) {
    return (v & 0x0f) <= 9 && (v >> 4) <= 9;
}

std::string hex(unsigned v, int digits) {
    char t[8];
    std::snprintf(t, sizeof t, "$%0*X", digits, v);
    return t;
}

class singleStepRunner {
  public:
    singleStepRunner(bool cmos, bool undocumented, bool exact)
        : cmos(cmos), undocumented(undocumented), exact(exact) {}

    // Runs the case with one kind of page map; returns what differs, empty if nothing.
    std::string run(const stepCase& c, pageMap map) {
        for (const auto& [address, value] : c.initial.ram) m.ram[address] = value;
        m.log.clear();
        m.logging = map != pageMap::direct;
        for (int p = 0; p < 256; p++) {
            m.readPage[p] = map == pageMap::none ? nullptr : m.ram.data() + p * 256;
            m.writePage[p] = map == pageMap::direct ? m.ram.data() + p * 256 : nullptr;
        }
        State s = cmos ? NewCMOS65c02(&m) : NewNMOS6502(&m);
        if (undocumented) enableUndocumentedOpcodes(s);
        if (exact) enableExactCycles(s);
        s.reg.setPC(c.initial.pc);
        s.reg.setSP(c.initial.s);
        s.reg.setA(c.initial.a);
        s.reg.setX(c.initial.x);
        s.reg.setY(c.initial.y);
        s.reg.setP(c.initial.p);
        m.clock = &s.cycles;

        const uint8_t code = m.ram[c.initial.pc];
        const opcode& op = (*s.opcodes)[code];
        const bool arithmetic =
            std::strcmp(op.name, "ADC") == 0 || std::strcmp(op.name, "SBC") == 0;
        const bool decimal = arithmetic && (c.initial.p & flagD) != 0;
        bool bcdOperands = true;
        if (decimal) {
            uint8_t line[3];
            for (int i = 0; i < 3; i++) line[i] = m.ram[uint16_t(c.initial.pc + i)];
            bcdOperands = isBCD(c.initial.a) && isBCD(resolveValue(s, line, op));
        }
        const bool logging = m.logging;
        m.logging = false;  // the operand look-up above is not part of the instruction
        m.log.clear();
        m.logging = logging;

        s.ExecuteInstructions(1);

        uint8_t pMask = 0xff;
        bool compareA = true;
        if (decimal) {
            pMask &= uint8_t(cmos ? ~flagV : ~(flagN | flagV | flagZ));
            if (!bcdOperands) {
                pMask &= uint8_t(~(flagN | flagV | flagZ | flagC));
                compareA = false;
            }
        }
        uint8_t expectedP = c.final.p;
        if (code == 0x28 || code == 0x40) {
            // The byte pulled into P, bits 4 and 5 included.
            const uint8_t pulled = m.ram[uint16_t(0x100 | uint8_t(c.initial.s + 1))];
            expectedP = uint8_t((expectedP & ~(flagB | flag5)) | (pulled & (flagB | flag5)));
        }

        std::string diff;
        auto differs = [&](const char* what, unsigned ours, unsigned theirs, int digits) {
            if (ours != theirs)
                diff += std::string(" ") + what + " " + hex(ours, digits) + " (expected " +
                        hex(theirs, digits) + ")";
        };
        differs("PC", s.reg.getPC(), c.final.pc, 4);
        differs("S", s.reg.getSP(), c.final.s, 2);
        if (compareA) differs("A", s.reg.getA(), c.final.a, 2);
        differs("X", s.reg.getX(), c.final.x, 2);
        differs("Y", s.reg.getY(), c.final.y, 2);
        differs("P", s.reg.getP() & pMask, expectedP & pMask, 2);
        if (exact) differs("cycles", unsigned(s.GetCycles()), unsigned(c.bus.size()), 1);
        const bool dataInstruction =
            op.access != accessOther || code == 0x00 || code == 0x6C || code == 0x7C;
        if (exact && map == pageMap::none && dataInstruction) {
            std::vector<busAccess> ours;
            for (const memoryAccess& a : m.log)
                ours.push_back({a.address, a.kind == 'w' ? 'w' : 'r', int(a.cycle)});
            const std::string theirs = busString(dataAccesses(c.bus, c.initial.pc));
            const std::string seen = busString(dataAccesses(ours, c.initial.pc));
            if (seen != theirs) diff += " accesses" + seen + " (expected" + theirs + ")";
        }
        for (const auto& [address, value] : c.final.ram) {
            const std::string what = "byte " + hex(address, 4);
            differs(what.c_str(), m.ram[address], value, 2);
        }
        for (const memoryAccess& a : m.log) {
            if (a.kind != 'w') continue;
            bool recorded = false;
            for (const auto& cell : c.final.ram) recorded |= cell.first == a.address;
            if (!recorded) diff += " unexpected write to " + hex(a.address, 4);
        }
        // Back to zeros for the next case.
        for (const auto& cell : c.initial.ram) m.ram[cell.first] = 0;
        for (const auto& cell : c.final.ram) m.ram[cell.first] = 0;
        for (const memoryAccess& a : m.log) m.ram[a.address] = 0;
        m.clock = nullptr;
        return diff;
    }

  private:
    bool cmos, undocumented, exact;
    flatMemory m{false};
};

struct caseFile {
    const char* file;
    bool cmos;
    bool undocumented = false;  // the NMOS part with its undocumented opcodes
    bool exact = false;         // with the chip's timing
};

class SingleStepCases : public testing::TestWithParam<caseFile> {};

TEST_P(SingleStepCases, MatchTheRecordedProcessor) {
    const caseFile& f = GetParam();
    const std::string path =
        std::string(VANTOR_SOURCE_DIR "/../shared/testdata/cpu/singlestep/") + f.file;
    if (!std::filesystem::exists(path))
        GTEST_SKIP() << "single-step cases " << path << " not found";
    std::vector<stepCase> cases;
    try {
        cases = loadCases(path);
    } catch (const std::runtime_error& e) {
        FAIL() << e.what();
    }

    singleStepRunner runner(f.cmos, f.undocumented, f.exact);
    int failures = 0;
    for (const stepCase& c : cases) {
        for (pageMap map : {pageMap::direct, pageMap::directReads, pageMap::none}) {
            const std::string diff = runner.run(c, map);
            if (diff.empty()) continue;
            // The first few are enough to find the fault.
            if (++failures <= 30)
                ADD_FAILURE() << "case \"" << c.name << "\", " << mapName(map) << ":" << diff;
        }
    }
    EXPECT_EQ(failures, 0) << "of " << cases.size() << " cases";
}

INSTANTIATE_TEST_SUITE_P(Processors, SingleStepCases,
                         testing::Values(caseFile{"6502.jsonl.xz", false},
                                         caseFile{"6502.jsonl.xz", false, true},
                                         caseFile{"wdc65c02.jsonl.xz", true},
                                         caseFile{"6502.jsonl.xz", false, false, true},
                                         caseFile{"6502.jsonl.xz", false, true, true},
                                         caseFile{"wdc65c02.jsonl.xz", true, false, true}),
                         [](const testing::TestParamInfo<caseFile>& i) {
                             std::string name = i.param.cmos           ? "WDC65c02"
                                                : i.param.undocumented ? "NMOS6502Undocumented"
                                                                       : "NMOS6502";
                             return i.param.exact ? name + "ExactCycles" : name;
                         });

// The xz stream of `text`.
std::vector<uint8_t> packed(const std::string& text) {
    std::vector<uint8_t> out(text.size() + 1024);
    size_t size = 0;
    const lzma_ret r = lzma_easy_buffer_encode(6, LZMA_CHECK_CRC64, nullptr,
                                               reinterpret_cast<const uint8_t*>(text.data()),
                                               text.size(), out.data(), &size, out.size());
    EXPECT_EQ(r, LZMA_OK);
    out.resize(size);
    return out;
}

struct damagedFile {
    const char* label;
    std::vector<uint8_t> (*bytes)();
    const char* damage;  // after the file's name
};

const char* const oneCase =
    R"({"name":"a9 01","initial":{"pc":512,"s":253,"a":0,"x":0,"y":0,"p":36,"ram":[[512,169],)"
    R"([513,1]]},"final":{"pc":514,"s":253,"a":1,"x":0,"y":0,"p":36,"ram":[[512,169],[513,1]]},)"
    R"("cycles":[[512,169,"read"],[513,1,"read"]]})";

class SingleStepFile : public testing::TestWithParam<damagedFile> {};

// A damaged case file fails naming itself and the damage.
TEST_P(SingleStepFile, ThatIsDamagedIsNamed) {
    char folder[] = "/tmp/vantor-singlestep-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string path = std::string(folder) + "/6502.jsonl.xz";
    const std::vector<uint8_t> bytes = GetParam().bytes();
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    std::string message;
    try {
        loadCases(path);
    } catch (const std::runtime_error& e) {
        message = e.what();
    }
    std::filesystem::remove_all(folder);
    EXPECT_EQ(message.rfind(path + GetParam().damage, 0), 0u) << message;
}

INSTANTIATE_TEST_SUITE_P(
    Damage, SingleStepFile,
    testing::Values(damagedFile{"notXz",
                                [] {
                                    std::string s = std::string(oneCase) + "\n";
                                    return std::vector<uint8_t>(s.begin(), s.end());
                                },
                                " is not an xz file"},
                    damagedFile{"cutShort",
                                [] {
                                    auto p = packed(std::string(oneCase) + "\n" + oneCase + "\n");
                                    p.resize(p.size() / 2);
                                    return p;
                                },
                                " is cut short"},
                    damagedFile{"badLine",
                                [] { return packed(std::string(oneCase) + "\n{\"name\": 3}\n"); },
                                " line 2 is no case: "},
                    damagedFile{"noCase", [] { return packed("\n"); }, " holds no case"}),
    [](const testing::TestParamInfo<damagedFile>& i) { return std::string(i.param.label); });

// The sound file of the same case loads.
TEST(SingleStepFile, ThatIsWholeLoads) {
    char folder[] = "/tmp/vantor-singlestep-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string path = std::string(folder) + "/6502.jsonl.xz";
    const std::vector<uint8_t> bytes = packed(std::string(oneCase) + "\n");
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    const auto cases = loadCases(path);
    std::filesystem::remove_all(folder);
    ASSERT_EQ(cases.size(), 1u);
    EXPECT_EQ(cases[0].final.a, 1);
}

#else

TEST(SingleStepCases, NeedLzmaAndJson) {
    GTEST_SKIP() << "built without liblzma or nlohmann-json: the single-step cases are not read";
}

#endif

}  // namespace
