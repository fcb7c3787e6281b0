#include "system/configFile.h"

#include <cstdlib>
#include <filesystem>

#include "common/errors.h"
#include "system/options.h"
#include "resources/resources.h"

namespace {

std::string trim(const std::string& s) {
    const char* blanks = " \t\r\f\v";
    size_t first = s.find_first_not_of(blanks);
    if (first == std::string::npos) return "";
    return s.substr(first, s.find_last_not_of(blanks) - first + 1);
}

}  // namespace

std::string defaultConfigFile() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    if (config && config[0] == '/') return std::string(config) + "/vantor/vantor.conf";
    const char* home = std::getenv("HOME");
    if (home && home[0]) return std::string(home) + "/.config/vantor/vantor.conf";
    return "";
}

void readConfigFile(optionSet& opts, const std::string& file, bool required) {
    std::error_code ec;
    if (!required && !std::filesystem::exists(file, ec)) return;
    std::vector<uint8_t> bytes;
    try {
        bytes = loadHostFile(file);
    } catch (const resourceError& e) {
        throw startupError(std::string("Cannot read the configuration file: ") + e.what());
    }
    const std::string text(bytes.begin(), bytes.end());
    size_t start = 0;
    for (int line = 1; start < text.size(); line++) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string content = trim(text.substr(start, end - start));
        start = end + 1;
        if (content.empty() || content[0] == '#') continue;
        size_t eq = content.find('=');
        if (eq == std::string::npos) {
            throw startupError(
                strprintf("Bad configuration file %s, line %d: \"%s\" is not name = value",
                          file.c_str(), line, content.c_str()));
        }
        const std::string key = trim(content.substr(0, eq));
        std::string value = trim(content.substr(eq + 1));
        // A value in double quotes keeps its blanks.
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        std::string wrong;
        if (key == "config" || key == "noConfig" || key == "listRoms") {
            wrong = "a command-line option only";
        } else {
            wrong = opts.configure(key, value);
        }
        if (!wrong.empty()) {
            throw startupError(strprintf("Bad configuration file %s, line %d, key \"%s\": %s",
                                         file.c_str(), line, key.c_str(), wrong.c_str()));
        }
    }
}

void readStartupConfig(optionSet& opts, const std::string& configOption, bool noConfig,
                       bool userFile) {
    if (noConfig) {
        if (opts.isSet("config")) throw startupError("Give -config or -noConfig, not both");
        return;
    }
    if (opts.isSet("config")) {
        readConfigFile(opts, configOption, true);
    } else if (userFile) {
        const std::string file = defaultConfigFile();
        if (!file.empty()) readConfigFile(opts, file, false);
    }
}
