// The embedded image store: the ROM images, character generator ROMs and the boot floppy
// carried inside the program, each a gzip stream generated at build time from romdumps/
// by tools/storeGenerator. The store is read-only and flat: "/" holds every file.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

// A file of the store.
struct compressedFileInfo {
    std::string_view name;                       // without the leading "/"
    int64_t modTime;                             // of the source file, seconds since 1970
    std::span<const uint8_t> compressedContent;  // a complete gzip stream (RFC 1952)
    int64_t uncompressedSize;
};

// The root directory "/", with its files in byte order of their names.
struct dirInfo {
    std::string_view name;
    int64_t modTime;
    std::span<const compressedFileInfo> entries;
};

class assetFile;

struct assetStore {
    dirInfo root;

    // Opens "/" + path, cleaned as a slash-separated path. Throws resourceError "open KEY:
    // file does not exist" for a missing entry, and stops the program when an entry's own
    // gzip header is broken. Opening "/" succeeds but its first read fails.
    std::unique_ptr<assetFile> Open(std::string_view path) const;
};

// A sequential reader over the uncompressed content of one entry; every open decompresses
// from the start.
class assetFile {
public:
    virtual ~assetFile() = default;
    // Fills up to size bytes and returns how many; 0 at the end. Throws resourceError.
    virtual size_t Read(uint8_t* buffer, size_t size) = 0;
    virtual void Close() = 0;
};

// The store built into the program from romdumps/.
extern const assetStore Assets;

// "/" followed by path, with repeated slashes collapsed, "." elements removed and ".."
// elements resolved, never above "/".
std::string cleanAssetPath(std::string_view path);
