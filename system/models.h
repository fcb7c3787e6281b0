// The four models: the processor and soft switches each one has, and its main ROM.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class Apple2;
class ioC0Page;

// The model setters: the machine's name, its processor and the soft switches of the model.
void setApple2plus(Apple2& a);
void setApple2e(Apple2& a);
void setApple2eEnhanced(Apple2& a);
void setBase64a(Apple2& a);

// Loads the main ROM image `filename`, checked against the model the machine was given
// (see checkMainRom). Throws startupError.
void LoadRom(Apple2& a, const std::string& filename);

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
