// WOZ 1 and WOZ 2 images: a floppy stored as the stream of bits on each track.
//
// The medium turns the bit stream into the bytes the controller sees by modelling time:
// one bit cell every 4 processor cycles, the MC3470 read amplifier (which delays the
// stream by one cell and, after four cells without a flux change, passes on random bits),
// and the controller's shift register, whose completed byte stays visible for two cells.
//
// Writing follows the controller's write shift register: each load of the data register
// starts a byte that shifts out one bit per cell, most significant first, followed by zero
// bits until the next load; the medium turns by the cells written. The bits replace the
// track's cells as they pass under the head; a track keeps its length. A written disk is
// saved at motor off and on flush by replacing the whole image file (a temporary file
// beside it, synced, then renamed over it); a WOZ 1 image stays WOZ 1. The image file is
// held open under an exclusive advisory lock (flock) from load to exit, as sector images
// are.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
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
    std::span<uint8_t> data;  // into fileWoz::content
};

class fileWoz {
  public:
    fileWoz() = default;
    ~fileWoz();
    fileWoz(const fileWoz&) = delete;  // the tracks point into `content`; owns the file
    fileWoz& operator=(const fileWoz&) = delete;

    int version = 0;
    woz2Info info;
    std::vector<uint8_t> trackMap;  // one entry per quarter track; $FF: no data
    // The FLUX chunk of WOZ 2.1 (a second map, to tracks of flux timings), or empty.
    std::vector<uint8_t> fluxMap;
    std::array<disketteTrackWoz, wozTrackEntries> tracks{};
    std::optional<std::map<std::string, std::string>> meta;
    std::vector<uint8_t> content;  // the whole file; the tracks point into it
    // Some quarter track has flux timings.
    bool fluxTracks = false;
    // Every track of the map has all its bits in the file.
    bool bitsComplete = true;

    // The image file. Without a name the medium was made in memory: writes stay there.
    std::string filename;
    int fd = -1;            // open for writing under the lock, or -1
    uint64_t fileSize = 0;  // of the open file, as opened or last saved
    bool lockedByAnother = false;
    // A save failed: the disk is write-protected from then on and the bits stay pending.
    bool writeFailed = false;
    bool unsaved = false;  // bits written that the file does not hold yet
    std::string lastFailure;  // why the last save failed
    bool quiet = false;       // a failed save prints nothing (the retries at exit)

    // The track under a quarter track, or nullptr when there is none.
    const disketteTrackWoz* trackAt(int quarterTrack) const;
    disketteTrackWoz* trackAt(int quarterTrack) {
        return const_cast<disketteTrackWoz*>(std::as_const(*this).trackAt(quarterTrack));
    }
    // Whether some quarter track of the track map leads to bits.
    bool hasBitTracks() const;
    void dump() const;

    // Whether written bits can reach the disk: not protected by its INFO chunk, no flux
    // tracks that the bits would contradict, every track whole in the file, and the image
    // file open for writing (or no file at all). False from the first failed save on.
    bool acceptsWrites() const;
    // Opens `filename` for reading and writing and takes the lock; a name from the store or
    // a URL, a file that cannot be written or one locked by another program leaves the disk
    // write-protected (a locked one says so on stderr).
    void openImageFile();
    // Writes the whole image, CRC recomputed, over the file: a temporary file created in the
    // same folder, synced and renamed over the name. A failure (disk full, the file gone or
    // replaced) is reported on stderr; the bits stay pending and the disk write-protected.
    bool save();
    // Makes the track a write finds unformatted under `quarterTrack` (no record in the map,
    // or a record of no bits): a track of zero bits as long as the longest of the disk, in
    // the record the map names or the first unused one, mapped from the quarter track and
    // the empty ones beside it. The file's chunks after TRKS move back. Returns nullptr
    // when the image has no room for it.
    disketteTrackWoz* addTrack(int quarterTrack);
    // The CRC32 of the chunks, as stored at offset 8.
    uint32_t chunksCrc() const;

  private:
    std::string fileProblem() const;
};

bool isFileWoz(std::span<const uint8_t> data);
// Throws startupError with the system's message for a malformed file.
std::shared_ptr<fileWoz> newFileWoz(std::span<const uint8_t> data);

class disketteWoz : public diskette {
  public:
    explicit disketteWoz(std::shared_ptr<fileWoz> file) : data(std::move(file)) {}
    // A medium dropped with written bits still pending saves them first.
    ~disketteWoz() override { flush(); }

    std::shared_ptr<fileWoz> data;
    uint32_t position = 0;
    uint64_t cycle = 0;
    uint8_t mc3470Buffer = 0;
    uint8_t latch = 0;
    uint8_t visibleLatch = 0;
    int8_t visibleLatchCountDown = 0;
    // Noise source of the amplifier: the same fixed seed on every run.
    uint32_t noiseState = 0x2545F491u;
    // Write mode: the byte last loaded into the write shift register (at `cycle`), and
    // where it goes.
    bool writing = false;
    uint8_t writeRegister = 0;
    int writeQuarterTrack = 0;
    bool missingTrackReported = false;
    // The last write's quarter track and track (-1: none), the position after it and its
    // last cell; kept only while the disk takes bits and they are marked unsaved.
    int cacheQuarterTrack = -1;
    disketteTrackWoz* cacheTrack = nullptr;
    uint32_t cachePosition = 0;
    uint32_t cacheIndex = 0;

    // The motor stops: the written bits are saved.
    void powerOff(uint64_t cycle) override;
    void powerOn(uint64_t) override {}
    void insertedAt(uint64_t now) override { cycle = now; }
    // The first read after writes ends write mode: the last byte gives the bits shifted out
    // since its load, at most 8.
    uint8_t read(int quarterTrack, uint64_t cycle) override;
    // A load of the write shift register at `cycle`: the cells since the previous load take
    // that byte's bits, then zeros. On a write-protected disk the cells only pass.
    void write(int quarterTrack, uint8_t value, uint64_t cycle) override;
    void flush() override;
    bool writeProtected() const override { return !data->acceptsWrites(); }
    bool hasUnsavedChanges() const override { return data->unsaved; }
    void writeEnd(uint64_t now) override {
        if (writing) endWriting(now);
    }
    void retrySaves() override;
    // The whole WOZ file with the written bits in it.
    unsavedChanges takeUnsavedChanges() override;
    void openImageFile() override;
    // The written bits go into the state while the image file does not hold them.
    void saveState(stateWriter& w) const override;
    void loadState(stateReader& r) override;

  private:
    bool noiseBit();
    // The write register shifts out over `cells` cells at the head: its 8 bits, then zeros.
    void writeCells(int quarterTrack, uint64_t cells);
    bool storeCells(int quarterTrack, uint64_t cells);
    // Write mode ends at `now`: the last byte gives the bits shifted out since its load.
    void endWriting(uint64_t now);
};

// The medium of a WOZ image. With a file name it writes back into that file, opened now or,
// without `openFile`, at the medium's openImageFile.
std::shared_ptr<disketteWoz> newDisquetteWoz(std::shared_ptr<fileWoz> file,
                                             const std::string& filename = {},
                                             bool openFile = true);
