#include "debugger/symbols.h"

#include <cstdlib>
#include <unordered_map>

#include "common/errors.h"
#include "debugger/fileBytes.h"

namespace {

// Longest symbol file: a program's labels and lines take a few megabytes at most.
constexpr size_t maxSymbolBytes = 64 << 20;

[[noreturn]] void fail(const std::string& file, int line, const std::string& cause) {
    throw startupError("Cannot read the symbols " + file +
                       (line > 0 ? " line " + std::to_string(line) : std::string()) + ": " + cause);
}

bool parseNumber(const std::string& t, unsigned long& out) {
    if (t.empty()) return false;
    char* end = nullptr;
    int base = 10;
    const char* start = t.c_str();
    if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) {
        base = 16;
        start += 2;
    }
    if (*start == '\0' || *start == '-' || *start == '+') return false;
    out = std::strtoul(start, &end, base);
    return *end == '\0';
}

std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string l = text.substr(start, end - start);
        if (!l.empty() && l.back() == '\r') l.pop_back();
        lines.push_back(l);
        if (end == text.size()) break;
        start = end + 1;
    }
    return lines;
}

}  // namespace

void symbolTable::load(const std::string& fileName) {
    std::vector<uint8_t> bytes;
    std::string cause = readFileBytes(fileName, maxSymbolBytes, bytes);
    if (!cause.empty()) fail(fileName, 0, cause);
    loadText(fileName, std::string(bytes.begin(), bytes.end()));
}

void symbolTable::loadText(const std::string& fileName, const std::string& text) {
    if (text.rfind("version\t", 0) == 0)
        loadDebugInfo(fileName, text);
    else
        loadLabels(fileName, text);
}

void symbolTable::add(const std::string& name, uint16_t address) {
    byName[name] = address;
    // The linker's own symbols (__STACKSIZE__) name sizes and segments, not places.
    if (name.rfind("__", 0) != 0) byAddress.emplace(address, name);
}

void symbolTable::loadLabels(const std::string& fileName, const std::string& text) {
    int number = 0;
    for (const std::string& line : splitLines(text)) {
        number++;
        if (line.find_first_not_of(" \t") == std::string::npos) continue;
        // al 00C000 .label
        char kind[8], hex[16], name[256];
        int used = 0;
        if (std::sscanf(line.c_str(), " %7s %15s %255s %n", kind, hex, name, &used) != 3 ||
            std::string(kind) != "al" || size_t(used) != line.size()) {
            fail(fileName, number, "not a label line \"al ADDRESS .NAME\"");
        }
        unsigned long address = 0;
        if (!parseNumber("0x" + std::string(hex), address) || address > 0xFFFFFF)
            fail(fileName, number, "bad address \"" + std::string(hex) + "\"");
        std::string label = name;
        if (label[0] == '.') label.erase(0, 1);
        if (label.empty()) fail(fileName, number, "a label without a name");
        add(label, uint16_t(address));
    }
}

void symbolTable::loadDebugInfo(const std::string& fileName, const std::string& text) {
    struct seg {
        unsigned long start = 0;
    };
    struct span {
        unsigned long seg = 0, start = 0, size = 0;
    };
    std::unordered_map<unsigned long, std::string> files;
    std::unordered_map<unsigned long, seg> segs;
    std::unordered_map<unsigned long, span> spans;
    struct lineRecord {
        unsigned long file, line;
        std::vector<unsigned long> spans;
    };
    std::vector<lineRecord> lineRecords;
    int number = 0;
    for (const std::string& line : splitLines(text)) {
        number++;
        if (line.empty()) continue;
        size_t tab = line.find('\t');
        if (tab == std::string::npos) fail(fileName, number, "a record without fields");
        std::string type = line.substr(0, tab);
        std::unordered_map<std::string, std::string> f;
        size_t pos = tab + 1;
        while (pos < line.size()) {
            size_t eq = line.find('=', pos);
            if (eq == std::string::npos) fail(fileName, number, "a field without a value");
            std::string key = line.substr(pos, eq - pos);
            size_t end = eq + 1;
            if (end < line.size() && line[end] == '"') {
                end = line.find('"', end + 1);
                if (end == std::string::npos) fail(fileName, number, "an unterminated string");
                end++;
            } else {
                end = line.find(',', end);
                if (end == std::string::npos) end = line.size();
            }
            std::string value = line.substr(eq + 1, end - eq - 1);
            if (value.size() >= 2 && value.front() == '"')
                value = value.substr(1, value.size() - 2);
            f[key] = value;
            pos = end < line.size() ? end + 1 : end;
        }
        auto number_ = [&](const char* key) {
            unsigned long v = 0;
            auto it = f.find(key);
            if (it == f.end() || !parseNumber(it->second, v))
                fail(fileName, number, type + " without a number " + key);
            return v;
        };
        if (type == "file") {
            files[number_("id")] = f["name"];
        } else if (type == "seg") {
            segs[number_("id")].start = number_("start");
        } else if (type == "span") {
            spans[number_("id")] = {number_("seg"), number_("start"), number_("size")};
        } else if (type == "line") {
            lineRecord r{number_("file"), number_("line"), {}};
            if (auto it = f.find("span"); it != f.end()) {
                size_t p = 0;
                const std::string& list = it->second;
                while (p <= list.size()) {
                    size_t plus = list.find('+', p);
                    if (plus == std::string::npos) plus = list.size();
                    unsigned long id = 0;
                    if (!parseNumber(list.substr(p, plus - p), id))
                        fail(fileName, number, "bad span list \"" + list + "\"");
                    r.spans.push_back(id);
                    p = plus + 1;
                }
            }
            lineRecords.push_back(std::move(r));
        } else if (type == "sym") {
            if (f["type"] == "lab" && f.count("val")) {
                unsigned long v = number_("val");
                if (v <= 0xFFFF) add(f["name"], uint16_t(v));
            }
        }
    }
    for (const lineRecord& r : lineRecords) {
        auto file = files.find(r.file);
        if (file == files.end()) continue;
        std::string where = file->second + ":" + std::to_string(r.line);
        for (unsigned long id : r.spans) {
            auto s = spans.find(id);
            if (s == spans.end()) continue;
            unsigned long address = segs[s->second.seg].start + s->second.start;
            // A macro's lines share the span of its use: the first line kept wins.
            if (address <= 0xFFFF) lines.emplace(uint16_t(address), where);
        }
    }
}

std::optional<uint16_t> symbolTable::find(const std::string& name) const {
    auto it = byName.find(name);
    if (it == byName.end()) return std::nullopt;
    return it->second;
}

std::string symbolTable::describe(uint16_t address) const {
    auto it = byAddress.upper_bound(address);
    if (it == byAddress.begin()) return "";
    --it;
    unsigned offset = unsigned(address - it->first);
    if (offset >= 256) return "";
    return offset == 0 ? it->second : it->second + "+" + std::to_string(offset);
}

std::string symbolTable::sourceLine(uint16_t address) const {
    auto it = lines.find(address);
    return it == lines.end() ? "" : it->second;
}
