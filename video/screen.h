// Frame composition: the video mode word worked out from the display soft switches, the
// table of the base modes with their renderers, the monitors, the NTSC colour filter, the
// mixed-mode text window, the scan-line and aspect filters, the four-part debug view, the
// mode names and the PNG screen shot.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "video/frameImage.h"
#include "video/ntscFilter.h"

class Apple2;

// The video mode word: base mode in bits 0-4, text window of a mixed mode in bits 8-11,
// display page 2 in bit 12.
enum : uint16_t {
    videoBase = 0x1F,
    videoText40Col = 1,
    videoGR = 2,
    videoHGR = 3,
    videoText80Col = 8,
    videoDGR = 9,
    videoDHGR = 10,
    videoText40ColRGB = 16,
    videoMono560 = 17,
    videoRGBMix = 18,
    videoRGB160 = 19,
    videoSHR = 20,
    mixMode = 0x0F00,
    videoMixText40 = 0x100,
    videoMixText80 = 0x200,
    videoSecondPage = 0x1000,
};

// The monitor the picture is shown on: the colour television (through the NTSC filter), a
// colour monitor without the television's fringes, and the green, amber and white monitors.
enum class monitorKind { ntsc, crisp, green, amber, white };
constexpr monitorKind monitorKinds[] = {monitorKind::ntsc, monitorKind::crisp, monitorKind::green,
                                        monitorKind::amber, monitorKind::white};
// "NTSC colour", "crisp colour", "green monitor", "amber monitor", "white monitor".
std::string monitorName(monitorKind m);
bool isColourMonitor(monitorKind m);
// The one after `m` in monitorKinds, the first after the last.
monitorKind nextMonitor(monitorKind m);
// The monitor of the machine's colour flag: the television or the green monitor.
monitorKind machineMonitor(Apple2* a);
constexpr rgba colorAmber{255, 176, 0, 255};
// The colour of the lit dots of text and of the monochrome pictures: the phosphor's, white on
// the colour monitors.
rgba monitorLight(monitorKind m);

// What a mode's renderer is given: the machine, the display page, the monitor's light, and
// where to leave the mask of the dots that keep their own colour under the colour filter
// (nullptr: not wanted; left empty when the mode has none).
struct modeDrawing {
    Apple2* a;
    bool isSecondPage;
    rgba light;
    std::optional<ntscMask>* mask;
};
using modeRenderer = frameImage (*)(const modeDrawing&);

// One base mode of the mode word, all the picture knows of it.
struct videoModeRow {
    uint16_t base;
    const char* name;
    // The television shows it through the colour filter.
    bool ntscFiltered;
    // Its text, that of its text window too, is 80 columns wide.
    bool columns80;
    // The mixed switch gives it a text window.
    bool textWindow;
    // The picture in the monitor's light: that of the monochrome monitors, and the television's
    // before the colour filter.
    modeRenderer dots;
    // The colour monitor's picture, or nullptr: drawn by `dots` in white.
    modeRenderer crisp;
    // The text part of the four-part view, or nullptr: the page's text, 80 columns under an
    // 80-column text window, else 40.
    modeRenderer textView;
};
// Every base mode, one row each.
std::span<const videoModeRow> videoModeTable();

// How the window shows the machine's picture.
struct pictureOptions {
    monitorKind monitor = monitorKind::ntsc;
    // Each line drawn three times over a black one (the seed's separated lines), or four
    // times.
    bool scanlines = true;
};

uint16_t getCurrentVideoMode(Apple2* a);
// The frame of a mode word, before the scan-line filter, on the machine's own monitor or
// on `monitor`.
frameImage snapshotByMode(Apple2* a, uint16_t videoMode);
frameImage snapshotByMode(Apple2* a, uint16_t videoMode, monitorKind monitor);
// The picture as Snapshot makes it, on the monitor and with the lines of `options`.
frameImage snapshotFor(Apple2* a, const pictureOptions& options);
// The four-part view of SnapshotParts on `monitor`.
frameImage snapshotPartsFor(Apple2* a, monitorKind monitor);

// The text screen as shown: 40 or 80 columns of the displayed page, 24 lines without their
// trailing spaces, inverse and flashing characters as plain ones.
std::vector<std::string> screenLines(Apple2& a);
// The mode name: base name, then "-PAGE2", "-MIX40" or "-MIX80", and "-NTSC" when `isColor`
// and the mode goes through the colour filter.
std::string videoModeName(uint16_t videoMode, bool isColor);
// Whether the colour filter applies to a base mode in colour.
bool isNTSCFilteredMode(uint16_t videoMode);

// Lines 160-191 of `top` replaced by those of `bottom`, each bottom pixel repeated as many
// times as the top is wider (2 for 40 columns under a 560-dot graphic, else 1).
frameImage mixSnapshots(frameImage top, const frameImage& bottom);
// Line y becomes lines 4y to 4y + 2; line 4y + 3 is black.
frameImage linesSeparatedFilter(const frameImage& in);
// Line y becomes lines 4y to 4y + 3.
frameImage linesRepeatedFilter(const frameImage& in);
// The repeat factor of squarishPixelsFilter: 1200 div width.
int squarishFactor(int width);
frameImage squarishPixelsFilter(const frameImage& in);
frameImage doubleWidthFilter(const frameImage& in);
// The current screen top left, the second image top right, page 1 and page 2 below.
frameImage mixFourSnapshots(const std::array<frameImage, 4>& snaps);

// The picture as the front end shows it: the current video mode, scan lines separated in
// the hi-res modes.
frameImage Snapshot(Apple2& a);
// The four-part debug view: the picture, its text, and both display pages.
frameImage SnapshotParts(Apple2& a);
// The name of the current video mode, e.g. "HGR-PAGE2-MIX40-NTSC".
std::string VideoModeName(Apple2& a);

// Screen shot of the current frame to a PNG file; returns the error text when the file
// cannot be created or written, nothing on success.
std::optional<std::string> SaveSnapshot(Apple2* a, const std::string& filename);

// The PNG of a frame, widened to squarish pixels, without the factor line: for programs
// whose standard output carries something else.
std::optional<std::string> writeSnapshot(const frameImage& frame, const std::string& filename);
