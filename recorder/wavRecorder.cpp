/*
 * Turns speaker clicks, stamped with their cycle, into 16-bit stereo samples, adds them to what a
 * Mockingboard renders, and writes the result as a WAV file. Click() queues the cycles; advance()
 * renders a chunk at a time, with speakerSamples() for the speaker, and store() passes each chunk
 * to the sink and to a temporary file. position, sampleFraction and the click list carry the
 * speaker's place from one call to the next. finish() puts the header in front of the stored
 * samples.
 */
#include "recorder/wavRecorder.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "cards/cardMockingboard.h"
#include "common/errors.h"
#include "common/wholeFile.h"
#include "machine/apple2.h"

namespace {

constexpr uint32_t unitsPerCycle = cardMockingboard::unitsPerCycle;
constexpr uint32_t unitsPerSample = cardMockingboard::unitsPerSample;
constexpr int32_t speakerLevel = 8000;
// The coupling filter's pole, as the Mockingboard's, in 1/65536.
constexpr int64_t filterPole = 65365;
constexpr uint64_t headerBytes = 44;

void put16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

void put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; i++) p[i] = uint8_t(v >> (8 * i));
}

}  // namespace

wavRecorder::wavRecorder(std::string fileName) : name(std::move(fileName)) {
    chunk.resize(2 * chunkFrames);
    if (name.empty()) return;
    data = std::tmpfile();
    if (!data) {
        throw startupError("Cannot record the sound for " + name + ": " +
                           std::strerror(errno != 0 ? errno : EIO));
    }
}

wavRecorder::~wavRecorder() {
    if (data) std::fclose(data);
}

void wavRecorder::start(Apple2& a) {
    for (auto& c : a.cards) {
        if (auto* m = dynamic_cast<cardMockingboard*>(c.get())) {
            board = m;
            break;
        }
    }
    restart(a.cpu->GetCycles());
}

// Waiting clicks belong to the old count and are dropped. The speaker's position and the filter's
// state are kept, so the sound goes on from the level it had.
void wavRecorder::restart(uint64_t cycle) {
    position = cycle;
    sampleFraction = 0;
    clickCount = 0;
    if (board) board->skipTo(cycle);
}

void wavRecorder::Click(uint64_t cycle) {
    if (clickCount == clickCapacity) advance(cycle);
    // Only clicks the speaker has not passed yet; a full list drops the newest.
    if (cycle >= position && clickCount < clickCapacity) clicks[clickCount++] = cycle;
}

size_t wavRecorder::speakerSamples(uint64_t until, size_t wanted, int16_t* out, size_t capacity) {
    size_t done = 0;
    size_t used = 0;
    while (done < capacity && (wanted == 0 || done < wanted)) {
        // A sample need not last a whole number of cycles, so the remainder is carried on: with 10
        // units a cycle and 213 a sample, say, the lengths run 21, 21, 21, 22.
        const uint32_t units = sampleFraction + unitsPerSample;
        const uint64_t length = units / unitsPerCycle;
        if (wanted == 0 && position + length > until) break;
        // The level summed over the sample's cycles, toggled at each click.
        const uint64_t end = position + length;
        // For a sample of 21 cycles from 1000, with the speaker low and one click at 1007, sum
        // becomes 14 * 8000 = 112000 and the mean x 5333.
        int64_t sum = 0;
        uint64_t at = position;
        while (used < clickCount && clicks[used] < end) {
            // A click stamped earlier than the one before it counts from there, so no stretch is
            // negative.
            const uint64_t click = std::max(clicks[used], at);
            if (speakerHigh) sum += int64_t(click - at) * speakerLevel;
            at = click;
            speakerHigh = !speakerHigh;
            used++;
        }
        if (speakerHigh) sum += int64_t(end - at) * speakerLevel;
        sampleFraction = units % unitsPerCycle;
        position = end;

        const int32_t x = int32_t(sum / int64_t(length));
        // The input's change is added while the old output shrinks by 65365/65536, so under a
        // constant level the output halves in about 265 samples.
        const int64_t y = (int64_t(x - filterIn) << 8) + ((filterPole * filterOut) >> 16);
        filterIn = x;
        filterOut = y;
        const int32_t s = int32_t(y >> 8);
        for (size_t side = 0; side < 2; side++) {
            int16_t& v = out[2 * done + side];
            v = int16_t(std::clamp(int32_t(v) + s, -32768, 32767));
        }
        done++;
    }
    std::copy(clicks.begin() + long(used), clicks.begin() + long(clickCount), clicks.begin());
    clickCount -= used;
    return done;
}

void wavRecorder::store(const int16_t* samples, size_t count) {
    if (count == 0) return;
    // The sink comes first, so it gets the samples even without a file or after a write error.
    if (sink) sink(samples, count);
    if (!data || !failure.empty()) return;
    uint8_t bytes[4 * chunkFrames];
    for (size_t i = 0; i < 2 * count; i++) put16(bytes + 2 * i, uint16_t(samples[i]));
    if (std::fwrite(bytes, 4, count, data) != count) {
        failure = std::strerror(errno != 0 ? errno : EIO);
        return;
    }
    frames += count;
    // The header's sizes are 32 bits wide, which leaves room for 1073741812 frames, about 6.2
    // hours at 48 kHz.
    if (headerBytes + 4 * frames > 0xFFFFFFFFu) failure = "the run is too long for a WAV file";
}

void wavRecorder::advance(uint64_t cycle) {
    if (cycle < position) {
        restart(cycle);
        return;
    }
    for (;;) {
        size_t n;
        if (board) {
            n = board->render(cycle, chunk.data(), chunkFrames);
            // The speaker makes as many samples as the board did. An n of 0 would mean no wanted
            // count, but the capacity, then also 0, ends the loop at once.
            speakerSamples(cycle, n, chunk.data(), n);
        } else {
            std::fill(chunk.begin(), chunk.end(), int16_t(0));
            n = speakerSamples(cycle, 0, chunk.data(), chunkFrames);
        }
        store(chunk.data(), n);
        if (n < chunkFrames) return;
    }
}

std::string wavRecorder::finish(uint64_t cycle) {
    advance(cycle);
    if (!data) return "";
    if (failure.empty() && std::fflush(data) != 0) failure = std::strerror(errno);
    if (!failure.empty()) return "cannot write " + name + ": " + failure;
    auto error = writeWholeFile(name, [&](std::FILE* f) -> std::string {
        uint8_t header[headerBytes];
        std::memcpy(header, "RIFF", 4);
        // The RIFF size leaves out the first 8 bytes: one second, 48000 frames, is 192000 bytes of
        // data and gives 192036 here.
        put32(header + 4, uint32_t(headerBytes - 8 + 4 * frames));
        std::memcpy(header + 8, "WAVEfmt ", 8);
        put32(header + 16, 16);
        put16(header + 20, 1);  // PCM
        put16(header + 22, 2);
        put32(header + 24, uint32_t(cardMockingboard::sampleRate));
        put32(header + 28, uint32_t(cardMockingboard::sampleRate) * 4);
        put16(header + 32, 4);
        put16(header + 34, 16);
        std::memcpy(header + 36, "data", 4);
        put32(header + 40, uint32_t(4 * frames));
        if (std::fwrite(header, 1, sizeof header, f) != sizeof header) return "";
        std::rewind(data);
        std::vector<uint8_t> buffer(1 << 16);
        for (uint64_t left = 4 * frames; left > 0;) {
            const size_t n = size_t(std::min<uint64_t>(left, buffer.size()));
            if (std::fread(buffer.data(), 1, n, data) != n) return "the recorded samples are lost";
            if (std::fwrite(buffer.data(), 1, n, f) != n) return "";
            left -= n;
        }
        return "";
    });
    if (error) return "cannot write " + name + ": " + error->cause;
    return "";
}
