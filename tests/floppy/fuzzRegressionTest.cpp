// Replays the inputs kept from fuzzing the WOZ parser and the track decoder (see
// fuzz/CMakeLists.txt): none may crash, hang or read out of bounds.
#include <gtest/gtest.h>

#include <filesystem>

#include "fuzz/floppyFuzzInputs.h"
#include "tests/floppy/floppyTestUtil.h"

using namespace floppytest;

namespace {

std::vector<std::string> inputs(const std::vector<std::string>& folders) {
    std::vector<std::string> out;
    for (const auto& f : folders) {
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(f, ec))
            if (e.is_regular_file()) out.push_back(e.path().string());
    }
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace

TEST(FuzzRegressions, WozInputs) {
    auto files = inputs({VANTOR_SOURCE_DIR "/tests/floppy/fuzz-regressions/woz",
                         VANTOR_SOURCE_DIR "/fuzz/seeds/woz"});
    EXPECT_FALSE(files.empty());
    for (const auto& f : files) {
        SCOPED_TRACE(f);
        auto data = readFile(f);
        exerciseWoz(data);
        // The same bytes through the loader the start-up uses.
        try {
            newDisketteFromData(data, f);
        } catch (const startupError&) {
        }
    }
}

TEST(FuzzRegressions, NibInputs) {
    auto files = inputs({VANTOR_SOURCE_DIR "/tests/floppy/fuzz-regressions/nib"});
    EXPECT_FALSE(files.empty());
    for (const auto& f : files) {
        SCOPED_TRACE(f);
        exerciseNib(readFile(f));
    }
}
