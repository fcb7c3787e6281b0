#include "system/romFolder.h"

#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "common/errors.h"
#include "resources/resources.h"

namespace {

bool knownSize(uintmax_t size) {
    for (const knownRomDump& k : knownRomDumps())
        if (k.size == size) return true;
    return false;
}

}  // namespace

const knownRomDump* findKnownRomDump(const std::vector<uint8_t>& data) {
    if (!knownSize(data.size())) return nullptr;
    uint32_t crc = uint32_t(crc32(0L, Z_NULL, 0));
    crc = uint32_t(crc32(crc, data.data(), uInt(data.size())));
    for (const knownRomDump& k : knownRomDumps())
        if (k.size == data.size() && k.crc == crc) return &k;
    return nullptr;
}

std::string defaultRomFolder() {
    const char* data = std::getenv("XDG_DATA_HOME");
    if (data && data[0] == '/') return std::string(data) + "/vantor/roms";
    const char* home = std::getenv("HOME");
    if (home && home[0]) return std::string(home) + "/.local/share/vantor/roms";
    return "";
}

std::string romFolderScan::find(romRole role, const std::string& model) const {
    for (const romFolderFile& f : files) {
        if (!f.dump || !f.sameAs.empty() || f.dump->role != role) continue;
        if (f.dump->model[0] && model != f.dump->model) continue;
        return f.path;
    }
    return "";
}

romFolderScan scanRomFolder(const std::string& folder) {
    namespace fs = std::filesystem;
    romFolderScan scan;
    scan.folder = folder;
    std::error_code ec;
    if (folder.empty()) return scan;
    if (!fs::is_directory(folder, ec)) {
        scan.notFolder = fs::exists(folder, ec);
        return scan;
    }
    scan.found = true;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code fileError;
        romFolderFile f;
        f.path = it->path().string();
        if (!it->is_regular_file(fileError)) {
            // Folders, devices and FIFOs are no files; a link to nothing is one unread.
            if (it->is_symlink(fileError) && !fs::exists(it->path(), fileError)) {
                f.skipped = "cannot be read: a link to nothing";
                scan.files.push_back(std::move(f));
            }
            continue;
        }
        f.size = it->file_size(fileError);
        if (fileError) f.skipped = "cannot be read: " + fileError.message();
        scan.files.push_back(std::move(f));
    }
    std::sort(scan.files.begin(), scan.files.end(),
              [](const romFolderFile& a, const romFolderFile& b) { return a.path < b.path; });

    for (romFolderFile& f : scan.files) {
        if (!f.skipped.empty()) continue;
        if (f.size > romFolderMaxFileSize) {
            f.skipped = strprintf("larger than %ju bytes, not a ROM", romFolderMaxFileSize);
            continue;
        }
        // Only a file of a known dump's size can be one: the others are not read.
        if (!knownSize(f.size)) continue;
        std::vector<uint8_t> data;
        try {
            data = loadHostFile(f.path);
        } catch (const resourceError& e) {
            f.skipped = std::string("cannot be read: ") + e.what();
            continue;
        }
        f.dump = findKnownRomDump(data);
        if (!f.dump) continue;
        for (const romFolderFile& earlier : scan.files) {
            if (&earlier == &f) break;
            if (earlier.dump == f.dump && earlier.sameAs.empty()) {
                f.sameAs = earlier.path;
                break;
            }
        }
    }
    return scan;
}

namespace {

std::string baseName(const std::string& path) {
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::string romListing(const romFolderScan& scan, const std::vector<romUse>& uses) {
    std::string out;
    if (scan.folder.empty()) {
        out += "ROM folder: none\n";
    } else {
        out += "ROM folder: " + scan.folder + scan.absence() + "\n";
    }
    for (const romUse& u : uses) {
        out += "  " + u.image + ": " + u.file;
        switch (u.from) {
            case romUse::source::option:
                out += " (named by " + u.option + ")";
                break;
            case romUse::source::folder:
                out += " (from the ROM folder)";
                break;
            default:
                out += " (built in)";
                break;
        }
        out += "\n";
    }
    std::string recognised, other;
    for (const romFolderFile& f : scan.files) {
        const std::string name = baseName(f.path);
        if (!f.skipped.empty()) {
            other += strprintf("  %s (%ju bytes): skipped, %s\n", name.c_str(), f.size,
                               f.skipped.c_str());
        } else if (!f.dump) {
            other += strprintf("  %s (%ju bytes): not recognised\n", name.c_str(), f.size);
        } else {
            recognised += "  " + name + ": " + f.dump->what;
            if (!f.sameAs.empty())
                recognised += ", the same as " + baseName(f.sameAs) + " (not used)";
            recognised += "\n";
        }
    }
    if (!recognised.empty()) out += "Recognised files:\n" + recognised;
    if (!other.empty()) out += "Other files:\n" + other;
    return out;
}

std::string describeFirmware(const std::vector<romUse>& uses) {
    int files = 0;
    std::string main;
    for (const romUse& u : uses) {
        // An image of the store named by its option is built in too.
        if (u.from == romUse::source::builtIn || IsInternalResource(u.file)) continue;
        if (main.empty() && u.image.starts_with("main ROM")) {
            main = baseName(u.file);
        } else {
            files++;
        }
    }
    if (main.empty() && files == 0) return "";
    if (main.empty()) main = "built-in main ROM";
    if (files == 0) return main;
    return strprintf("%s and %d other ROM file%s", main.c_str(), files, files == 1 ? "" : "s");
}

std::string romFolderHelp(const romFolderScan& scan) {
    std::string out = "ROM folder:\n  ";
    if (scan.folder.empty()) return out + "none\n        every image is the built-in one\n";
    out += scan.folder + scan.absence() + "\n";
    std::string served;
    for (const romFolderFile& f : scan.files) {
        if (!f.dump || !f.sameAs.empty() || !f.skipped.empty()) continue;
        served += "        " + std::string(f.dump->what) + ": " + baseName(f.path) + "\n";
    }
    if (served.empty()) return out + "        no known dump: every image is the built-in one\n";
    return out + served + "        the built-in images serve the rest; -listRoms shows a model's\n";
}
