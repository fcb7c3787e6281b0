#include "vantorrun/script.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <stdexcept>

namespace {

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Hex number of 1 to `maxDigits` digits, with an optional "$" or "0x" in front.
bool parseHex(std::string t, int maxDigits, unsigned& out) {
    if (!t.empty() && t[0] == '$') {
        t.erase(0, 1);
    } else if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) {
        t.erase(0, 2);
    }
    if (t.empty() || int(t.size()) > maxDigits) return false;
    out = 0;
    for (char c : t) {
        int d = hexDigit(c);
        if (d < 0) return false;
        out = out * 16 + unsigned(d);
    }
    return true;
}

bool parseSeconds(const std::string& t, double& out) {
    if (t.empty() || !(std::isdigit(static_cast<unsigned char>(t[0])) || t[0] == '.')) {
        return false;
    }
    errno = 0;
    char* end = nullptr;
    double v = std::strtod(t.c_str(), &end);
    if (end != t.c_str() + t.size() || errno == ERANGE || !std::isfinite(v)) return false;
    if (v < 0 || v > maxStepSeconds) return false;
    out = v;
    return true;
}

std::vector<std::string> words(const std::string& s) {
    std::vector<std::string> out;
    size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && s[i] == ' ') i++;
        size_t start = i;
        while (i < s.size() && s[i] != ' ') i++;
        if (i > start) out.push_back(s.substr(start, i - start));
    }
    return out;
}

std::string trimmed(const std::string& s) {
    size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos) return "";
    size_t e = s.find_last_not_of(" \t");
    return s.substr(b, e - b + 1);
}

[[noreturn]] void fail(const std::string& where, const std::string& message) {
    throw scriptError(where + ": " + message);
}

}  // namespace

std::string parseKeys(const std::string& text) {
    std::string keys;
    for (size_t i = 0; i < text.size(); i++) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '\\') {
            if (i + 1 >= text.size()) throw scriptError("a lone \\ at the end: write \\\\");
            char e = text[++i];
            switch (e) {
                case 'r':
                    keys += '\r';
                    break;
                case 'e':
                    keys += '\x1b';
                    break;
                case 't':
                    keys += '\t';
                    break;
                case '\\':
                case '^':
                    keys += e;
                    break;
                case 'x': {
                    unsigned v = 0;
                    if (i + 2 >= text.size() || !parseHex(text.substr(i + 1, 2), 2, v) ||
                        v > 0x7F) {
                        throw scriptError("\\x needs two hex digits of a key code 00 to 7F");
                    }
                    keys += char(v);
                    i += 2;
                    break;
                }
                default:
                    throw scriptError(std::string("unknown escape \\") + e);
            }
        } else if (c == '^') {
            char l = i + 1 < text.size() ? text[i + 1] : 0;
            if (l >= 'a' && l <= 'z') l = char(l - 'a' + 'A');
            if (l < 'A' || l > 'Z') throw scriptError("^ must be followed by a letter: write \\^");
            keys += char(l - 'A' + 1);
            i++;
        } else if (c >= 0x80 || (c < 0x20 && c != '\t')) {
            throw scriptError("not a key of the Apple II keyboard: use \\xHH");
        } else {
            keys += char(c);
        }
    }
    return keys;
}

bool parseStep(const std::string& rawLine, const std::string& where, step& out) {
    std::string line = rawLine;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::string t = trimmed(line);
    if (t.empty() || t[0] == '#') return false;

    size_t lead = line.find_first_not_of(" \t");
    size_t nameEnd = line.find_first_of(" \t", lead);
    std::string name =
        line.substr(lead, nameEnd == std::string::npos ? std::string::npos : nameEnd - lead);
    // The argument: everything after the one space that follows the name.
    std::string arg = nameEnd == std::string::npos ? "" : line.substr(nameEnd + 1);
    std::vector<std::string> args = words(trimmed(arg));

    out = step{};
    out.where = where;
    out.source = t;
    auto needArgs = [&](size_t n, const char* usage) {
        if (args.size() != n) fail(where, std::string("usage: ") + usage);
    };

    if (name == "type") {
        if (arg.empty()) fail(where, "usage: type TEXT");
        out.kind = stepKind::type;
        try {
            out.text = parseKeys(arg);
        } catch (const scriptError& e) {
            fail(where, std::string("type: ") + e.what());
        }
    } else if (name == "wait-text") {
        out.kind = stepKind::waitText;
        out.seconds = defaultWaitTextSeconds;
        std::string a = trimmed(arg);
        const char* usage = "usage: wait-text TEXT [SECONDS], or wait-text \"TEXT\" [SECONDS]";
        if (a.empty()) fail(where, usage);
        std::string rest;
        if (a[0] == '"') {
            size_t close = a.find('"', 1);
            if (close == std::string::npos || close == 1) fail(where, usage);
            out.text = a.substr(1, close - 1);
            rest = trimmed(a.substr(close + 1));
        } else {
            // A last word that is a number is the time limit.
            size_t space = a.find_last_of(' ');
            double s = 0;
            if (space != std::string::npos && parseSeconds(a.substr(space + 1), s)) {
                out.text = trimmed(a.substr(0, space));
                rest = a.substr(space + 1);
            } else {
                out.text = a;
            }
        }
        if (!rest.empty() && !parseSeconds(rest, out.seconds)) {
            fail(where, "wait-text: bad number of seconds \"" + rest + "\"");
        }
    } else if (name == "wait") {
        needArgs(1, "wait SECONDS");
        out.kind = stepKind::wait;
        if (!parseSeconds(args[0], out.seconds)) {
            fail(where, "wait: bad number of seconds \"" + args[0] + "\"");
        }
    } else if (name == "reset") {
        needArgs(0, "reset");
        out.kind = stepKind::reset;
    } else if (name == "screenshot") {
        if (trimmed(arg).empty()) fail(where, "usage: screenshot FILE");
        out.kind = stepKind::screenshot;
        out.text = trimmed(arg);
    } else if (name == "save-state" || name == "load-state") {
        if (trimmed(arg).empty()) fail(where, "usage: " + name + " FILE");
        out.kind = name == "save-state" ? stepKind::saveState : stepKind::loadState;
        out.text = trimmed(arg);
    } else if (name == "text") {
        out.kind = stepKind::text;
        out.text = trimmed(arg);
    } else if (name == "expect-mem") {
        needArgs(2, "expect-mem ADDRESS VALUE (both hex)");
        out.kind = stepKind::expectMem;
        unsigned addr = 0, value = 0;
        if (!parseHex(args[0], 4, addr)) fail(where, "expect-mem: bad address \"" + args[0] + "\"");
        if (!parseHex(args[1], 2, value)) fail(where, "expect-mem: bad value \"" + args[1] + "\"");
        // Reading the I/O page would change the machine.
        if (addr >= 0xC000 && addr <= 0xC0FF) {
            fail(where, "expect-mem: $C000-$C0FF are soft switches, not memory");
        }
        out.address = uint16_t(addr);
        out.value = uint8_t(value);
    } else if (name == "exit") {
        needArgs(1, "exit STATUS");
        out.kind = stepKind::exit;
        char* end = nullptr;
        long v = std::strtol(args[0].c_str(), &end, 10);
        if (end != args[0].c_str() + args[0].size() || v < 0 || v > 255 ||
            !std::isdigit(static_cast<unsigned char>(args[0][0]))) {
            fail(where, "exit: the status must be a number from 0 to 255");
        }
        out.status = int(v);
    } else {
        fail(where, "unknown step \"" + name +
                        "\" (steps: type, wait-text, wait, reset, screenshot, text, expect-mem, "
                        "save-state, load-state, exit)");
    }
    return true;
}

std::vector<step> parseScript(const std::string& fileName, const std::string& fileText,
                              const std::vector<std::string>& stepArgs) {
    std::vector<step> steps;
    step s;
    size_t start = 0;
    int number = 1;
    while (start < fileText.size()) {
        size_t end = fileText.find('\n', start);
        if (end == std::string::npos) end = fileText.size();
        std::string where = fileName + " line " + std::to_string(number);
        if (parseStep(fileText.substr(start, end - start), where, s)) steps.push_back(s);
        start = end + 1;
        number++;
    }
    for (size_t i = 0; i < stepArgs.size(); i++) {
        // A -step argument holds one step: a line break in it is a mistake.
        std::string where = "step " + std::to_string(i + 1);
        if (stepArgs[i].find('\n') != std::string::npos) fail(where, "one step per -step");
        if (parseStep(stepArgs[i], where, s)) steps.push_back(s);
    }
    return steps;
}
