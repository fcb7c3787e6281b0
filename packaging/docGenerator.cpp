// Build-time tool: writes the manual pages and the bash completion from the programs' own
// -help output, so that neither can drift from the option table.
//
//   docGenerator man PROGRAM TEMPLATE.in README.md VERSION DATE OUTPUT
//   docGenerator bash TEMPLATE.in OUTPUT NAME=PROGRAM...
//
// PROGRAM is the built program, run with -help. In a manual page template the lines
// @SYNOPSIS@, @OPTIONS@, @STEPS@ and @KEYS@ become the usage line, the option list, the
// steps of the footer ("Steps of ...:") and the key table of README.md (the table headed
// "| key | does |"); @VERSION@ and @DATE@ are replaced anywhere. In the completion template
// the line @OPTIONS@ becomes, for each NAME, the variables _vantor_options_NAME (every option
// and alias) and _vantor_values_NAME (those that take a value: strings and numbers).
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

[[noreturn]] void fail(const std::string& message) {
    std::fprintf(stderr, "docGenerator: %s\n", message.c_str());
    std::exit(1);
}

std::string readFile(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    if (!in) fail("cannot read " + name);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeFile(const std::string& name, const std::string& text) {
    std::ofstream out(name, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (!out) fail("cannot write " + name);
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

std::string trim(const std::string& s) {
    size_t a = s.find_first_not_of(' ');
    if (a == std::string::npos) return "";
    return s.substr(a, s.find_last_not_of(' ') - a + 1);
}

bool startsWith(const std::string& s, const std::string& prefix) {
    return s.compare(0, prefix.size(), prefix) == 0;
}

// One entry of a list of -help: an option ("-rom string") or a step or a key, with its text.
struct entry {
    std::string head;
    std::string text;
};

struct option {
    std::string name;
    std::string type;  // string, int, float or bool
    std::string text;
    std::string defaultText;
    std::string alias;
};

struct section {
    std::string title;
    std::vector<entry> entries;
};

struct helpText {
    std::string program;
    std::string arguments;  // what follows the program name on the usage line
    std::vector<option> options;
    std::vector<section> sections;
};

std::string runHelp(const std::string& program) {
    std::string command = "'" + program + "' -help";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) fail("cannot run " + program);
    std::string out;
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    int status = pclose(pipe);
    if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        fail(program + " -help did not end with status 0");
    }
    return out;
}

// Options are "  -name type" over "        text (default D; also -alias)"; a footer section
// is a line "Title:" over entries "  head" with their text indented by 8, or "  head  text"
// on one line continued by deeper indented lines.
helpText parseHelp(const std::string& program, const std::string& text) {
    helpText help;
    std::vector<entry> optionEntries;
    std::vector<entry>* current = nullptr;
    for (const std::string& line : lines(text)) {
        if (trim(line).empty()) continue;
        if (startsWith(line, "Usage: ")) {
            std::string rest = line.substr(7);
            size_t space = rest.find(' ');
            help.program = rest.substr(0, space);
            help.arguments = space == std::string::npos ? "" : rest.substr(space + 1);
        } else if (line == "Options:") {
            current = &optionEntries;
        } else if (line[0] != ' ' && line.back() == ':') {
            help.sections.push_back({line.substr(0, line.size() - 1), {}});
            current = &help.sections.back().entries;
        } else if (!current) {
            fail(program + " -help: a line before the option list: " + line);
        } else if (startsWith(line, "        ") || (!current->empty() && startsWith(line, "   "))) {
            if (current->empty()) fail(program + " -help: a text without its entry: " + line);
            std::string& t = current->back().text;
            t += (t.empty() ? "" : " ") + trim(line);
        } else {
            std::string body = trim(line);
            size_t gap = body.find("  ");
            if (gap == std::string::npos) {
                current->push_back({body, ""});
            } else {
                current->push_back({body.substr(0, gap), trim(body.substr(gap))});
            }
        }
    }
    if (help.program.empty()) fail(program + " -help has no usage line");
    for (const entry& e : optionEntries) {
        option o;
        size_t space = e.head.find(' ');
        if (e.head[0] != '-' || space == std::string::npos) {
            fail(program + " -help: not an option: " + e.head);
        }
        o.name = e.head.substr(1, space - 1);
        o.type = e.head.substr(space + 1);
        o.text = e.text;
        size_t d = e.text.rfind(" (default ");
        if (d != std::string::npos && e.text.back() == ')') {
            o.text = e.text.substr(0, d);
            o.defaultText = e.text.substr(d + 10, e.text.size() - d - 11);
            size_t also = o.defaultText.rfind("; also -");
            if (also != std::string::npos) {
                o.alias = o.defaultText.substr(also + 8);
                o.defaultText.erase(also);
            }
        }
        help.options.push_back(o);
    }
    if (help.options.empty()) fail(program + " -help lists no option");
    return help;
}

// Plain text for a roff text line: backslashes escaped, a dash that starts a word (an
// option, a negative number) a minus sign, a leading dot or quote kept from being a request.
std::string roff(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); i++) {
        char c = text[i];
        if (c == '\\') {
            out += "\\e";
        } else if (c == '-' &&
                   (i == 0 || std::string(" ([/|,\"=").find(text[i - 1]) != std::string::npos)) {
            out += "\\-";
        } else {
            out += c;
        }
    }
    if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out = "\\&" + out;
    return out;
}

// Markdown of a README table cell: `code` in bold.
std::string roffMarkdown(const std::string& text) {
    std::string out;
    size_t i = 0;
    while (i < text.size()) {
        size_t open = text.find('`', i);
        if (open == std::string::npos) {
            out += roff(text.substr(i));
            break;
        }
        size_t close = text.find('`', open + 1);
        if (close == std::string::npos) fail("an unclosed ` in README.md: " + text);
        out += roff(text.substr(i, open - i)) + "\\fB" +
               roff(text.substr(open + 1, close - open - 1)) + "\\fR";
        i = close + 1;
    }
    return out;
}

std::string manSynopsis(const helpText& help) {
    std::string out = ".B " + help.program + "\n";
    std::string args = help.arguments;
    // "[options] [disk image]": each bracketed part in italics inside its brackets.
    std::string line;
    for (size_t i = 0; i < args.size();) {
        size_t open = args.find('[', i);
        size_t close = open == std::string::npos ? std::string::npos : args.find(']', open);
        if (close == std::string::npos) {
            line += roff(args.substr(i));
            break;
        }
        line += roff(args.substr(i, open - i)) + "[\\fI" +
                roff(args.substr(open + 1, close - open - 1)) + "\\fR]";
        i = close + 1;
    }
    return out + trim(line) + "\n";
}

std::string manOptions(const helpText& help) {
    std::string out;
    for (const option& o : help.options) {
        out += ".TP\n\\fB\\-" + o.name + "\\fR";
        if (o.type == "bool") {
            out += " [\\fBtrue\\fR|\\fBfalse\\fR]";
        } else {
            out += " \\fI" + o.type + "\\fR";
        }
        if (!o.alias.empty()) out += ", \\fB\\-" + o.alias + "\\fR";
        out += "\n" + roff(o.text) + "\n";
        // An empty string is no default.
        if (!o.defaultText.empty() && o.defaultText != "\"\"") {
            out += ".br\nDefault: " + roff(o.defaultText) + ".\n";
        }
    }
    return out;
}

// A step "wait-text TEXT [SECONDS]": its name in bold, its arguments in italics.
std::string manSteps(const helpText& help) {
    const section* steps = nullptr;
    for (const section& s : help.sections) {
        if (startsWith(s.title, "Steps")) steps = &s;
    }
    if (!steps) fail(help.program + " -help lists no steps");
    std::string out;
    for (const entry& e : steps->entries) {
        std::istringstream words(e.head);
        std::string word;
        words >> word;
        out += ".TP\n\\fB" + roff(word) + "\\fR";
        while (words >> word) {
            bool optional = word.front() == '[' && word.back() == ']';
            std::string name = optional ? word.substr(1, word.size() - 2) : word;
            out += optional ? " [\\fI" + roff(name) + "\\fR]" : " \\fI" + roff(name) + "\\fR";
        }
        out += "\n" + roff(e.text) + "\n";
    }
    return out;
}

std::string manKeys(const std::string& readmeName) {
    std::vector<std::string> readme = lines(readFile(readmeName));
    size_t i = 0;
    while (i < readme.size() && trim(readme[i]) != "| key | does |") i++;
    if (i + 1 >= readme.size()) fail(readmeName + " has no key table (\"| key | does |\")");
    std::string out;
    for (i += 2; i < readme.size() && startsWith(readme[i], "| "); i++) {
        std::string row = trim(readme[i]);
        size_t bar = row.find(" | ");
        if (bar == std::string::npos || row.back() != '|') {
            fail(readmeName + ": not a row of the key table: " + row);
        }
        std::string key = trim(row.substr(2, bar - 2));
        std::string does = trim(row.substr(bar + 3, row.size() - bar - 4));
        out += ".TP\n.B " + roff(key) + "\n" + roffMarkdown(does) + "\n";
    }
    if (out.empty()) fail(readmeName + ": the key table has no row");
    return out;
}

std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) {
        text.replace(at, from.size(), to);
    }
    return text;
}

int man(const std::vector<std::string>& args) {
    if (args.size() != 6) fail("usage: docGenerator man PROGRAM TEMPLATE README VERSION DATE OUT");
    helpText help = parseHelp(args[0], runHelp(args[0]));
    std::string out;
    for (const std::string& line : lines(readFile(args[1]))) {
        if (line == "@SYNOPSIS@") {
            out += manSynopsis(help);
        } else if (line == "@OPTIONS@") {
            out += manOptions(help);
        } else if (line == "@STEPS@") {
            out += manSteps(help);
        } else if (line == "@KEYS@") {
            out += manKeys(args[2]);
        } else {
            out += replaceAll(replaceAll(line, "@VERSION@", args[3]), "@DATE@", args[4]) + "\n";
        }
    }
    writeFile(args[5], out);
    return 0;
}

int bash(const std::vector<std::string>& args) {
    if (args.size() < 3) fail("usage: docGenerator bash TEMPLATE OUT NAME=PROGRAM...");
    std::string variables;
    for (size_t i = 2; i < args.size(); i++) {
        size_t eq = args[i].find('=');
        if (eq == std::string::npos) fail("not NAME=PROGRAM: " + args[i]);
        std::string name = args[i].substr(0, eq);
        helpText help = parseHelp(args[i].substr(eq + 1), runHelp(args[i].substr(eq + 1)));
        std::string all = "-help", values;
        for (const option& o : help.options) {
            all += " -" + o.name + (o.alias.empty() ? "" : " -" + o.alias);
            if (o.type != "bool") {
                values += (values.empty() ? "-" : " -") + o.name +
                          (o.alias.empty() ? "" : " -" + o.alias);
            }
        }
        variables += "_vantor_options_" + name + "='" + all + "'\n";
        variables += "_vantor_values_" + name + "='" + values + "'\n";
    }
    std::string out;
    for (const std::string& line : lines(readFile(args[0]))) {
        out += line == "@OPTIONS@" ? variables : line + "\n";
    }
    writeFile(args[1], out);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (!args.empty() && args[0] == "man") return man({args.begin() + 1, args.end()});
    if (!args.empty() && args[0] == "bash") return bash({args.begin() + 1, args.end()});
    fail("usage: docGenerator man|bash ...");
}
