// The ROM folder: a folder where the user keeps dumps of the real machines' ROMs. Its files
// are recognised by their content (size and CRC-32 of the known dumps), whatever their
// names; the built-in images serve whatever the folder does not hold.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

// What a ROM image serves in a machine.
enum class romRole { mainRom, charRom, diskRom, thunderClockRom };

// A dump of a real machine's ROM. `model` is the -model it belongs to, "" for any model.
struct knownRomDump {
    uint32_t crc;
    size_t size;
    const char* what;
    romRole role;
    const char* model;
};

// The table of the dumps known by their CRC-32 (models.cpp).
std::span<const knownRomDump> knownRomDumps();
// The known dump with this content, or nullptr.
const knownRomDump* findKnownRomDump(const std::vector<uint8_t>& data);

// $XDG_DATA_HOME/vantor/roms, or ~/.local/share/vantor/roms when XDG_DATA_HOME is unset or
// not an absolute path; "" when HOME is not set either.
std::string defaultRomFolder();

struct romFolderFile {
    std::string path;
    uintmax_t size = 0;
    // The known dump it is, or nullptr.
    const knownRomDump* dump = nullptr;
    // Why it was skipped ("cannot be read: ..."), "" when it was looked at.
    std::string skipped;
    // An earlier file (by name) with the same content, which is the one used; "" for none.
    std::string sameAs;
};

struct romFolderScan {
    std::string folder;
    bool found = false;                // a folder that does not exist is no error: it holds nothing
    bool notFolder = false;            // the path names something else (a file, a device)
    std::vector<romFolderFile> files;  // by name

    // The first file (by name) that is the dump for `role` on `model`; "" for none.
    std::string find(romRole role, const std::string& model) const;
    // What the listings say after the folder's name when it holds nothing.
    const char* absence() const {
        return found ? "" : notFolder ? " (not a folder)" : " (does not exist)";
    }
};

// Files larger than this are not ROMs: they are skipped without being read.
inline constexpr uintmax_t romFolderMaxFileSize = 1024 * 1024;

// Lists the folder and reads only the files whose size is that of a known dump. Never
// throws: a folder that cannot be listed holds nothing.
romFolderScan scanRomFolder(const std::string& folder);

// An image a machine reads and where it comes from.
struct romUse {
    enum class source { option, folder, builtIn };
    std::string image;  // "main ROM", "Disk II PROM (slot 6)"
    std::string file;   // the name it is loaded by
    source from = source::builtIn;
    std::string option;  // the option that names it ("-rom"), "" for none
};

// What -listRoms prints: the folder, which file serves each image, then the folder's other
// files: those not recognised with their sizes, those skipped with the cause and the copies
// of a file used.
std::string romListing(const romFolderScan& scan, const std::vector<romUse>& uses);

// The firmware in a few words, for a window title: the main ROM's file name ("built-in main
// ROM") and how many other images come from files; "" when every image is built in.
std::string describeFirmware(const std::vector<romUse>& uses);

// For -help, a section of its own: the folder and the dumps it serves.
std::string romFolderHelp(const romFolderScan& scan);
