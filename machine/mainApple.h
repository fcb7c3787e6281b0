// Start-up of the graphical program: the command line, the four models and the card
// layout.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "machine/apple2.h"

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

// What a main ROM is loaded for: LoadRom picks it from the model the machine was given
// (any for a machine without one).
enum class mainRomUse { any, apple2plus, base64a, apple2e, apple2eEnh, console };

// Throws startupError naming `file` when the image cannot be a main ROM for `use`: a size
// other than 12 KB ($D000-$FFFF) or 16 KB ($C000-$FFFF), 12 KB for a IIe model (its
// $C100-$CFFF firmware is missing), a reset vector outside the ROM the processor sees at
// reset, or identification bytes ($FBB3, $FBC0) of another model. Real dumps are named by
// their checksums.
void checkMainRom(const std::vector<uint8_t>& data, const std::string& file, mainRomUse use);

// Base 64A: builds the four 12 KB ROM pages from the six files
// namePrefix + "BASE64A_D0.BIN" .. "BASE64A_F8.BIN" and shows page 0. Throws the
// resource error of a file that cannot be read.
void loadBase64aRom(Apple2* a, const std::string& namePrefix = "<internal>/");
// The same from one 48 KB image of the four pages one after the other (the dump the ROM
// folder recognises). Throws the error of a file that cannot be read or has another size.
void loadBase64aRomImage(Apple2* a, const std::string& file);

// Base 64A: its annunciators 0 and 1 select the ROM page; registered over the common
// Apple II switches.
void addBase64aSoftSwitches(ioC0Page& io);
