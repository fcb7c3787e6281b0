// WOZ 1 and WOZ 2 images: a floppy stored as the stream of bits on each track.
//
// The medium turns the bit stream into the bytes the controller sees by modelling time:
// one bit cell every 4 processor cycles, the MC3470 read amplifier (which delays the
// stream by one cell and, after four cells without a flux change, passes on random bits),
// and the controller's shift register, whose completed byte stays visible for two cells.
// WOZ media are read-only.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "floppy/diskette.h"

constexpr std::array<uint8_t, 8> headerWoz1 = {'W', 'O', 'Z', '1', 0xFF, 0x0A, 0x0D, 0x0A};
constexpr std::array<uint8_t, 8> headerWoz2 = {'W', 'O', 'Z', '2', 0xFF, 0x0A, 0x0D, 0x0A};
constexpr int wozTrackEntries = 160;

struct woz2Info {
    // The WOZ 1 part, 37 bytes.
    uint8_t Version = 0;
    uint8_t DiskType = 0;  // 1: 5.25-inch, 2: 3.5-inch
    uint8_t WriteProtected = 0;
    uint8_t Synchronized = 0;
    uint8_t Cleaned = 0;
    std::array<uint8_t, 32> Creator{};
    // WOZ 2 only.
    uint8_t DiskSides = 0;
    uint8_t BootSectorFormat = 0;  // 2: 13-sector
    uint8_t OptimalBitTiming = 0;  // units of 125 ns
    uint16_t CompatibleHardware = 0;
    uint16_t RequiredRAM = 0;   // KB
    uint16_t LargestTrack = 0;  // 512-byte blocks
};

struct disketteTrackWoz {
    uint32_t bitCount = 0;
    std::span<const uint8_t> data;  // into fileWoz::content
};

class fileWoz {
  public:
    fileWoz() = default;
    fileWoz(const fileWoz&) = delete;  // the tracks point into `content`
    fileWoz& operator=(const fileWoz&) = delete;

    int version = 0;
    woz2Info info;
    std::vector<uint8_t> trackMap;  // one entry per quarter track; $FF: no data
    // The FLUX chunk of WOZ 2.1 (a second map, to tracks of flux timings), or empty.
    std::vector<uint8_t> fluxMap;
    std::array<disketteTrackWoz, wozTrackEntries> tracks{};
    std::optional<std::map<std::string, std::string>> meta;
    std::vector<uint8_t> content;  // the whole file; the tracks point into it

    // The track under a quarter track, or nullptr when there is none.
    const disketteTrackWoz* trackAt(int quarterTrack) const;
    // Whether some quarter track of the track map leads to bits.
    bool hasBitTracks() const;
    void dump() const;
};

bool isFileWoz(std::span<const uint8_t> data);
// Throws startupError with the system's message for a malformed file.
std::shared_ptr<fileWoz> newFileWoz(std::span<const uint8_t> data);

class disketteWoz : public diskette {
  public:
    explicit disketteWoz(std::shared_ptr<const fileWoz> file) : data(std::move(file)) {}

    std::shared_ptr<const fileWoz> data;
    uint32_t position = 0;
    uint64_t cycle = 0;
    uint8_t mc3470Buffer = 0;
    uint8_t latch = 0;
    uint8_t visibleLatch = 0;
    int8_t visibleLatchCountDown = 0;
    // Noise source of the amplifier: the same fixed seed on every run.
    uint32_t noiseState = 0x2545F491u;
    bool writeReported = false;

    void powerOff(uint64_t) override {}
    void powerOn(uint64_t) override {}
    void insertedAt(uint64_t now) override { cycle = now; }
    uint8_t read(int quarterTrack, uint64_t cycle) override;
    // Not supported: reported once, the disk is left as it was.
    void write(int quarterTrack, uint8_t value, uint64_t cycle) override;
    void saveState(stateWriter& w) const override;
    void loadState(stateReader& r) override;

  private:
    bool noiseBit();
};

std::shared_ptr<disketteWoz> newDisquetteWoz(std::shared_ptr<const fileWoz> file);
