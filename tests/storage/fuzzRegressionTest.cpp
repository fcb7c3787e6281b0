// Replays the inputs kept from fuzzing the block-image reader (see fuzz/CMakeLists.txt):
// none may crash, claim more blocks than the file holds, or misreport a block's range.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "fuzz/blockFuzzInputs.h"
#include "harness/testUtil.h"

TEST(FuzzRegressions, BlockImageInputs) {
    std::vector<std::string> files;
    for (const char* folder : {VANTOR_SOURCE_DIR "/tests/storage/fuzz-regressions/block",
                               VANTOR_SOURCE_DIR "/fuzz/seeds/block"}) {
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(folder, ec))
            if (e.is_regular_file()) files.push_back(e.path().string());
    }
    std::sort(files.begin(), files.end());
    EXPECT_GE(files.size(), 5u);
    for (const auto& f : files) {
        SCOPED_TRACE(f);
        exerciseBlockDisk(testutil::readFile(f));
    }
}
