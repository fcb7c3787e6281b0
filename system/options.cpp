#include "system/options.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include "common/errors.h"

namespace {

const char* typeName(const std::variant<std::string, int, double, bool>& v) {
    switch (v.index()) {
        case 0:
            return "string";
        case 1:
            return "int";
        case 2:
            return "float";
        default:
            return "bool";
    }
}

std::string floatText(double v) {
    char buffer[64];
    auto r = std::to_chars(buffer, buffer + sizeof(buffer), v);
    return std::string(buffer, r.ptr);
}

bool parseBool(const std::string& text, bool& out) {
    static const char* const trueTexts[] = {"1", "t", "T", "true", "TRUE", "True"};
    static const char* const falseTexts[] = {"0", "f", "F", "false", "FALSE", "False"};
    for (const char* t : trueTexts) {
        if (text == t) {
            out = true;
            return true;
        }
    }
    for (const char* t : falseTexts) {
        if (text == t) {
            out = false;
            return true;
        }
    }
    return false;
}

bool parseInt(const std::string& text, int& out) {
    const char* begin = text.data();
    const char* end = begin + text.size();
    if (begin != end && *begin == '+') begin++;
    if (begin == end) return false;
    auto r = std::from_chars(begin, end, out);
    return r.ec == std::errc() && r.ptr == end;
}

bool parseFloat(const std::string& text, double& out) {
    if (text.empty() || std::isspace(static_cast<unsigned char>(text[0]))) return false;
    errno = 0;
    char* end = nullptr;
    double v = std::strtod(text.c_str(), &end);
    if (end != text.c_str() + text.size() || errno == ERANGE || std::isnan(v)) return false;
    out = v;
    return true;
}

bool isHelp(const std::string& name) {
    return name == "h" || name == "help";
}

// The words a boolean takes as its value from the next argument.
bool isBoolWord(const std::string& text) {
    static const char* const words[] = {"true", "True", "TRUE", "false", "False", "FALSE"};
    for (const char* w : words)
        if (text == w) return true;
    return false;
}

}  // namespace

optionSet::optionSet(std::string program, std::string positionalUsage)
    : program(std::move(program)), positionalUsage(std::move(positionalUsage)) {}

optionSet::option& optionSet::add(const std::string& name, const std::string& help) {
    auto o = std::make_unique<option>();
    o->name = name;
    o->help = help;
    options.push_back(std::move(o));
    return *options.back();
}

std::string& optionSet::addString(const std::string& name, const std::string& value,
                                  const std::string& help) {
    option& o = add(name, help);
    o.value = value;
    o.defaultText = "\"" + value + "\"";
    return std::get<std::string>(o.value);
}

int& optionSet::addInt(const std::string& name, int value, const std::string& help) {
    option& o = add(name, help);
    o.value = value;
    o.defaultText = std::to_string(value);
    return std::get<int>(o.value);
}

double& optionSet::addFloat(const std::string& name, double value, const std::string& help) {
    option& o = add(name, help);
    o.value = value;
    o.defaultText = floatText(value);
    return std::get<double>(o.value);
}

bool& optionSet::addBool(const std::string& name, bool value, const std::string& help) {
    option& o = add(name, help);
    o.value = value;
    o.defaultText = value ? "true" : "false";
    return std::get<bool>(o.value);
}

void optionSet::addAlias(const std::string& alias, const std::string& name) {
    if (option* o = find(name)) o->alias = alias;
}

void optionSet::describeDefault(const std::string& name, const std::string& text) {
    if (option* o = find(name)) o->defaultText = text;
}

optionSet::option* optionSet::find(const std::string& name) {
    for (auto& o : options)
        if (o->name == name || (!o->alias.empty() && o->alias == name)) return o.get();
    return nullptr;
}

const optionSet::option* optionSet::find(const std::string& name) const {
    for (auto& o : options)
        if (o->name == name || (!o->alias.empty() && o->alias == name)) return o.get();
    return nullptr;
}

bool optionSet::isSet(const std::string& name) const {
    const option* o = find(name);
    return o && o->set;
}

bool optionSet::isTrue(const std::string& name) const {
    const option* o = find(name);
    return o && std::holds_alternative<bool>(o->value) && std::get<bool>(o->value);
}

std::string optionSet::usage() const {
    std::string out = "Usage: " + program + " [options]";
    if (!positionalUsage.empty()) out += " [" + positionalUsage + "]";
    out += "\nOptions:\n";
    for (auto& o : options) {
        out += "  -" + o->name + " " + typeName(o->value) + "\n";
        out += "        " + o->help + " (default " + o->defaultText;
        if (!o->alias.empty()) out += "; also -" + o->alias;
        out += ")\n";
    }
    return out;
}

void optionSet::fail(const std::string& message) const {
    throw optionExit(1, program + ": " + message + "\n" + usage());
}

namespace {

// Converts the text to the type the value holds; false (the value unchanged) when it is not
// one.
bool convert(std::variant<std::string, int, double, bool>& value, const std::string& text) {
    switch (value.index()) {
        case 0:
            value = text;
            return true;
        case 1: {
            int v = 0;
            if (!parseInt(text, v)) return false;
            value = v;
            return true;
        }
        case 2: {
            double v = 0;
            if (!parseFloat(text, v)) return false;
            value = v;
            return true;
        }
        default: {
            bool v = false;
            if (!parseBool(text, v)) return false;
            value = v;
            return true;
        }
    }
}

const char* expected(const std::variant<std::string, int, double, bool>& value) {
    return value.index() == 1 ? "an integer" : value.index() == 2 ? "a number" : "true or false";
}

}  // namespace

void optionSet::assign(option& o, const std::string& text) {
    if (!convert(o.value, text)) {
        fail("invalid value \"" + text + "\" for option -" + o.name + ": expected " +
             expected(o.value));
    }
    o.set = true;
    if (o.each) o.each(text);
}

std::string optionSet::configure(const std::string& name, const std::string& text) {
    option* o = find(name);
    if (!o) return "unknown key";
    auto value = o->value;
    if (!convert(value, text)) {
        return "invalid value \"" + text + "\": expected " + expected(o->value);
    }
    if (o->set) return "";  // the command line's value wins
    o->value = std::move(value);
    o->set = true;
    if (o->each) o->each(text);
    return "";
}

void optionSet::onEachValue(const std::string& name, std::function<void(const std::string&)> each) {
    if (option* o = find(name)) o->each = std::move(each);
}

std::vector<std::string> optionSet::parse(const std::vector<std::string>& args) {
    std::vector<std::string> positional;
    size_t i = 0;
    while (i < args.size()) {
        const std::string& arg = args[i];
        if (arg.size() < 2 || arg[0] != '-') {  // a positional argument, options may follow
            positional.push_back(arg);
            i++;
            continue;
        }
        if (arg == "--") {
            positional.insert(positional.end(), args.begin() + i + 1, args.end());
            break;
        }
        size_t start = (arg[1] == '-') ? 2 : 1;
        std::string body = arg.substr(start);
        if (body.empty() || body[0] == '-' || body[0] == '=') fail("bad option syntax: " + arg);

        std::string name = body;
        std::string value;
        bool hasValue = false;
        size_t eq = body.find('=');
        if (eq != std::string::npos) {
            name = body.substr(0, eq);
            value = body.substr(eq + 1);
            hasValue = true;
        }
        i++;

        option* o = find(name);
        if (!o) {
            if (isHelp(name)) throw optionExit(0, usage() + helpFooter);
            fail("unknown option: -" + name);
        }
        if (!hasValue) {
            if (std::holds_alternative<bool>(o->value)) {
                // "-mono false" means what it says, not -mono and an image named "false".
                value = "true";
                if (i < args.size() && isBoolWord(args[i])) value = args[i++];
            } else {
                if (i >= args.size()) fail("option needs a value: -" + name);
                value = args[i++];
            }
        }
        assign(*o, value);
    }
    return positional;
}

void checkSlotOption(int slot, const char* option) {
    if (slot > 7) {
        throw startupError(
            strprintf("Slot %d of option %s is out of range 0 to 7 (-1 for none)", slot, option));
    }
}
