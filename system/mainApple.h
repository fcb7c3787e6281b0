// Start-up of the graphical program: the command line, and the machine it describes built
// from the model (models.h), its ROMs and the cards of the card table (cardTable.h).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "machine/apple2.h"
#include "system/models.h"

class optionSet;

// A program built on this start-up: its options follow the common ones in the same table
// and are parsed with them; it sees the parsed values before anything is built.
struct mainAppleExtension {
    std::string program = "vantorsdl";
    std::function<void(optionSet&)> addOptions;
    // Printed after the option list on a help request.
    std::string helpFooter;
    // After parsing (the positional image applied), before the machine is built: the names
    // of the images of -disk, -diskb, -hd and -disk35, which it may change. May throw
    // startupError.
    std::function<void(optionSet&, const std::vector<std::string*>& images)> parsed;
    // Whether the user's configuration file and ROM folder are read when no option names
    // others (-config, -romPath).
    bool userFiles = true;
};

// Builds the machine described by the arguments that follow the program name, and the
// configuration file's settings where the arguments leave them. Returns nullptr when the
// program was only asked to print something (the WOZ information of -woz, the character
// map of -dumpChars, the ROM images of -listRoms): it has done its work and ends with status 0.
// Throws optionExit for a help request or a bad command line, startupError (or
// programStop) with the message for every other problem.
std::unique_ptr<Apple2> MainApple(const std::vector<std::string>& args,
                                  const mainAppleExtension& extension = {});

// MainApple for a main(): catches every start-up failure, prints its message on standard
// error (the help text on standard output) and returns the exit status. On success it
// returns 0 with `machine` set, or left empty when there is nothing to run:
//
//     std::unique_ptr<Apple2> a;
//     int status = runMainApple(argc, argv, a);
//     if (!a) return status;
int runMainApple(const std::vector<std::string>& args, std::unique_ptr<Apple2>& machine,
                 const mainAppleExtension& extension = {});
int runMainApple(int argc, char** argv, std::unique_ptr<Apple2>& machine);
