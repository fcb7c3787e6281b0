// Reading the embedded store: a path lookup and a zlib inflater over the gzip stream of the
// entry, started anew on every open.
#include "resources/assets.h"

#include <zlib.h>

#include <algorithm>
#include <vector>

#include "common/errors.h"
#include "resources/resources.h"

// The path is cut at each slash into elements kept on a stack, and ".." takes the last one off.
// For "a/./b//../c" the stack grows to a, b, then loses b and gains c, which gives "/a/c".
std::string cleanAssetPath(std::string_view path) {
    std::vector<std::string_view> elements;
    size_t start = 0;
    // The bound is inclusive so that an empty path or one ending in a slash gets a last, empty
    // element, which is dropped. A start beyond the size would make substr throw.
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        std::string_view element = path.substr(start, end - start);
        if (element == "..") {
            if (!elements.empty()) elements.pop_back();
        } else if (!element.empty() && element != ".") {
            elements.push_back(element);
        }
        start = end + 1;
    }
    if (elements.empty()) return "/";
    std::string cleaned;
    for (std::string_view element : elements) {
        cleaned += '/';
        cleaned += element;
    }
    return cleaned;
}

namespace {

// Stands for "/": it can be opened, but a read throws. It keeps only a view of the name, so the
// text of the store's root must outlive it.
class directoryFile : public assetFile {
public:
    explicit directoryFile(std::string_view name) : name(name) {}
    size_t Read(uint8_t*, size_t) override {
        throw resourceError("cannot Read from directory " + std::string(name));
    }
    void Close() override {}

private:
    std::string_view name;
};

// Inflates straight out of the embedded bytes, without a copy of them. zlib keeps pointers to
// stream and header, so an object must stay where it was built; Open hands it out by pointer.
class gzipFile : public assetFile {
public:
    gzipFile(const compressedFileInfo& entry, std::string key) : key(std::move(key)) {
        const std::span<const uint8_t> content = entry.compressedContent;
        // zlib declares its input pointer non-const but only reads through it.
        stream.next_in = const_cast<Bytef*>(content.data());
        stream.avail_in = static_cast<uInt>(content.size());
        // 16 + 15: a gzip wrapper only, with the largest window.
        if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK) {
            stopProgram(std::string("unexpected error reading own gzip compressed bytes: ") +
                        (stream.msg ? stream.msg : "cannot start the decompressor"));
        }
        // Set once inflateInit2 has succeeded and before the header is read, because readHeader
        // calls Close on failure and Close frees the stream only when this is set.
        open = true;
        readHeader();
    }
    ~gzipFile() override { Close(); }

    size_t Read(uint8_t* buffer, size_t size) override {
        if (!open) throw resourceError("read " + key + ": file already closed");
        if (finished || size == 0) return 0;
        stream.next_out = buffer;
        // avail_out is narrower than size_t on 64-bit hosts. A request above 1 GiB gets a shorter
        // count.
        stream.avail_out = static_cast<uInt>(std::min<size_t>(size, 1u << 30));
        const uInt wanted = stream.avail_out;
        // inflate can succeed without output, so it is called until a byte comes: a return of 0
        // then means the end.
        while (stream.avail_out == wanted) {
            int status = inflate(&stream, Z_NO_FLUSH);
            if (status == Z_STREAM_END) {
                // The last bytes may come together with the end. They are returned now, and the
                // next call returns 0.
                finished = true;
                break;
            }
            if (status == Z_BUF_ERROR && stream.avail_in == 0) {
                throw resourceError("read " + key + ": unexpected EOF");
            }
            if (status != Z_OK) {
                throw resourceError("read " + key + ": " +
                                    (stream.msg ? stream.msg : zError(status)));
            }
        }
        return wanted - stream.avail_out;
    }

    // May be called repeatedly, and the destructor calls it too; the flag keeps inflateEnd to one
    // call.
    void Close() override {
        if (open) inflateEnd(&stream);
        open = false;
    }

private:
    // The header is read on open, so a broken one is found before any content is used.
    void readHeader() {
        inflateGetHeader(&stream, &header);
        Bytef none = 0;
        for (;;) {
            // zlib refuses a null output pointer, so it gets a real one with no room. Z_BLOCK
            // makes it stop after the header.
            stream.next_out = &none;
            stream.avail_out = 0;
            int status = inflate(&stream, Z_BLOCK);
            // done is 1 once a gzip header is complete, -1 when the data is not gzip.
            if (status == Z_OK && header.done == 1) return;
            if (status == Z_OK && header.done == 0) continue;
            const char* reason = status == Z_BUF_ERROR ? "unexpected EOF"
                                 : stream.msg          ? stream.msg
                                                       : zError(status);
            std::string message =
                std::string("unexpected error reading own gzip compressed bytes: ") + reason;
            Close();
            stopProgram(message);
        }
    }

    std::string key;
    z_stream stream{};
    gz_header header{};
    bool open = false;
    bool finished = false;
};

}  // namespace

std::unique_ptr<assetFile> assetStore::Open(std::string_view path) const {
    std::string key = cleanAssetPath(path);
    if (key == "/") return std::make_unique<directoryFile>(root.name);
    // The view points into key, which lives until the search is over.
    std::string_view name = std::string_view(key).substr(1);
    for (const compressedFileInfo& entry : root.entries) {
        if (entry.name == name) return std::make_unique<gzipFile>(entry, key);
    }
    throw resourceError("open " + key + ": file does not exist");
}
