// The configuration file: one `name = value` a line, the names those of the command-line
// options, lines starting with # (after blanks) and blank lines ignored. The command line
// overrides it.
#pragma once

#include <string>

class optionSet;

// $XDG_CONFIG_HOME/vantor/vantor.conf, or ~/.config/vantor/vantor.conf when XDG_CONFIG_HOME
// is unset or not an absolute path; "" when HOME is not set either.
std::string defaultConfigFile();

// Gives the options the command line did not set the values of the file. A missing file is
// an error when `required`, else it is no file. An unknown key, a bad value or a line
// without "=" throws startupError naming the file, the line and the key.
void readConfigFile(optionSet& opts, const std::string& file, bool required);

// The start-up's choice: the file of -config, none with -noConfig, else the user's own when
// `userFile` (the programs that take their settings from it) or none.
void readStartupConfig(optionSet& opts, const std::string& configOption, bool noConfig,
                       bool userFile);
