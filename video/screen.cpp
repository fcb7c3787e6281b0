#include "video/screen.h"

#include <png.h>

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include "common/wholeFile.h"
#include "machine/apple2.h"
#include "video/crispColour.h"
#include "video/doubleHiRes.h"
#include "video/loResHiRes.h"
#include "video/ntscFilter.h"
#include "video/superHiRes.h"
#include "video/textModes.h"
#include "video/videoMemory.h"

namespace {

constexpr int mixedTextFirstLine = 160;
constexpr int squarishWidth = 1200;

// The text window of a mixed mode through the colour filter, laid over the filtered top.
// Forty-column dots are two phases wide, so they are doubled onto the 560-dot grid first,
// as the monitor sees them.
void mixFilteredText(frameImage& top, const frameImage& bottom, const ntscMask* mask) {
    constexpr int maxDots = 640;
    uint8_t dots[maxDots * 4];
    uint8_t filtered[(maxDots + 4) * 4];
    const int factor = bottom.width < dotsPerLine ? 2 : 1;
    const int width = std::min(bottom.width * factor, maxDots);
    if (mask != nullptr && (mask->width < width || mask->height < hiResLines)) mask = nullptr;
    const int last = std::min(std::min(top.height, bottom.height), hiResLines);
    for (int y = mixedTextFirstLine; y < last; y++) {
        const uint8_t* src = bottom.row(y);
        if (factor == 2) {
            for (int x = 0; x < width; x++) std::memcpy(dots + x * 4, src + (x / 2) * 4, 4);
            src = dots;
        }
        filterNTSCRow(src, width, mask ? mask->row(y) : nullptr, filtered);
        std::memcpy(top.row(y), filtered, size_t(std::min(top.width, width + 4)) * 4);
    }
}

}  // namespace

uint16_t getCurrentVideoMode(Apple2* a) {
    const bool text = videoSwitch(a, ioFlagText);
    const bool col80 = videoSwitch(a, ioFlag80Col);
    const bool ann3 = videoSwitch(a, ioFlagAnnunciator3);
    const bool rgb1 = videoSwitch(a, ioFlagRGBMode1);
    const bool rgb2 = videoSwitch(a, ioFlagRGBMode2);
    const bool store80 = videoStore80(a);
    const bool isDoubleResMode = !text && col80 && !ann3;

    // Super hi-res takes the whole screen whatever the other switches say: no text window
    // and no second page.
    if (videoSwitch(a, ioDataNewVideo)) return videoSHR;

    uint16_t mode;
    bool mixed = false;
    if (!text) {
        if (videoSwitch(a, ioFlagHiRes)) {
            if (!isDoubleResMode) {
                mode = videoHGR;
            } else if (!rgb1 && !rgb2) {
                mode = videoMono560;
            } else if (!rgb1 && rgb2) {
                mode = videoRGBMix;
            } else if (rgb1 && !rgb2) {
                mode = videoRGB160;
            } else {
                mode = videoDHGR;
            }
        } else {
            mode = isDoubleResMode ? videoDGR : videoGR;
        }
        mixed = videoSwitch(a, ioFlagMixed);
    } else if (col80) {
        mode = videoText80Col;
    } else if (videoSwitch(a, ioFlagRGBCardActive) && store80) {
        mode = videoText40ColRGB;
    } else {
        mode = videoText40Col;
    }
    if (mixed) mode |= col80 ? videoMixText80 : videoMixText40;
    // With 80STORE on, PAGE2 selects auxiliary memory and the display shows page 1.
    if (videoSwitch(a, ioFlagSecondPage) && !store80) mode |= videoSecondPage;
    return mode;
}

namespace {

struct monitorRow {
    monitorKind kind;
    const char* name;
    bool colour;
    rgba light;  // of the monochrome pictures and the text
};

constexpr monitorRow monitorTable[] = {
    {monitorKind::ntsc, "NTSC colour", true, colorWhite},
    {monitorKind::crisp, "crisp colour", true, colorWhite},
    {monitorKind::green, "green monitor", false, colorGreen},
    {monitorKind::amber, "amber monitor", false, colorAmber},
    {monitorKind::white, "white monitor", false, colorWhite},
};

const monitorRow& monitorRowOf(monitorKind m) {
    static constexpr monitorRow unknown{monitorKind::ntsc, "", false, colorWhite};
    for (const monitorRow& r : monitorTable)
        if (r.kind == m) return r;
    return unknown;
}

}  // namespace

std::string monitorName(monitorKind m) {
    return monitorRowOf(m).name;
}

bool isColourMonitor(monitorKind m) {
    return monitorRowOf(m).colour;
}

rgba monitorLight(monitorKind m) {
    return monitorRowOf(m).light;
}

monitorKind nextMonitor(monitorKind m) {
    const size_t count = std::size(monitorKinds);
    for (size_t i = 0; i < count; i++)
        if (monitorKinds[i] == m) return monitorKinds[(i + 1) % count];
    return monitorKinds[0];
}

monitorKind machineMonitor(Apple2* a) {
    return a->isColor ? monitorKind::ntsc : monitorKind::green;
}

namespace {

// The renderers of the table, each behind the one signature of modeRenderer.

frameImage drawText40(const modeDrawing& d) {
    return snapshotText40Mode(d.a, d.isSecondPage, d.light);
}
frameImage drawText80(const modeDrawing& d) {
    return snapshotText80Mode(d.a, d.isSecondPage, d.light);
}
// The RGB card's coloured text is in its own colours on every monitor.
frameImage drawText40RGB(const modeDrawing& d) {
    return snapshotText40RGBMode(d.a, d.isSecondPage);
}
frameImage drawText40RGBColours(const modeDrawing& d) {
    return snapshotText40RGBModeColors(d.a, d.isSecondPage);
}
frameImage drawLoRes(const modeDrawing& d) {
    return snapshotLoResModeMono(d.a, d.isSecondPage, d.light);
}
frameImage drawDoubleLoRes(const modeDrawing& d) {
    return snapshotMeResModeMono(d.a, d.isSecondPage, d.light);
}
frameImage drawHiRes(const modeDrawing& d) {
    return snapshotHiResModeMono(d.a, d.isSecondPage, d.light);
}
frameImage drawDoubleHiRes(const modeDrawing& d) {
    return snapshotDoubleHiResModeMono(d.a, d.isSecondPage, false, d.light).image;
}
// The card's mixed mode: the bytes with bit 7 clear stay monochrome under the colour filter.
frameImage drawRGBMix(const modeDrawing& d) {
    doubleHiResFrame f = snapshotDoubleHiResModeMono(d.a, d.isSecondPage, true, d.light);
    if (d.mask != nullptr) *d.mask = std::move(f.mask);
    return std::move(f.image);
}
frameImage drawRGB160(const modeDrawing& d) {
    return snapshotDoubleHiRes160ModeMono(d.a, d.isSecondPage, d.light);
}
// Super hi-res has its own palettes and reads neither page switch.
frameImage drawSuperHiRes(const modeDrawing& d) {
    return snapshotSuperHiResMode(d.a);
}

frameImage crispLoRes(const modeDrawing& d) {
    return renderGrModeCrisp(getTextFromMemory(d.a->mmu->physicalMainRAM.get(), d.isSecondPage),
                             false);
}
frameImage crispDoubleLoRes(const modeDrawing& d) {
    return renderGrModeCrisp(getText80FromMemory(d.a, d.isSecondPage), true);
}
frameImage crispHiRes(const modeDrawing& d) {
    return snapshotHiResModeCrisp(d.a, d.isSecondPage);
}
// The 560-dot modes' dots start one column in, on the phase of the colour cells.
frameImage crispDoubleHiRes(const modeDrawing& d) {
    return crispCells(snapshotDoubleHiResModeMono(d.a, d.isSecondPage, false, colorWhite).image,
                      nullptr, 1);
}
frameImage crispRGBMix(const modeDrawing& d) {
    doubleHiResFrame f = snapshotDoubleHiResModeMono(d.a, d.isSecondPage, true, colorWhite);
    return crispCells(f.image, f.mask ? &*f.mask : nullptr, 1);
}
frameImage crispRGB160(const modeDrawing& d) {
    return crispCells(snapshotDoubleHiRes160ModeMono(d.a, d.isSecondPage, colorWhite), nullptr, 0);
}

// Every base mode: its name, how the television shows it, the width of its text, whether the
// mixed switch gives it a text window, and its renderers.
constexpr videoModeRow modeTable[] = {
    {videoText40Col, "TEXT40COL", false, false, true, drawText40, nullptr, nullptr},
    {videoGR, "GR", true, false, true, drawLoRes, crispLoRes, nullptr},
    {videoHGR, "HGR", true, false, true, drawHiRes, crispHiRes, nullptr},
    {videoText80Col, "TEXT80COL", false, true, true, drawText80, nullptr, nullptr},
    {videoDGR, "DGR", true, true, true, drawDoubleLoRes, crispDoubleLoRes, nullptr},
    {videoDHGR, "DHGR", true, true, true, drawDoubleHiRes, crispDoubleHiRes, nullptr},
    {videoText40ColRGB, "TEXT40COLRGB", false, false, true, drawText40RGB, nullptr,
     drawText40RGBColours},
    {videoMono560, "Mono560", false, true, true, drawDoubleHiRes, nullptr, nullptr},
    {videoRGBMix, "RGMMIX", true, true, true, drawRGBMix, crispRGBMix, nullptr},
    {videoRGB160, "RGB160", true, true, true, drawRGB160, crispRGB160, nullptr},
    // The whole screen whatever the other switches say.
    {videoSHR, "SHR", false, false, false, drawSuperHiRes, nullptr, nullptr},
};

// The row of the mode's base, or nullptr for a base the table does not know.
const videoModeRow* modeRowOf(uint16_t videoMode) {
    for (const videoModeRow& m : modeTable)
        if (m.base == (videoMode & videoBase)) return &m;
    return nullptr;
}

// A base the table does not know draws as super hi-res, which reads no switch.
const videoModeRow& drawingOf(uint16_t videoMode) {
    const videoModeRow* m = modeRowOf(videoMode);
    return m ? *m : *modeRowOf(videoSHR);
}

}  // namespace

std::span<const videoModeRow> videoModeTable() {
    return modeTable;
}

bool isNTSCFilteredMode(uint16_t videoMode) {
    const videoModeRow* m = modeRowOf(videoMode);
    return m ? m->ntscFiltered : true;
}

frameImage snapshotByMode(Apple2* a, uint16_t videoMode) {
    return snapshotByMode(a, videoMode, machineMonitor(a));
}

frameImage snapshotByMode(Apple2* a, uint16_t videoMode, monitorKind monitor) {
    const videoModeRow& row = drawingOf(videoMode);
    const bool crisp = monitor == monitorKind::crisp && row.crisp != nullptr;
    // The colour monitor draws its other modes as the white monitor does.
    const rgba light = monitorLight(monitor);
    const bool isSecondPage = (videoMode & videoSecondPage) != 0;
    std::optional<ntscMask> mask;
    frameImage top = (crisp ? row.crisp : row.dots)({a, isSecondPage, light, &mask});
    if (!row.textWindow) return top;

    const bool applyNTSCFilter = !crisp && isColourMonitor(monitor) && row.ntscFiltered;
    const ntscMask* maskPtr = mask ? &*mask : nullptr;
    if (applyNTSCFilter) top = filterNTSCColor(top, maskPtr);

    const uint16_t mix = videoMode & mixMode;
    if (mix == 0) return top;
    frameImage bottom = snapshotTextWindow(a, isSecondPage, mix == videoMixText80, light);
    if (applyNTSCFilter) {
        mixFilteredText(top, bottom, maskPtr);
        return top;
    }
    return mixSnapshots(std::move(top), bottom);
}

frameImage mixSnapshots(frameImage top, const frameImage& bottom) {
    if (bottom.width <= 0) return top;
    // The ratio of the widths rounded, so the filter's four extra columns do not count.
    int factor = (2 * top.width + bottom.width) / (2 * bottom.width);
    if (factor < 1) factor = 1;
    const int last = std::min(std::min(top.height, bottom.height), hiResLines);
    for (int y = mixedTextFirstLine; y < last; y++) {
        uint8_t* dst = top.row(y);
        const uint8_t* src = bottom.row(y);
        if (factor == 1) {
            std::memcpy(dst, src, size_t(std::min(top.width, bottom.width)) * 4);
            continue;
        }
        for (int x = 0; x < bottom.width; x++) {
            for (int k = 0; k < factor; k++) {
                const int tx = x * factor + k;
                if (tx < top.width) std::memcpy(dst + size_t(tx) * 4, src + size_t(x) * 4, 4);
            }
        }
    }
    return top;
}

frameImage linesRepeatedFilter(const frameImage& in) {
    frameImage out(in.width, in.height * 4);
    const size_t bytes = size_t(in.width) * 4;
    for (int y = 0; y < in.height; y++)
        for (int k = 0; k < 4; k++) std::memcpy(out.row(4 * y + k), in.row(y), bytes);
    return out;
}

frameImage linesSeparatedFilter(const frameImage& in) {
    frameImage out(in.width, in.height * 4);
    const size_t bytes = size_t(in.width) * 4;
    const uint32_t black = packPixel(colorBlack);
    for (int y = 0; y < in.height; y++) {
        const uint8_t* src = in.row(y);
        for (int k = 0; k < 3; k++) std::memcpy(out.row(4 * y + k), src, bytes);
        uint8_t* gap = out.row(4 * y + 3);
        for (int x = 0; x < in.width; x++) putPixel(gap, x, black);
    }
    return out;
}

int squarishFactor(int width) {
    if (width <= 0) return 1;
    const int factor = squarishWidth / width;
    return factor < 1 ? 1 : factor;
}

namespace {
frameImage widen(const frameImage& in, int factor) {
    frameImage out(in.width * factor, in.height);
    for (int y = 0; y < in.height; y++) {
        const uint8_t* src = in.row(y);
        uint8_t* dst = out.row(y);
        for (int x = 0; x < in.width; x++) {
            uint32_t v;
            std::memcpy(&v, src + size_t(x) * 4, 4);
            for (int k = 0; k < factor; k++) putPixel(dst, x * factor + k, v);
        }
    }
    return out;
}
}  // namespace

frameImage squarishPixelsFilter(const frameImage& in) {
    return widen(in, squarishFactor(in.width));
}

frameImage doubleWidthFilter(const frameImage& in) {
    return widen(in, 2);
}

frameImage mixFourSnapshots(const std::array<frameImage, 4>& snaps) {
    const int w = snaps[0].width, h = snaps[0].height;
    frameImage out(2 * w, 2 * h);
    const int placeX[4] = {0, w, 0, w};
    const int placeY[4] = {0, 0, h, h};
    for (size_t i = 0; i < 4; i++) {
        frameImage widened;
        const frameImage* src = &snaps[i];
        if (i > 0 && src->width < w) {
            widened = doubleWidthFilter(*src);
            src = &widened;
        }
        for (int y = 0; y < h; y++) {
            uint8_t* dst = out.row(placeY[i] + y) + size_t(placeX[i]) * 4;
            if (y >= src->height) continue;  // left (0, 0, 0, 0)
            const int n = std::min(w, src->width);
            std::memcpy(dst, src->row(y), size_t(n) * 4);
        }
    }
    return out;
}

std::string videoModeName(uint16_t videoMode, bool isColor) {
    const videoModeRow* m = modeRowOf(videoMode);
    std::string name = m ? m->name : "";
    if (videoMode & videoSecondPage) name += "-PAGE2";
    if ((videoMode & mixMode) == videoMixText40) name += "-MIX40";
    if ((videoMode & mixMode) == videoMixText80) name += "-MIX80";
    if (isColor && isNTSCFilteredMode(videoMode)) name += "-NTSC";
    return name;
}

frameImage snapshotFor(Apple2* a, const pictureOptions& options) {
    frameImage img = snapshotByMode(a, getCurrentVideoMode(a), options.monitor);
    if (img.height == hiResLines)
        img = options.scanlines ? linesSeparatedFilter(img) : linesRepeatedFilter(img);
    return img;
}

frameImage Snapshot(Apple2& a) {
    return snapshotFor(&a, {machineMonitor(&a), true});
}

frameImage snapshotPartsFor(Apple2* a, monitorKind monitor) {
    const uint16_t videoMode = getCurrentVideoMode(a);
    const uint16_t page = videoMode & videoSecondPage;
    const bool isSecondPage = page != 0;
    const videoModeRow& row = drawingOf(videoMode);
    std::array<frameImage, 4> snaps;
    snaps[0] = snapshotByMode(a, videoMode, monitor);
    if (row.textView != nullptr) {
        snaps[1] = row.textView({a, isSecondPage, monitorLight(monitor), nullptr});
    } else if ((videoMode & mixMode) == videoMixText80) {
        snaps[1] = snapshotByMode(a, videoText80Col | page, monitor);
    } else {
        snaps[1] = snapshotByMode(a, videoText40Col | page, monitor);
    }
    snaps[2] = snapshotByMode(a, uint16_t(videoMode & ~videoSecondPage), monitor);
    snaps[3] = snapshotByMode(a, uint16_t(videoMode | videoSecondPage), monitor);
    return mixFourSnapshots(snaps);
}

frameImage SnapshotParts(Apple2& a) {
    return snapshotPartsFor(&a, machineMonitor(&a));
}

std::vector<std::string> screenLines(Apple2& a) {
    uint16_t mode = getCurrentVideoMode(&a);
    uint16_t mix = mode & mixMode;
    bool page2 = (mode & videoSecondPage) != 0;
    const videoModeRow* row = modeRowOf(mode);
    bool columns80 = mix == videoMixText80 || (row && row->columns80);
    std::vector<std::string> lines;
    if (columns80) {
        auto text = getText80FromMemory(&a, page2);
        for (int row = 0; row < textRows; row++) {
            std::string l;
            for (int col = 0; col < 2 * textColumns40; col++) {
                l += textByteChar(text[size_t(row * 2 * textColumns40 + col)], a.isApple2e);
            }
            lines.push_back(l);
        }
    } else {
        auto text = getTextFromMemory(a.mmu->physicalMainRAM.get(), page2);
        for (int row = 0; row < textRows; row++) {
            std::string l;
            for (int col = 0; col < textColumns40; col++) {
                l += textByteChar(text[size_t(row * textColumns40 + col)], a.isApple2e);
            }
            lines.push_back(l);
        }
    }
    for (auto& l : lines) {
        size_t end = l.find_last_not_of(' ');
        l.erase(end == std::string::npos ? 0 : end + 1);
    }
    return lines;
}

std::string VideoModeName(Apple2& a) {
    return videoModeName(getCurrentVideoMode(&a), a.isColor);
}

namespace {

// The file behind the encoder, with the error of its last failed write.
struct pngSink {
    std::FILE* file = nullptr;
    int error = 0;
};

void pngError(png_structp png, png_const_charp) {
    std::longjmp(png_jmpbuf(png), 1);
}
void pngWarning(png_structp, png_const_charp) {}

void pngWrite(png_structp png, png_bytep data, size_t length) {
    auto* sink = static_cast<pngSink*>(png_get_io_ptr(png));
    if (std::fwrite(data, 1, length, sink->file) != length) {
        sink->error = errno != 0 ? errno : EIO;
        png_error(png, "write");
    }
}
void pngFlush(png_structp png) {
    auto* sink = static_cast<pngSink*>(png_get_io_ptr(png));
    if (std::fflush(sink->file) != 0) {
        sink->error = errno != 0 ? errno : EIO;
        png_error(png, "flush");
    }
}

// Writes the image into the sink's file; "" or the cause of the failure: the file's error, or
// the encoder's. The sink is the caller's, so that its error is still there after the jump.
std::string writePng(pngSink& sink, const frameImage& img) {
    const std::string encoderFailed = "PNG encoding failed";
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, pngError, pngWarning);
    if (png == nullptr) return encoderFailed;
    png_infop info = png_create_info_struct(png);
    if (info == nullptr) {
        png_destroy_write_struct(&png, nullptr);
        return encoderFailed;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return sink.error != 0 ? std::strerror(sink.error) : encoderFailed;
    }
    png_set_write_fn(png, &sink, pngWrite, pngFlush);
    png_set_IHDR(png, info, png_uint_32(img.width), png_uint_32(img.height), 8, PNG_COLOR_TYPE_RGBA,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < img.height; y++) png_write_row(png, img.row(y));
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return "";
}

}  // namespace

std::optional<std::string> SaveSnapshot(Apple2* a, const std::string& filename) {
    const frameImage frame = Snapshot(*a);
    std::printf("%d\n", squarishFactor(frame.width));
    std::fflush(stdout);
    return writeSnapshot(frame, filename);
}

std::optional<std::string> writeSnapshot(const frameImage& frame, const std::string& filename) {
    const frameImage img = squarishPixelsFilter(frame);
    if (img.empty()) return "write " + filename + ": PNG encoding failed";
    // Complete or not at all: a full disk leaves no partial picture.
    auto failure = writeWholeFile(filename, [&](std::FILE* f) {
        pngSink sink{f, 0};
        return writePng(sink, img);
    });
    if (!failure) return std::nullopt;
    return (failure->opening ? "open " : "write ") + filename + ": " + failure->cause;
}
