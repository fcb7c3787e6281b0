#include "vantorrun/script.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace {

constexpr std::array<stepInfo, 23> stepList = {{
    {"type", stepKind::type, "TEXT",
     "types TEXT and runs until the program has taken the last key: \\r Return, \\e Escape, "
     "\\t Tab, \\xHH a key code 00-7F, ^A..^Z, \\\\ and \\^"},
    {"wait-text", stepKind::waitText, "TEXT [SECONDS]",
     "runs until TEXT is on the text screen, at most SECONDS (default 10); quote a TEXT that "
     "ends in a number"},
    {"wait", stepKind::wait, "SECONDS", "runs SECONDS of emulated time (decimals allowed)"},
    {"reset", stepKind::reset, "[cold]",
     "Ctrl-Reset; cold: power off and on with the disks kept (RAM cleared, soft switches as "
     "at power-on)"},
    {"screenshot", stepKind::screenshot, "FILE", "saves the frame as PNG into FILE"},
    {"text", stepKind::text, "[FILE]",
     "writes the text screen, 24 lines without trailing spaces, to FILE or standard output"},
    {"save-state", stepKind::saveState, "FILE", "writes the machine state into FILE"},
    {"load-state", stepKind::loadState, "FILE",
     "restores the machine state of FILE, saved by a machine of the same options"},
    {"expect-mem", stepKind::expectMem, "ADDRESS VALUE",
     "fails unless the byte at ADDRESS is VALUE, both hex ($C000-$C0FF refused)"},
    {"break", stepKind::breakAt, "ADDRESS",
     "sets a breakpoint: a run step that reaches it ends there (\"stopped at ...\" on standard "
     "output); ADDRESS hex or a label of -symbols"},
    {"run-to", stepKind::runTo, "ADDRESS [SECONDS]",
     "runs until the instruction at ADDRESS, failing after SECONDS (default 10)"},
    {"expect-reg", stepKind::expectReg, "REGISTER VALUE",
     "fails unless REGISTER (A X Y S P PC) holds VALUE, hex"},
    {"wait-mem", stepKind::waitMem, "ADDRESS VALUE [SECONDS]",
     "runs until the byte at ADDRESS is VALUE, failing after SECONDS (default 10)"},
    {"load", stepKind::load, "FILE ADDRESS",
     "writes the bytes of FILE from ADDRESS on, as the processor would"},
    {"call", stepKind::call, "ADDRESS [SECONDS]",
     "runs the routine at ADDRESS until its RTS, failing after SECONDS (default 10)"},
    {"jump", stepKind::jump, "ADDRESS", "sets PC to ADDRESS"},
    {"paddle", stepKind::paddle, "N VALUE", "sets paddle N (0-3) to VALUE (0-255, decimal)"},
    {"button", stepKind::button, "N on|off", "presses or releases button N (0-2)"},
    {"expect-screenshot", stepKind::expectScreenshot, "FILE",
     "fails unless the frame is the PNG FILE (as screenshot writes it), naming the pixels that "
     "differ and writing them into FILE.diff.png"},
    {"debug", stepKind::debug, "COMMAND",
     "runs a debugger command, its answer on standard output; fails on \"error: ...\""},
    {"exit", stepKind::exit, "STATUS", "ends at once with STATUS (0 to 255)"},
    {"mouse", stepKind::mouse, "X Y",
     "moves the mouse of -mouseSlot to X Y (-32768 to 32767, within the card's bounds); a mouse "
     "the program has not turned on stays"},
    {"mouse-button", stepKind::mouseButton, "on|off", "presses or releases the mouse's button"},
}};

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

bool parseAddressWord(const std::string& t, step& out) {
    unsigned v = 0;
    if (parseHex(t, 4, v)) {
        out.address = uint16_t(v);
        return true;
    }
    // A label: looked up once the symbols are loaded.
    if (t.empty() ||
        !(std::isalpha(static_cast<unsigned char>(t[0])) || t[0] == '_' || t[0] == '.'))
        return false;
    for (char c : t)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.' || c == '@' ||
              c == '+'))
            return false;
    out.label = t;
    return true;
}

}  // namespace

bool needsDebugger(stepKind k) {
    switch (k) {
        case stepKind::breakAt:
        case stepKind::runTo:
        case stepKind::call:
        case stepKind::debug:
            return true;
        default:
            return false;
    }
}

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

    const stepInfo* info = nullptr;
    for (const stepInfo& i : stepList)
        if (name == i.name) info = &i;
    if (!info) {
        std::string names;
        for (const stepInfo& i : stepList) names += std::string(names.empty() ? "" : ", ") + i.name;
        fail(where, "unknown step \"" + name + "\" (steps: " + names + ")");
    }

    out = step{};
    out.where = where;
    out.source = t;
    out.kind = info->kind;
    const std::string usage =
        std::string("usage: ") + info->name + (*info->arguments ? " " : "") + info->arguments;
    auto needArgs = [&](size_t n) {
        if (args.size() != n) fail(where, usage);
    };

    switch (info->kind) {
        case stepKind::type:
            if (arg.empty()) fail(where, usage);
            try {
                out.text = parseKeys(arg);
            } catch (const scriptError& e) {
                fail(where, std::string("type: ") + e.what());
            }
            break;
        case stepKind::waitText: {
            out.seconds = defaultWaitTextSeconds;
            std::string a = trimmed(arg);
            const std::string quotedUsage = usage + ", or wait-text \"TEXT\" [SECONDS]";
            if (a.empty()) fail(where, quotedUsage);
            std::string rest;
            if (a[0] == '"') {
                size_t close = a.find('"', 1);
                if (close == std::string::npos || close == 1) fail(where, quotedUsage);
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
            break;
        }
        case stepKind::wait:
            needArgs(1);
            if (!parseSeconds(args[0], out.seconds)) {
                fail(where, "wait: bad number of seconds \"" + args[0] + "\"");
            }
            break;
        case stepKind::reset:
            if (args.size() == 1 && args[0] == "cold") {
                out.cold = true;
                break;
            }
            needArgs(0);
            break;
        case stepKind::screenshot:
        case stepKind::saveState:
        case stepKind::loadState:
            out.text = trimmed(arg);
            if (out.text.empty()) fail(where, usage);
            break;
        case stepKind::text:
            out.text = trimmed(arg);
            break;
        case stepKind::expectMem: {
            needArgs(2);
            unsigned addr = 0, value = 0;
            if (!parseHex(args[0], 4, addr))
                fail(where, "expect-mem: bad address \"" + args[0] + "\"");
            if (!parseHex(args[1], 2, value))
                fail(where, "expect-mem: bad value \"" + args[1] + "\"");
            // Reading the I/O page would change the machine.
            if (addr >= 0xC000 && addr <= 0xC0FF) {
                fail(where, "expect-mem: $C000-$C0FF are soft switches, not memory");
            }
            out.address = uint16_t(addr);
            out.value = uint8_t(value);
            break;
        }
        case stepKind::breakAt:
        case stepKind::jump:
            needArgs(1);
            if (!parseAddressWord(args[0], out))
                fail(where, std::string(info->name) + ": bad address \"" + args[0] + "\"");
            break;
        case stepKind::runTo:
        case stepKind::call:
            if (args.size() != 1 && args.size() != 2) fail(where, usage);
            if (!parseAddressWord(args[0], out))
                fail(where, std::string(info->name) + ": bad address \"" + args[0] + "\"");
            out.seconds = defaultWaitTextSeconds;
            if (args.size() == 2 && !parseSeconds(args[1], out.seconds))
                fail(where,
                     std::string(info->name) + ": bad number of seconds \"" + args[1] + "\"");
            break;
        case stepKind::expectReg: {
            needArgs(2);
            std::string r;
            for (char c : args[0]) r += char(std::toupper(static_cast<unsigned char>(c)));
            if (r == "SP") r.resize(1);  // "S"
            if (r != "A" && r != "X" && r != "Y" && r != "S" && r != "P" && r != "PC")
                fail(where, "expect-reg: no register \"" + args[0] + "\" (A X Y S P PC)");
            unsigned v = 0;
            if (!parseHex(args[1], r == "PC" ? 4 : 2, v))
                fail(where, "expect-reg: bad value \"" + args[1] + "\"");
            out.reg = r;
            out.address = uint16_t(v);
            break;
        }
        case stepKind::waitMem: {
            if (args.size() != 2 && args.size() != 3) fail(where, usage);
            if (!parseAddressWord(args[0], out))
                fail(where, "wait-mem: bad address \"" + args[0] + "\"");
            unsigned value = 0;
            if (!parseHex(args[1], 2, value))
                fail(where, "wait-mem: bad value \"" + args[1] + "\"");
            out.value = uint8_t(value);
            out.seconds = defaultWaitTextSeconds;
            if (args.size() == 3 && !parseSeconds(args[2], out.seconds))
                fail(where, "wait-mem: bad number of seconds \"" + args[2] + "\"");
            break;
        }
        case stepKind::load:
            needArgs(2);
            out.text = args[0];
            if (!parseAddressWord(args[1], out))
                fail(where, "load: bad address \"" + args[1] + "\"");
            break;
        case stepKind::paddle:
        case stepKind::button: {
            needArgs(2);
            const bool isPaddle = info->kind == stepKind::paddle;
            const std::string& n = args[0];
            if (n.size() != 1 || n[0] < '0' || n[0] > (isPaddle ? '3' : '2'))
                fail(where,
                     std::string(info->name) + (isPaddle ? ": N is 0 to 3" : ": N is 0 to 2"));
            out.number = n[0] - '0';
            if (isPaddle) {
                char* end = nullptr;
                long v = std::strtol(args[1].c_str(), &end, 10);
                if (args[1].empty() || !std::isdigit(static_cast<unsigned char>(args[1][0])) ||
                    end != args[1].c_str() + args[1].size() || v < 0 || v > 255)
                    fail(where, "paddle: the value must be a number from 0 to 255");
                out.value = uint8_t(v);
            } else {
                if (args[1] != "on" && args[1] != "off") fail(where, usage);
                out.value = args[1] == "on";
            }
            break;
        }
        case stepKind::expectScreenshot:
            out.text = trimmed(arg);
            if (out.text.empty()) fail(where, usage);
            break;
        case stepKind::debug:
            out.text = trimmed(arg);
            if (out.text.empty()) fail(where, usage);
            break;
        case stepKind::exit: {
            needArgs(1);
            char* end = nullptr;
            long v = std::strtol(args[0].c_str(), &end, 10);
            if (end != args[0].c_str() + args[0].size() || v < 0 || v > 255 ||
                !std::isdigit(static_cast<unsigned char>(args[0][0]))) {
                fail(where, "exit: the status must be a number from 0 to 255");
            }
            out.status = int(v);
            break;
        }
        case stepKind::mouse: {
            needArgs(2);
            int* coordinate[2] = {&out.mouseX, &out.mouseY};
            for (size_t i = 0; i < 2; i++) {
                char* end = nullptr;
                errno = 0;
                long v = std::strtol(args[i].c_str(), &end, 10);
                if (args[i].empty() || end != args[i].c_str() + args[i].size() || errno != 0 ||
                    v < -32768 || v > 32767) {
                    fail(where, "mouse: bad position \"" + args[i] + "\" (-32768 to 32767)");
                }
                *coordinate[i] = int(v);
            }
            break;
        }
        case stepKind::mouseButton:
            needArgs(1);
            if (args[0] != "on" && args[0] != "off") fail(where, usage);
            out.down = args[0] == "on";
            break;
    }
    return true;
}

std::span<const stepInfo> stepTable() {
    return stepList;
}

std::string stepsHelp() {
    std::string out = "\nSteps of -step and -script, one a line:\n";
    for (const stepInfo& i : stepList) {
        out += std::string("  ") + i.name + (*i.arguments ? " " : "") + i.arguments + "\n";
        out += std::string("        ") + i.does + "\n";
    }
    return out;
}

namespace {

std::string cannotRead(const std::string& name, const std::string& cause) {
    std::string shown = name == "-" ? "- (standard input)" : name;
    return "cannot read the script " + shown + ": " + cause;
}

// Reads the open file to its end, at most maxScriptBytes.
std::string readBounded(int fd, const std::string& name) {
    std::string text;
    char block[1 << 16];
    for (;;) {
        ssize_t n = ::read(fd, block, sizeof block);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw scriptError(cannotRead(name, std::strerror(errno)));
        if (n == 0) return text;
        if (text.size() + size_t(n) > maxScriptBytes) {
            throw scriptError(
                cannotRead(name, "longer than " + std::to_string(maxScriptBytes >> 20) + " MB"));
        }
        text.append(block, size_t(n));
    }
}

}  // namespace

std::string readScriptFile(const std::string& name) {
    if (name == "-") return readBounded(STDIN_FILENO, name);
    // Without waiting for a writer of a FIFO: only a regular file is read.
    int fd = ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) throw scriptError(cannotRead(name, std::strerror(errno)));
    struct stat st {};
    std::string refusal;
    if (::fstat(fd, &st) != 0) {
        refusal = std::strerror(errno);
    } else if (S_ISDIR(st.st_mode)) {
        refusal = "it is a folder";
    } else if (!S_ISREG(st.st_mode)) {
        refusal = "not a regular file (give - to read standard input)";
    } else if (uint64_t(st.st_size) > maxScriptBytes) {
        refusal = "longer than " + std::to_string(maxScriptBytes >> 20) + " MB";
    }
    if (!refusal.empty()) {
        ::close(fd);
        throw scriptError(cannotRead(name, refusal));
    }
    try {
        std::string text = readBounded(fd, name);
        ::close(fd);
        return text;
    } catch (...) {
        ::close(fd);
        throw;
    }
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
