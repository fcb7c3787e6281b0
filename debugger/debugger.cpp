#include "debugger/debugger.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "common/errors.h"
#include "core6502/addressing.h"
#include "machine/ioC0Page.h"
#include "machine/memoryManager.h"

namespace {

// A command's failure: its message becomes the "error: ..." line.
struct commandError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

[[noreturn]] void refuse(const std::string& message) {
    throw commandError(message);
}

std::string lower(std::string s) {
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string hex2(unsigned v) {
    return strprintf("%02X", v & 0xff);
}

// Hexadecimal with an optional "$" or "0x".
bool parseHexNumber(std::string t, unsigned long& out) {
    if (!t.empty() && t[0] == '$') {
        t.erase(0, 1);
    } else if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) {
        t.erase(0, 2);
    }
    if (t.empty() || t.size() > 8) return false;
    for (char c : t)
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    out = std::strtoul(t.c_str(), nullptr, 16);
    return true;
}

int parseCount(const std::string& t, int max) {
    if (t.empty() || t.size() > 9) refuse("bad count \"" + t + "\"");
    for (char c : t)
        if (!std::isdigit(static_cast<unsigned char>(c))) refuse("bad count \"" + t + "\"");
    int v = std::atoi(t.c_str());
    if (v < 1 || v > max) refuse("the count must be from 1 to " + std::to_string(max));
    return v;
}

uint8_t parseByte(const std::string& t) {
    unsigned long v = 0;
    if (!parseHexNumber(t, v) || v > 0xff) refuse("bad byte \"" + t + "\"");
    return uint8_t(v);
}

std::vector<std::string> splitWords(const std::string& line) {
    std::vector<std::string> out;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) i++;
        size_t start = i;
        while (i < line.size() && !std::isspace(static_cast<unsigned char>(line[i]))) i++;
        if (i > start) out.push_back(line.substr(start, i - start));
    }
    return out;
}

struct commandInfo {
    const char* name;
    const char* shortName;
    const char* arguments;
    const char* does;
};

constexpr commandInfo commandList[] = {
    {"help", "h", "", "lists the commands"},
    {"break", "b", "ADDR [if COND]", "stops before the instruction at ADDR (when COND holds)"},
    {"break-read", "br", "ADDR[-ADDR]", "stops after an instruction that reads ADDR"},
    {"break-write", "bw", "ADDR[-ADDR] [== VALUE]",
     "stops after an instruction that writes ADDR (the byte VALUE)"},
    {"break-switch", "bs", "NAME|ADDR", "stops after an access to a soft switch"},
    {"break-op", "bo", "OPCODE", "stops before an instruction of OPCODE (hex or mnemonic: BRK)"},
    {"list", "l", "", "lists the breakpoints with their hit counts"},
    {"enable", "en", "N", "enables breakpoint N"},
    {"disable", "", "N", "disables breakpoint N"},
    {"delete", "del", "N|all", "deletes breakpoint N, or all"},
    {"continue", "c", "", "lets the machine run"},
    {"stop", "pause", "", "holds the machine"},
    {"step", "s", "[N]", "runs N instructions (1), into subroutines"},
    {"next", "n", "", "runs one instruction, a JSR to its return"},
    {"finish", "f", "", "runs to the return address on top of the stack"},
    {"run-to", "rt", "ADDR", "runs until the instruction at ADDR"},
    {"regs", "r", "", "the registers and the cycle count"},
    {"set", "", "REG VALUE", "sets A, X, Y, S, P or PC"},
    {"mem", "m", "[BANK:]ADDR [LEN]",
     "bytes (16) of BANK: cpu (as the processor reads), main, lc1, lc2, aux, aux.lc2, rwN, "
     "rwN.lc2, rom"},
    {"poke", "p", "[BANK:]ADDR BYTES...", "writes bytes into BANK, no soft switch touched"},
    {"dis", "d", "[ADDR] [N]", "disassembles N instructions (10) from ADDR (PC)"},
    {"stack", "", "", "the bytes on the stack"},
    {"switches", "sw", "", "the soft switches' state by name"},
    {"history", "hist", "[N]", "the last N instructions run (20, at most 1024)"},
    {"trace", "", "FILE|off", "writes a trace line for every instruction into FILE"},
};

}  // namespace

// A compiled condition: a small tree of nodes, evaluated at a breakpoint.
struct debugger::condition {
    enum kind { number, reg, flag, byte, compare, both, either, notZero };
    struct node {
        kind k = number;
        int value = 0;  // the number, the register index, the flag mask, the compare operator
        int left = -1, right = -1;
    };
    std::vector<node> nodes;
    int root = -1;
    std::string text;

    int eval(const debugger& d, int i) const {
        const node& n = nodes[size_t(i)];
        const registers& r = d.a.cpu->reg;
        switch (n.k) {
            case number:
                return n.value;
            case reg:
                return n.value == 7 ? r.getPC() : r.getRegister(n.value);
            case flag:
                return r.getFlag(uint8_t(n.value)) ? 1 : 0;
            case byte: {
                int v = d.peek(uint16_t(eval(d, n.left)));
                return v < 0 ? 0 : v;
            }
            case both:
                return eval(d, n.left) && eval(d, n.right);
            case either:
                return eval(d, n.left) || eval(d, n.right);
            case notZero:
                return eval(d, n.left) != 0;
            case compare: {
                int l = eval(d, n.left), rr = eval(d, n.right);
                switch (n.value) {
                    case 0:
                        return l == rr;
                    case 1:
                        return l != rr;
                    case 2:
                        return l < rr;
                    case 3:
                        return l <= rr;
                    case 4:
                        return l > rr;
                    default:
                        return l >= rr;
                }
            }
        }
        return 0;
    }
};

struct debugger::breakpoint {
    enum kind { pc, read, write, sw, op } k = pc;
    int id = 0;
    bool enabled = true;
    uint16_t low = 0, high = 0;  // the address or range; sw: $C0xx addresses in switches
    int value = -1;              // break-write's byte
    uint8_t opcode = 0;
    std::array<bool, 256> switchReads{}, switchWrites{};
    std::shared_ptr<condition> cond;
    std::string what;  // as list shows it
    uint64_t hits = 0;
};

namespace {

// The condition parser: COND of `break ADDR if COND`.
class conditionParser {
  public:
    conditionParser(const std::string& text, const debugger& d) : d(d) {
        size_t i = 0;
        while (i < text.size()) {
            char c = text[i];
            if (std::isspace(static_cast<unsigned char>(c))) {
                i++;
                continue;
            }
            static const char* twoChars[] = {"==", "!=", "<=", ">=", "&&", "||"};
            bool two = false;
            for (const char* t : twoChars) {
                if (text.compare(i, 2, t) == 0) {
                    tokens.emplace_back(t);
                    i += 2;
                    two = true;
                    break;
                }
            }
            if (two) continue;
            if (std::strchr("<>()[]!", c)) {
                tokens.emplace_back(1, c);
                i++;
                continue;
            }
            size_t start = i;
            while (i < text.size() && (std::isalnum(static_cast<unsigned char>(text[i])) ||
                                       std::strchr("$_.+@", text[i])))
                i++;
            if (i == start) refuse(std::string("unexpected \"") + c + "\" in the condition");
            tokens.push_back(text.substr(start, i - start));
        }
    }

    void parse(debugger::condition* c) {
        out = c;
        out->root = either();
        if (pos != tokens.size()) refuse("unexpected \"" + tokens[pos] + "\" in the condition");
    }

  private:
    using cnd = debugger::condition;
    const std::string& peekToken() const {
        static const std::string none;
        return pos < tokens.size() ? tokens[pos] : none;
    }
    std::string take() {
        if (pos >= tokens.size()) refuse("the condition ends too soon");
        return tokens[pos++];
    }
    int add(cnd::kind k, int value, int left = -1, int right = -1) {
        out->nodes.push_back({k, value, left, right});
        return int(out->nodes.size()) - 1;
    }
    int either() {
        int l = both();
        while (peekToken() == "||") {
            pos++;
            l = add(cnd::either, 0, l, both());
        }
        return l;
    }
    int both() {
        int l = comparison();
        while (peekToken() == "&&") {
            pos++;
            l = add(cnd::both, 0, l, comparison());
        }
        return l;
    }
    int comparison() {
        int l = operand();
        static const char* ops[] = {"==", "!=", "<", "<=", ">", ">="};
        for (int i = 0; i < 6; i++) {
            if (peekToken() == ops[i]) {
                pos++;
                return add(cnd::compare, i, l, operand());
            }
        }
        return add(cnd::notZero, 0, l);
    }
    int operand() {
        std::string t = take();
        if (t == "(") {
            int e = either();
            if (take() != ")") refuse("a ( without its )");
            return e;
        }
        if (t == "[") {
            int e = operand();
            if (take() != "]") refuse("a [ without its ]");
            return add(cnd::byte, 0, e);
        }
        std::string l = lower(t);
        static const struct {
            const char* name;
            int index;
        } regs[] = {{"a", regA},   {"x", regX}, {"y", regY}, {"s", regSP},
                    {"sp", regSP}, {"p", regP}, {"pc", 7}};
        for (const auto& r : regs)
            if (l == r.name) return add(cnd::reg, r.index);
        static const struct {
            const char* name;
            uint8_t mask;
        } flags[] = {{"c", flagC}, {"z", flagZ}, {"i", flagI}, {"d", flagD},
                     {"b", flagB}, {"v", flagV}, {"n", flagN}};
        for (const auto& f : flags)
            if (l == f.name) return add(cnd::flag, f.mask);
        uint16_t v = 0;
        if (!d.parseAddress(t, v)) refuse("\"" + t + "\" is no register, flag, number or label");
        return add(cnd::number, v);
    }

    const debugger& d;
    std::vector<std::string> tokens;
    size_t pos = 0;
    debugger::condition* out = nullptr;
};

}  // namespace

namespace {}  // namespace

debugger::debugger(Apple2& machine) : a(machine) {
    a.debugControl = this;
}

debugger::~debugger() {
    if (a.debugControl == this) a.debugControl = nullptr;
    if (a.mmu->watch == this) {
        a.mmu->watch = nullptr;
        a.mmu->watchChanged();
    }
    if (traceFile) std::fclose(traceFile);
}

void debugger::resume() {
    stopped = false;
}

void debugger::runTo(uint16_t address, int sp) {
    tempAddress = address;
    tempSp = sp;
    rebuildMaps();
    stopped = false;
}

void debugger::clearRunTo() {
    tempAddress = tempSp = -1;
    rebuildMaps();
}

std::string debugger::addressText(uint16_t address) const {
    std::string out = strprintf("$%04X", address);
    std::string label = symbols.describe(address);
    if (!label.empty()) out += " " + label;
    return out;
}

std::string debugger::registersLine() const {
    return a.cpu->reg.String() +
           strprintf(", cycles: %llu", (unsigned long long)a.cpu->GetCycles());
}

bool debugger::parseAddress(const std::string& text, uint16_t& out) const {
    if (text.empty()) return false;
    // LABEL or LABEL+N (N decimal, or hex with $)
    std::string name = text;
    int offset = 0;
    size_t plus = text.find('+', 1);
    if (plus != std::string::npos) {
        name = text.substr(0, plus);
        std::string n = text.substr(plus + 1);
        unsigned long v = 0;
        if (!n.empty() && n[0] == '$') {
            if (!parseHexNumber(n, v)) return false;
        } else {
            if (n.empty() || n.size() > 5 || !std::all_of(n.begin(), n.end(), [](char c) {
                    return std::isdigit((unsigned char)c);
                }))
                return false;
            v = std::strtoul(n.c_str(), nullptr, 10);
        }
        if (v > 0xffff) return false;
        offset = int(v);
    }
    if (auto found = symbols.find(name[0] == '.' ? name.substr(1) : name)) {
        out = uint16_t(*found + offset);
        return true;
    }
    if (plus != std::string::npos) return false;
    unsigned long v = 0;
    if (!parseHexNumber(text, v) || v > 0xffff) return false;
    out = uint16_t(v);
    return true;
}

int debugger::registerValue(const std::string& name) const {
    std::string l = lower(name);
    const registers& r = a.cpu->reg;
    if (l == "a") return r.getA();
    if (l == "x") return r.getX();
    if (l == "y") return r.getY();
    if (l == "s" || l == "sp") return r.getSP();
    if (l == "p") return r.getP();
    if (l == "pc") return r.getPC();
    return -1;
}

int debugger::peek(uint16_t address) const {
    return a.mmu->inspect(address);
}

std::string debugger::instructionText(uint16_t address, int& bytes) const {
    uint8_t line[3] = {};
    int code = peek(address);
    if (code < 0) {
        bytes = 1;
        return "???";
    }
    const opcode& op = (*a.cpu->opcodes)[size_t(code)];
    if (op.cycles == 0) {
        bytes = 1;
        return strprintf(".byte $%02X", unsigned(code));
    }
    bytes = op.bytes;
    for (int i = 0; i < op.bytes && i < 3; i++) {
        int v = peek(uint16_t(address + i));
        line[i] = uint8_t(v < 0 ? 0 : v);
    }
    std::string text = lineString(line, op);
    // A branch shows its target.
    if (op.addressMode == amRelative || op.addressMode == amZeroPageRelative) {
        const uint8_t offset = op.addressMode == amRelative ? line[1] : line[2];
        uint16_t target = uint16_t(address + op.bytes + int8_t(offset));
        text = std::string(op.name) +
               (op.addressMode == amZeroPageRelative ? strprintf(" $%02x,", line[1]) : "") + " " +
               addressText(target);
    }
    return text;
}

std::string debugger::disassemble(uint16_t address, int count) const {
    std::string out;
    for (int i = 0; i < count; i++) {
        int bytes = 1;
        std::string text = instructionText(address, bytes);
        std::string raw;
        for (int b = 0; b < bytes; b++) {
            int v = peek(uint16_t(address + b));
            if (b) raw += ' ';
            raw += v < 0 ? std::string("--") : hex2(unsigned(v));
        }
        std::string label = symbols.describe(address);
        std::string source = symbols.sourceLine(address);
        out += strprintf("$%04X %-8s %-9s %s", address, raw.c_str(),
                         label.empty() ? "" : (label + ":").c_str(), text.c_str());
        if (!source.empty()) out += "  ; " + source;
        out += "\n";
        address = uint16_t(address + bytes);
    }
    return out;
}

void debugger::rebuildMaps() {
    stopper.map.fill(0);
    stopper.pages.fill(0);
    opMap.fill(false);
    anyOp = false;
    std::array<uint8_t, 256> watched{};
    for (const breakpoint& b : breakpoints) {
        if (!b.enabled) continue;
        switch (b.k) {
            case breakpoint::pc:
                stopper.map[b.low] = 1;
                stopper.pages[b.low >> 8] = 1;
                break;
            case breakpoint::op:
                opMap[b.opcode] = true;
                anyOp = true;
                break;
            case breakpoint::read:
            case breakpoint::write:
                for (unsigned p = b.low >> 8; p <= unsigned(b.high >> 8); p++)
                    watched[p] |= b.k == breakpoint::read ? watchReads : watchWrites;
                break;
            case breakpoint::sw:
                for (int i = 0; i < 256; i++) {
                    if (b.switchReads[size_t(i)]) watched[0xC0] |= watchReads;
                    if (b.switchWrites[size_t(i)]) watched[0xC0] |= watchWrites;
                }
                break;
        }
    }
    if (tempAddress >= 0) {
        stopper.map[size_t(tempAddress)] = 1;
        stopper.pages[size_t(tempAddress) >> 8] = 1;
    }
    const bool any = std::any_of(watched.begin(), watched.end(), [](uint8_t w) { return w != 0; });
    if (watched != pages || (a.mmu->watch == this) != any) {
        pages = watched;
        a.mmu->watch = any ? this : nullptr;
        a.mmu->watchChanged();
    }
}

// The batch ends after the instruction of a watch hit: the interpreter ends it, and the
// table's path asks the map, set everywhere.
void debugger::floodMap() {
    stopper.map.fill(1);
    stopper.pages.fill(1);
    mapFlooded = true;
    a.cpu->endBatch();
}

void debugger::watchedRead(uint16_t address) {
    for (breakpoint& b : breakpoints) {
        if (!b.enabled) continue;
        bool hit = false;
        if (b.k == breakpoint::read) hit = address >= b.low && address <= b.high;
        if (b.k == breakpoint::sw) hit = (address >> 8) == 0xC0 && b.switchReads[address & 0xff];
        if (!hit) continue;
        b.hits++;
        watchHit = true;
        // The batch ends after this instruction.
        if (inBatch && !mapFlooded) {
            floodMap();
        }
        std::string name =
            (address >> 8) == 0xC0 ? " " + a.io->softSwitchesRName[address & 0xff] : "";
        watchReason = strprintf("breakpoint %d, read of $%04X", b.id, address) + name;
        return;
    }
}

void debugger::watchedWrite(uint16_t address, uint8_t value) {
    for (breakpoint& b : breakpoints) {
        if (!b.enabled) continue;
        bool hit = false;
        if (b.k == breakpoint::write)
            hit = address >= b.low && address <= b.high && (b.value < 0 || b.value == value);
        if (b.k == breakpoint::sw) hit = (address >> 8) == 0xC0 && b.switchWrites[address & 0xff];
        if (!hit) continue;
        b.hits++;
        watchHit = true;
        // The batch ends after this instruction.
        if (inBatch && !mapFlooded) {
            floodMap();
        }
        std::string name =
            (address >> 8) == 0xC0 ? " " + a.io->softSwitchesWName[address & 0xff] : "";
        watchReason =
            strprintf("breakpoint %d, write of $%02X to $%04X", b.id, unsigned(value), address) +
            name;
        return;
    }
}

bool debugger::stopHere(uint16_t pc, std::string& reason) {
    if (watchHit) {
        watchHit = false;
        reason = watchReason;
        return true;
    }
    if (tempAddress == pc && (tempSp < 0 || a.cpu->reg.getSP() >= tempSp)) {
        tempAddress = -1;
        tempSp = -1;
        rebuildMaps();
        reason = "end of the run";
        return true;
    }
    int code = peek(pc);
    for (breakpoint& b : breakpoints) {
        if (!b.enabled) continue;
        bool hit =
            (b.k == breakpoint::pc && b.low == pc) || (b.k == breakpoint::op && code == b.opcode);
        if (!hit) continue;
        if (b.cond && !b.cond->eval(*this, b.cond->root)) continue;
        b.hits++;
        reason = strprintf("breakpoint %d", b.id);
        return true;
    }
    return false;
}

void debugger::stopWith(const std::string& reason) {
    stopped = true;
    // A breakpoint met on the way ends next, finish and run-to too.
    if (tempAddress >= 0) clearRunTo();
    stopLine = "stopped at " + addressText(a.cpu->reg.getPC()) + ": " + reason;
    if (onStop) onStop(stopLine);
}

// One instruction with its line in the CPU trace's format: the instruction before it runs,
// the registers and its bytes after.
void debugger::tracedInstruction() {
    State& cpu = *a.cpu;
    const uint16_t pc = cpu.reg.getPC();
    uint8_t line[3] = {};
    for (int i = 0; i < 3; i++) line[i] = uint8_t(std::max(peek(uint16_t(pc + i)), 0));
    const opcode& op = (*cpu.opcodes)[line[0]];
    std::fprintf(traceFile, "0x%04x %-13s: ", pc, lineString(line, op).c_str());
    cpu.ExecuteInstruction();
    std::string bytes;
    for (int i = 0; i < op.bytes && i < 3; i++) bytes += strprintf("%02x", line[i]);
    std::fprintf(traceFile, "%s, [%s]\n", cpu.reg.String().c_str(), bytes.c_str());
}

std::vector<uint16_t> debugger::history(int n) const {
    // The marks still in the ring, newest first, with their full counts, back to the one
    // whose run holds the oldest instruction wanted.
    struct run {
        uint16_t pc;
        uint32_t index;
    };
    const uint32_t total = stopper.total;
    const uint32_t want = std::min<uint32_t>(uint32_t(std::max(n, 0)), uint32_t(historySize) - 1);
    const uint32_t kept = std::min<uint32_t>(stopper.next, uint32_t(batchStop::markCount));
    std::vector<run> runs;
    uint32_t index = total;
    for (uint32_t k = 0; k < kept; k++) {
        const uint32_t m = stopper.ring[(stopper.next - 1 - k) & (batchStop::markCount - 1)];
        index -= uint16_t((index & 0xffff) - (m >> 16));
        runs.push_back({uint16_t(m), index});
        if (total - index >= want) break;
    }
    const uint32_t from = runs.empty() ? total : total - std::min(want, total - runs.back().index);
    // Each run, oldest first: its instructions follow each other by their lengths.
    std::vector<uint16_t> out;
    for (size_t k = runs.size(); k-- > 0;) {
        const uint32_t end = k == 0 ? total : runs[k - 1].index;
        uint16_t pc = runs[k].pc;
        for (uint32_t i = runs[k].index; i < end; i++) {
            if (i >= from) out.push_back(pc);
            const int code = peek(pc);
            const int bytes = code < 0 ? 1 : (*a.cpu->opcodes)[size_t(code)].bytes;
            pc = uint16_t(pc + std::max(bytes, 1));
        }
    }
    return out;
}

int debugger::runBatch(int n, uint64_t cycleLimit) {
    State& cpu = *a.cpu;
    const uint16_t start = cpu.reg.getPC();
    // The PC may have been set since the last instruction.
    stopper.markStart(start);
    watchHit = false;
    batchStop& stop = stopper;
    inBatch = true;
    int done = 0;
    try {
        while (done < n && !stopped && cpu.GetCycles() < cycleLimit) {
            // The machine's timed events (a card's timer) come as in the run loop.
            const uint64_t due =
                a.events.empty() ? timedEventSource::never : a.events.next(cpu.GetCycles());
            const uint64_t until = std::min(cycleLimit, due);
            // No instruction takes more than 8 cycles: a batch of this size ends before the
            // limit, or at it.
            const uint64_t left = until > cpu.GetCycles() ? until - cpu.GetCycles() : 0;
            const int want =
                int(std::min<uint64_t>(uint64_t(n - done), std::max<uint64_t>(left / 8, 1)));
            int ran = 0;
            if (cpu.interpreted() && !traceFile && !anyOp && !a.traceMLI) {
                ran = interpreter::runBatch(cpu, want, stop);
            } else {
                // One at a time: the trace line before each, the opcode after each.
                while (ran < want) {
                    if (traceFile)
                        tracedInstruction();
                    else
                        cpu.ExecuteInstruction();
                    // -traceMLI looks at every instruction.
                    a.executionTrace();
                    ran++;
                    const uint16_t pc = cpu.reg.getPC();
                    const int code = anyOp ? peek(pc) : -1;
                    if (stop(pc, cpu.GetCycles()) || (code >= 0 && opMap[size_t(code)])) break;
                }
            }
            done += ran;
            if (!a.events.empty()) {
                if (cpu.batchEndRequested) a.events.changed();
                if (cpu.GetCycles() >= due) a.events.run(cpu.GetCycles());
            }
            if (mapFlooded) {
                mapFlooded = false;
                rebuildMaps();
            }
            std::string reason;
            if (stopHere(cpu.reg.getPC(), reason)) {
                stopWith(reason);
                break;
            }
        }
    } catch (const programStop& e) {
        inBatch = false;
        if (mapFlooded) {
            mapFlooded = false;
            rebuildMaps();
        }
        // The machine cannot go on (an unknown opcode): it is held where it stopped.
        stopWith(std::string("the machine stopped: ") + e.what());
        if (traceFile) std::fflush(traceFile);
        throw;
    }
    inBatch = false;
    return done;
}

int debugger::runInstructions(int n) {
    if (stopped) return 0;
    int ran = runBatch(n, ~uint64_t(0));
    return ran == 0 && stopped ? 0 : std::max(ran, 1);
}

bool debugger::runUntilCycle(uint64_t cycle) {
    while (!stopped && a.cpu->GetCycles() < cycle) runBatch(1 << 20, cycle);
    return !stopped;
}

std::string debugger::execute(const std::string& line) {
    std::vector<std::string> words = splitWords(line);
    if (words.empty()) return "error: an empty command (help lists them)\n";
    try {
        return run(words) + "ok\n";
    } catch (const commandError& e) {
        return std::string("error: ") + e.what() + "\n";
    }
}

int debugger::bankPeek(const std::string& bank, uint32_t address, std::string& error) const {
    memoryManager& m = *a.mmu;
    auto fromRange = [&](memoryRange* r) -> int {
        if (r == nullptr) {
            error = "this machine has no " + bank;
            return -2;
        }
        if (address < r->base || address >= r->base + r->size()) {
            error = strprintf("$%04X is outside %s", address, bank.c_str());
            return -2;
        }
        return loadShared(&(*r->data)[address - r->base]);
    };
    auto block = [](const std::vector<std::shared_ptr<memoryRange>>& v, size_t i) {
        return i < v.size() ? v[i].get() : nullptr;
    };
    if (address > 0xffff) {
        error = "bad address";
        return -2;
    }
    if (bank == "cpu") return m.inspect(uint16_t(address));
    if (bank == "main") return fromRange(m.physicalMainRAM.get());
    if (bank == "lc1" || bank == "lc2") {
        if (bank == "lc2" && address >= 0xD000 && address <= 0xDFFF)
            return fromRange(block(m.physicalLangAltRAM, m.lcSelectedBlock));
        return fromRange(block(m.physicalLangRAM, m.lcSelectedBlock));
    }
    if (bank == "rom") {
        memoryHandler* h = m.physicalROM[m.getActiveROMPage() & 3].get();
        if (auto* r = dynamic_cast<memoryRange*>(h)) return fromRange(r);
        return memoryManager::inspectHandler(h, uint16_t(address));
    }
    std::string b = bank;
    bool alt = false;
    if (b.size() > 4 && b.compare(b.size() - 4, 4, ".lc2") == 0) {
        alt = true;
        b.erase(b.size() - 4);
    } else if (b.size() > 4 && b.compare(b.size() - 4, 4, ".lc1") == 0) {
        b.erase(b.size() - 4);
    }
    size_t index = 0;
    if (b == "aux") {
        index = 0;
    } else if (b.size() > 2 && b.compare(0, 2, "rw") == 0 &&
               std::all_of(b.begin() + 2, b.end(),
                           [](char c) { return std::isdigit((unsigned char)c); }) &&
               b.size() <= 5) {
        index = size_t(std::atoi(b.c_str() + 2));
    } else {
        error =
            "unknown bank \"" + bank + "\" (cpu, main, lc1, lc2, aux, aux.lc2, rwN, rwN.lc2, rom)";
        return -2;
    }
    if (alt && address >= 0xD000 && address <= 0xDFFF)
        return fromRange(block(m.physicalExtAltRAM, index));
    return fromRange(block(m.physicalExtRAM, index));
}

bool debugger::bankPoke(const std::string& bank, uint32_t address, uint8_t value,
                        std::string& error) {
    if (bankPeek(bank, address, error) == -2) return false;
    memoryManager& m = *a.mmu;
    memoryRange* r = nullptr;
    auto block = [](const std::vector<std::shared_ptr<memoryRange>>& v, size_t i) {
        return i < v.size() ? v[i].get() : nullptr;
    };
    const bool dBank = address >= 0xD000 && address <= 0xDFFF;
    if (bank == "cpu") {
        r = dynamic_cast<memoryRange*>(m.handlerAt(uint16_t(address), true));
        if (r == nullptr || dynamic_cast<memoryRangeROM*>(r)) {
            error = strprintf("$%04X is not RAM for the processor now: name a bank", address);
            return false;
        }
    } else if (bank == "main") {
        r = m.physicalMainRAM.get();
    } else if (bank == "lc1" || bank == "lc2") {
        r = bank == "lc2" && dBank ? block(m.physicalLangAltRAM, m.lcSelectedBlock)
                                   : block(m.physicalLangRAM, m.lcSelectedBlock);
    } else if (bank == "rom") {
        r = dynamic_cast<memoryRange*>(m.physicalROM[m.getActiveROMPage() & 3].get());
        if (r == nullptr) {
            error = "the ROM is behind another device here";
            return false;
        }
    } else {
        std::string b = bank;
        bool alt = b.size() > 4 && b.compare(b.size() - 4, 4, ".lc2") == 0;
        if (b.size() > 4 && b[b.size() - 4] == '.') b.erase(b.size() - 4);
        size_t index = b == "aux" ? 0 : size_t(std::atoi(b.c_str() + 2));
        r = alt && dBank ? block(m.physicalExtAltRAM, index) : block(m.physicalExtRAM, index);
    }
    storeShared(&(*r->data)[address - r->base], value);
    return true;
}

std::string debugger::run(const std::vector<std::string>& w) {
    std::string name = lower(w[0]);
    const commandInfo* info = nullptr;
    for (const commandInfo& c : commandList)
        if (name == c.name || (*c.shortName && name == c.shortName)) info = &c;
    if (!info) refuse("unknown command \"" + w[0] + "\" (help lists them)");
    name = info->name;
    const std::string usage =
        std::string("usage: ") + info->name + (*info->arguments ? " " : "") + info->arguments;
    auto needArgs = [&](size_t low, size_t high) {
        if (w.size() - 1 < low || w.size() - 1 > high) refuse(usage);
    };
    auto address = [&](const std::string& t) {
        uint16_t v = 0;
        if (!parseAddress(t, v)) refuse("bad address \"" + t + "\"");
        return v;
    };
    auto range = [&](const std::string& t, uint16_t& low, uint16_t& high) {
        size_t dash = t.find('-');
        low = address(dash == std::string::npos ? t : t.substr(0, dash));
        high = dash == std::string::npos ? low : address(t.substr(dash + 1));
        if (high < low) refuse("the range ends before it starts");
    };
    auto requireStopped = [&] {
        if (!stopped) refuse("the machine is running: stop it first");
    };
    auto addBreakpoint = [&](breakpoint b) {
        b.id = nextId++;
        breakpoints.push_back(b);
        rebuildMaps();
        return strprintf("breakpoint %d: ", b.id) + b.what + "\n";
    };
    auto findBreakpoint = [&](const std::string& t) -> breakpoint& {
        for (breakpoint& b : breakpoints)
            if (std::to_string(b.id) == t) return b;
        refuse("no breakpoint " + t);
    };

    if (name == "help") {
        std::string out;
        for (const commandInfo& c : commandList) {
            std::string head = std::string(c.name) + (*c.arguments ? " " : "") + c.arguments;
            if (*c.shortName) head += std::string(" (") + c.shortName + ")";
            out += strprintf("%-36s %s\n", head.c_str(), c.does);
        }
        return out;
    }
    if (name == "break") {
        if (w.size() < 2 || (w.size() > 2 && lower(w[2]) != "if") || w.size() == 3) refuse(usage);
        breakpoint b;
        b.k = breakpoint::pc;
        b.low = b.high = address(w[1]);
        b.what = "at " + addressText(b.low);
        if (w.size() > 3) {
            std::string text;
            for (size_t i = 3; i < w.size(); i++) text += (i > 3 ? " " : "") + w[i];
            auto c = std::make_shared<condition>();
            c->text = text;
            conditionParser(text, *this).parse(c.get());
            b.cond = c;
            b.what += " if " + text;
        }
        return addBreakpoint(b);
    }
    if (name == "break-read" || name == "break-write") {
        breakpoint b;
        b.k = name == "break-read" ? breakpoint::read : breakpoint::write;
        if (b.k == breakpoint::read) needArgs(1, 1);
        if (b.k == breakpoint::write && w.size() != 2 && !(w.size() == 4 && w[2] == "=="))
            refuse(usage);
        range(w[1], b.low, b.high);
        if (w.size() == 4) b.value = parseByte(w[3]);
        b.what.append(b.k == breakpoint::read ? "read of " : "write to ");
        b.what += addressText(b.low);
        if (b.high != b.low) {
            b.what += '-';
            b.what += addressText(b.high);
        }
        if (b.value >= 0) {
            b.what += " == $";
            b.what += hex2(unsigned(b.value));
        }
        return addBreakpoint(b);
    }
    if (name == "break-switch") {
        needArgs(1, 1);
        breakpoint b;
        b.k = breakpoint::sw;
        unsigned long addr = 0;
        bool any = false;
        if (parseHexNumber(w[1], addr) && (addr >> 8) == 0xC0) {
            b.switchReads[addr & 0xff] = b.switchWrites[addr & 0xff] = any = true;
            b.what = strprintf("soft switch $%04lX", addr);
        } else {
            std::string wanted = lower(w[1]);
            for (int i = 0; i < 256; i++) {
                if (lower(a.io->softSwitchesRName[size_t(i)]) == wanted)
                    b.switchReads[size_t(i)] = any = true;
                if (lower(a.io->softSwitchesWName[size_t(i)]) == wanted)
                    b.switchWrites[size_t(i)] = any = true;
            }
            b.what = "soft switch " + w[1];
        }
        if (!any) refuse("no soft switch \"" + w[1] + "\" (switches lists them)");
        return addBreakpoint(b);
    }
    if (name == "break-op") {
        needArgs(1, 1);
        breakpoint b;
        b.k = breakpoint::op;
        std::string m = lower(w[1]);
        std::vector<int> codes;
        for (int i = 0; i < 256; i++) {
            const opcode& op = (*a.cpu->opcodes)[size_t(i)];
            if (op.cycles != 0 && lower(op.name) == m) codes.push_back(i);
        }
        unsigned long v = 0;
        if (codes.empty() && parseHexNumber(w[1], v) && v <= 0xff) codes.push_back(int(v));
        if (codes.empty()) refuse("bad opcode \"" + w[1] + "\"");
        // A mnemonic stands for all its opcodes: one breakpoint each.
        std::string out;
        for (int i : codes) {
            const opcode& op = (*a.cpu->opcodes)[size_t(i)];
            b.opcode = uint8_t(i);
            b.what =
                strprintf("opcode $%02X%s%s", i, op.cycles ? " " : "", op.cycles ? op.name : "");
            out += addBreakpoint(b);
        }
        return out;
    }
    if (name == "list") {
        needArgs(0, 0);
        std::string out;
        for (const breakpoint& b : breakpoints)
            out += strprintf("%d %s %s, hits %llu\n", b.id, b.enabled ? "on " : "off",
                             b.what.c_str(), (unsigned long long)b.hits);
        return out;
    }
    if (name == "enable" || name == "disable") {
        needArgs(1, 1);
        findBreakpoint(w[1]).enabled = name == "enable";
        rebuildMaps();
        return "";
    }
    if (name == "delete") {
        needArgs(1, 1);
        if (lower(w[1]) == "all") {
            breakpoints.clear();
        } else {
            breakpoint& b = findBreakpoint(w[1]);
            breakpoints.erase(breakpoints.begin() + (&b - breakpoints.data()));
        }
        rebuildMaps();
        return "";
    }
    if (name == "continue") {
        needArgs(0, 0);
        stopped = false;
        return "";
    }
    if (name == "stop") {
        needArgs(0, 0);
        stopped = true;
        return "stopped at " + addressText(a.cpu->reg.getPC()) + "\n";
    }
    if (name == "step") {
        needArgs(0, 1);
        requireStopped();
        int n = w.size() > 1 ? parseCount(w[1], 1'000'000) : 1;
        // Into everything: breakpoints are not looked at.
        const uint16_t start = a.cpu->reg.getPC();
        stopper.markStart(start);
        for (int i = 0; i < n; i++) {
            if (traceFile)
                tracedInstruction();
            else
                a.cpu->ExecuteInstruction();
            stopper(a.cpu->reg.getPC(), 0);
        }
        return registersLine() + "\n" + disassemble(a.cpu->reg.getPC(), 1);
    }
    if (name == "next") {
        needArgs(0, 0);
        requireStopped();
        const uint16_t pc = a.cpu->reg.getPC();
        if (peek(pc) == 0x20) {
            runTo(uint16_t(pc + 3), a.cpu->reg.getSP());
            return "running to " + addressText(uint16_t(pc + 3)) + "\n";
        }
        return run({"step"});
    }
    if (name == "finish") {
        needArgs(0, 0);
        requireStopped();
        const uint8_t sp = a.cpu->reg.getSP();
        int lo = peek(uint16_t(0x100 + uint8_t(sp + 1)));
        int hi = peek(uint16_t(0x100 + uint8_t(sp + 2)));
        uint16_t back = uint16_t((hi << 8 | lo) + 1);
        runTo(back, uint8_t(sp + 2));
        return "running to " + addressText(back) + "\n";
    }
    if (name == "run-to") {
        needArgs(1, 1);
        uint16_t target = address(w[1]);
        runTo(target);
        return "running to " + addressText(target) + "\n";
    }
    if (name == "regs") {
        needArgs(0, 0);
        return registersLine() + "\n";
    }
    if (name == "set") {
        needArgs(2, 2);
        std::string r = lower(w[1]);
        unsigned long v = 0;
        uint16_t av = 0;
        if (r == "pc") {
            av = address(w[2]);
        } else {
            if (registerValue(r) < 0) refuse("no register \"" + w[1] + "\" (A X Y S P PC)");
            if (!parseHexNumber(w[2], v) || v > 0xff) refuse("bad byte \"" + w[2] + "\"");
        }
        registers& reg = a.cpu->reg;
        if (r == "a") reg.setA(uint8_t(v));
        if (r == "x") reg.setX(uint8_t(v));
        if (r == "y") reg.setY(uint8_t(v));
        if (r == "s" || r == "sp") reg.setSP(uint8_t(v));
        if (r == "p") reg.setP(uint8_t(v));
        if (r == "pc") reg.setPC(av);
        return registersLine() + "\n";
    }
    auto bankAddress = [&](const std::string& t, std::string& bank) {
        size_t colon = t.find(':');
        bank = colon == std::string::npos ? "cpu" : lower(t.substr(0, colon));
        return address(colon == std::string::npos ? t : t.substr(colon + 1));
    };
    if (name == "mem") {
        needArgs(1, 2);
        std::string bank;
        uint16_t start = bankAddress(w[1], bank);
        int len = w.size() > 2 ? parseCount(w[2], 65536) : 16;
        std::string error;
        if (bankPeek(bank, start, error) == -2) refuse(error);
        std::string out;
        for (int i = 0; i < len; i += 16) {
            uint32_t rowStart = uint32_t(start) + uint32_t(i);
            if (rowStart > 0xffff) break;
            std::string row =
                strprintf("%s$%04X:", bank == "cpu" ? "" : (bank + ":").c_str(), rowStart);
            std::string chars;
            for (int j = 0; j < 16 && i + j < len && rowStart + uint32_t(j) <= 0xffff; j++) {
                int v = bankPeek(bank, rowStart + uint32_t(j), error);
                if (v < 0) {
                    row += " --";
                    chars += ' ';
                } else {
                    row += " " + hex2(unsigned(v));
                    char c = char(v & 0x7f);
                    chars += c >= 0x20 && c < 0x7f ? c : '.';
                }
            }
            out += row + "  " + chars + "\n";
        }
        return out;
    }
    if (name == "poke") {
        if (w.size() < 3) refuse(usage);
        std::string bank;
        uint16_t start = bankAddress(w[1], bank);
        std::vector<uint8_t> bytes;
        for (size_t i = 2; i < w.size(); i++) bytes.push_back(parseByte(w[i]));
        std::string error;
        // All the addresses first: a refused poke writes nothing.
        for (size_t i = 0; i < bytes.size(); i++) {
            if (bankPeek(bank, uint32_t(start) + uint32_t(i), error) == -2) refuse(error);
            if (bank == "cpu") {
                auto* r = dynamic_cast<memoryRange*>(a.mmu->handlerAt(uint16_t(start + i), true));
                if (r == nullptr || dynamic_cast<memoryRangeROM*>(r))
                    refuse(strprintf("$%04X is not RAM for the processor now: name a bank",
                                     unsigned(start + i)));
            }
        }
        for (size_t i = 0; i < bytes.size(); i++)
            if (!bankPoke(bank, uint32_t(start) + uint32_t(i), bytes[i], error)) refuse(error);
        return "";
    }
    if (name == "dis") {
        needArgs(0, 2);
        uint16_t start = w.size() > 1 ? address(w[1]) : a.cpu->reg.getPC();
        int n = w.size() > 2 ? parseCount(w[2], 10000) : 10;
        return disassemble(start, n);
    }
    if (name == "stack") {
        needArgs(0, 0);
        const uint8_t sp = a.cpu->reg.getSP();
        std::string out = strprintf("S=$%02X:", sp);
        for (unsigned s = unsigned(sp) + 1; s <= 0xff; s++) {
            int v = peek(uint16_t(0x100 + s));
            out += " " + (v < 0 ? std::string("--") : hex2(unsigned(v)));
        }
        return out + "\n";
    }
    if (name == "switches") {
        needArgs(0, 0);
        const memoryManager& m = *a.mmu;
        const ioC0Page& io = *a.io;
        auto on = [](bool b) { return b ? "on" : "off"; };
        std::string out;
        out += strprintf(
            "TEXT %s MIXED %s PAGE2 %s HIRES %s\n", on(io.isSoftSwitchActive(ioFlagText)),
            on(io.isSoftSwitchActive(ioFlagMixed)), on(io.isSoftSwitchActive(ioFlagSecondPage)),
            on(io.isSoftSwitchActive(ioFlagHiRes)));
        out += strprintf("80COL %s ALTCHARSET %s AN0 %s AN1 %s AN2 %s AN3 %s\n",
                         on(io.isSoftSwitchActive(ioFlag80Col)),
                         on(io.isSoftSwitchActive(ioFlagAltChar)),
                         on(io.isSoftSwitchActive(ioFlagAnnunciator0)),
                         on(io.isSoftSwitchActive(ioFlagAnnunciator1)),
                         on(io.isSoftSwitchActive(ioFlagAnnunciator2)),
                         on(io.isSoftSwitchActive(ioFlagAnnunciator3)));
        out +=
            strprintf("80STORE %s RAMRD %s RAMWRT %s ALTZP %s INTCXROM %s SLOTC3ROM %s\n",
                      on(m.store80Active), on(m.altMainRAMActiveRead), on(m.altMainRAMActiveWrite),
                      on(m.altZeroPage), on(m.intCxROMActive), on(m.slotC3ROMActive));
        out += strprintf("LCRAM-READ %s LCRAM-WRITE %s LCBANK %d LCBLOCK %d\n", on(m.lcActiveRead),
                         on(m.lcActiveWrite), m.lcAltBank ? 2 : 1, int(m.lcSelectedBlock));
        out += strprintf("INTC8ROM %s C800-SLOT %d RAMWORKS-BANK %d ROM-PAGE %d\n",
                         on(m.intC8ROMActive), int(m.activeSlot), int(m.extendedRAMBlock),
                         int(m.getActiveROMPage()));
        return out;
    }
    if (name == "history") {
        needArgs(0, 1);
        int n = w.size() > 1 ? parseCount(w[1], int(historySize) - 1) : 20;
        std::string out;
        for (uint16_t pc : history(n)) out += disassemble(pc, 1);
        return out;
    }
    if (name == "trace") {
        needArgs(1, 1);
        if (lower(w[1]) == "off") {
            if (traceFile) {
                bool ok = std::fclose(traceFile) == 0;
                traceFile = nullptr;
                if (!ok) refuse("cannot write the trace " + traceName);
            }
            return "";
        }
        std::FILE* f = std::fopen(w[1].c_str(), "w");
        if (!f) refuse("cannot open " + w[1] + ": " + std::strerror(errno));
        if (traceFile) std::fclose(traceFile);
        traceFile = f;
        traceName = w[1];
        return "";
    }
    refuse("unknown command \"" + w[0] + "\"");
}
