// The byte streams of a machine state: little-endian integers, byte blocks and strings,
// written into a growing buffer and read back with every read checked against the end.
// A component writes its fields in a fixed order and reads them back in the same order.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

// A state that cannot be read or written; the text is the message.
class stateError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// An image a state names, as the machine state's checks let it through before any part of
// the state is read: only these may be opened, and a read-only one is never written.
struct stateImage {
    std::string path;
    // It differs from the image the state was saved with (or the state records nothing of
    // it): the medium keeps its changes in memory.
    bool readOnly = false;
    // Its content as checked, for the media read whole (floppies); empty for block images.
    std::vector<uint8_t> bytes;
};

// What a part of a state does to its component once every part has been read and checked.
// It cannot fail.
using stateCommit = std::function<void()>;

class stateWriter {
  public:
    // The bytes written, but for the blocks left in place.
    std::vector<uint8_t> out;

    void u8(uint8_t v) { out.push_back(v); }
    void boolean(bool v) { u8(v ? 1 : 0); }
    void u16(uint16_t v) { little(v, 2); }
    void u32(uint32_t v) { little(v, 4); }
    void u64(uint64_t v) { little(v, 8); }
    void i32(int32_t v) { u32(uint32_t(v)); }
    void f64(double v) {
        uint64_t bits;
        std::memcpy(&bits, &v, 8);
        u64(bits);
    }
    void bytes(const uint8_t* data, size_t n) { out.insert(out.end(), data, data + n); }
    // A block with its length in front.
    void block(std::span<const uint8_t> data) {
        u64(data.size());
        bytes(data.data(), data.size());
    }
    // A block whose bytes are not copied: they are read where they are when the content is
    // taken, so they must neither move nor change until then (the machine's RAM during a
    // save, which runs on the emulation thread).
    void blockInPlace(std::span<const uint8_t> data) {
        u64(data.size());
        placed.push_back({out.size(), data});
        placedBytes += data.size();
    }
    // The length of the content so far, the blocks left in place included.
    size_t size() const { return out.size() + placedBytes; }
    // Overwrites the 8 bytes at `at` with v; `at` is a position in `out`.
    void patch64(size_t at, uint64_t v) {
        for (int i = 0; i < 8; i++) out[at + size_t(i)] = uint8_t(v >> (8 * i));
    }
    // Calls f with each run of the content in order.
    template <typename F>
    void forEachPart(F f) const {
        size_t from = 0;
        for (const auto& [at, data] : placed) {
            if (at > from) f(std::span<const uint8_t>(out.data() + from, at - from));
            if (!data.empty()) f(data);
            from = at;
        }
        if (out.size() > from) f(std::span<const uint8_t>(out.data() + from, out.size() - from));
    }
    // The whole content in one buffer.
    std::vector<uint8_t> flat() && {
        if (placed.empty()) return std::move(out);
        std::vector<uint8_t> all;
        all.reserve(size());
        forEachPart([&](std::span<const uint8_t> p) { all.insert(all.end(), p.begin(), p.end()); });
        return all;
    }
    void str(const std::string& s) {
        u32(uint32_t(s.size()));
        out.insert(out.end(), s.begin(), s.end());
    }

  private:
    void little(uint64_t v, int n) {
        for (int i = 0; i < n; i++) out.push_back(uint8_t(v >> (8 * i)));
    }

    struct placedBlock {
        size_t at;  // where in `out` its bytes belong
        std::span<const uint8_t> data;
    };
    std::vector<placedBlock> placed;
    size_t placedBytes = 0;
};

class stateReader {
  public:
    // `what` names the part being read in the messages ("CPU", "card in slot 6").
    stateReader(std::span<const uint8_t> data, std::string what)
        : data(data), what(std::move(what)) {}

    uint8_t u8() { return uint8_t(little(1)); }
    bool boolean() {
        uint8_t v = u8();
        if (v > 1) fail("a flag that is neither 0 nor 1");
        return v != 0;
    }
    uint16_t u16() { return uint16_t(little(2)); }
    uint32_t u32() { return uint32_t(little(4)); }
    uint64_t u64() { return little(8); }
    int32_t i32() { return int32_t(u32()); }
    double f64() {
        uint64_t bits = u64();
        double v;
        std::memcpy(&v, &bits, 8);
        return v;
    }
    // `n` bytes in place; valid as long as the data read.
    std::span<const uint8_t> bytes(size_t n) {
        need(n);
        auto s = data.subspan(pos, n);
        pos += n;
        return s;
    }
    // A block written by stateWriter::block, which must be `expected` bytes long.
    std::span<const uint8_t> block(size_t expected) {
        uint64_t n = u64();
        if (n != expected) {
            fail("a block of " + std::to_string(n) + " bytes where " + std::to_string(expected) +
                 " were expected");
        }
        return bytes(size_t(n));
    }
    std::span<const uint8_t> anyBlock() {
        uint64_t n = u64();
        if (n > remaining()) fail("a block longer than its section");
        return bytes(size_t(n));
    }
    std::string str() {
        uint32_t n = u32();
        auto s = bytes(n);
        return std::string(s.begin(), s.end());
    }
    // An integer in [low, high].
    int32_t range(int32_t low, int32_t high) {
        int32_t v = i32();
        if (v < low || v > high) fail("a value out of range (" + std::to_string(v) + ")");
        return v;
    }

    // The images the parts of this state may name.
    void allowImages(const std::vector<stateImage>* list) { images = list; }
    // The image `path` as the checks let it through; a name they did not see is refused.
    const stateImage& image(const std::string& path) const {
        if (images)
            for (const stateImage& i : *images)
                if (i.path == path) return i;
        fail("it names an image it does not record (" + path + ")");
    }

    size_t remaining() const { return data.size() - pos; }
    // Every byte of the section must have been read.
    void end() {
        if (remaining() != 0) fail(std::to_string(remaining()) + " bytes too many");
    }
    [[noreturn]] void fail(const std::string& problem) const {
        throw stateError("The state of the " + what + " is damaged: " + problem);
    }

  private:
    void need(size_t n) {
        if (n > remaining()) fail("it ends too early");
    }
    uint64_t little(int n) {
        need(size_t(n));
        uint64_t v = 0;
        for (int i = 0; i < n; i++) v |= uint64_t(data[pos + size_t(i)]) << (8 * i);
        pos += size_t(n);
        return v;
    }

    std::span<const uint8_t> data;
    size_t pos = 0;
    std::string what;
    const std::vector<stateImage>* images = nullptr;
};
