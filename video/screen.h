// Frame composition: the video mode word worked out from the display soft switches, the
// renderer chosen for it, the NTSC colour filter, the mixed-mode text window, the scan-line
// and aspect filters, the four-part debug view, the mode names and the PNG screen shot.
// Snapshot, SnapshotParts and VideoModeName are operations of Apple2 (declared there).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "video/frameImage.h"

class Apple2;

// Screen shot of the current frame to a PNG file; returns the error text when the file
// cannot be created, nothing on success.
std::optional<std::string> SaveSnapshot(Apple2* a, const std::string& filename);
