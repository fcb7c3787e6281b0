// Command-line options: typed options (string, integer, floating point, boolean) with
// defaults and help texts.
//
// Accepted forms: -name value, -name=value, and the same with two dashes. A boolean given
// alone means true; -name=false turns it off, and so does -name false: a boolean followed
// by the word true or false (also True, TRUE, False, FALSE) takes it as its value. Options
// and positional arguments may come in any order; "--" ends the options (it is dropped and
// every later argument is positional) and a lone "-" is a positional argument.
//
// A help request (-h, -help, --help) or a bad command line throws optionExit, which
// carries the exit status and the text to print: status 0 and the option list for help
// (standard output), status 1 and the message followed by the option list for errors
// (standard error). main catches it, prints the text and exits with the status.
#pragma once

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

class optionExit : public std::runtime_error {
  public:
    optionExit(int status, const std::string& text) : std::runtime_error(text), status(status) {}
    int status;
};

class optionSet {
  public:
    explicit optionSet(std::string program, std::string positionalUsage = "");

    // Each returns a reference to the option's value; it stays valid for the life of the set
    // and holds the default until parse() changes it.
    std::string& addString(const std::string& name, const std::string& value,
                           const std::string& help);
    int& addInt(const std::string& name, int value, const std::string& help);
    double& addFloat(const std::string& name, double value, const std::string& help);
    bool& addBool(const std::string& name, bool value, const std::string& help);

    // A second name for an option, accepted wherever the first is; the list shows it with
    // the option.
    void addAlias(const std::string& alias, const std::string& name);
    // What the list shows as the option's default in place of its value.
    void describeDefault(const std::string& name, const std::string& text);

    // Parses the arguments that follow the program name and returns the positional ones.
    std::vector<std::string> parse(const std::vector<std::string>& args);

    // Every option with its type, help text and default, one option per two lines.
    std::string usage() const;
    // Text printed after the option list on a help request.
    std::string helpFooter;

    // Gives the option a value read from a configuration file: checked as a command-line
    // value is, and kept unless the command line set the option. Returns "" when it is
    // taken or overridden, else what is wrong ("unknown key", "invalid value ...").
    std::string configure(const std::string& name, const std::string& value);

    // Whether the option was given on the command line by the last parse(), or by
    // configure().
    bool isSet(const std::string& name) const;
    // The value of a boolean option; false for any other name.
    bool isTrue(const std::string& name) const;

    // Calls `each` with every value given to the option, in order, so that an option given
    // more than once keeps all its values.
    void onEachValue(const std::string& name, std::function<void(const std::string&)> each);

  private:
    struct option {
        std::string name;
        std::string help;
        std::variant<std::string, int, double, bool> value;
        std::string defaultText;
        std::string alias;
        bool set = false;
        std::function<void(const std::string&)> each;
    };

    option* find(const std::string& name);
    const option* find(const std::string& name) const;
    option& add(const std::string& name, const std::string& help);
    [[noreturn]] void fail(const std::string& message) const;
    void assign(option& o, const std::string& text);

    std::string program;
    std::string positionalUsage;
    std::vector<std::unique_ptr<option>> options;
};

// The slot table has eight entries; -1 (any negative value) means no card. A slot above 7
// given to `option` throws startupError.
void checkSlotOption(int slot, const char* option);
