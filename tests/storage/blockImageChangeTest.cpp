// Changing the image of a hard disk card at run time: the start-up's checks and messages,
// the card unchanged by a bad file, and an ejected card that answers with I/O errors.
#include <gtest/gtest.h>

#include <functional>

#include "common/errors.h"
#include "storage/cardHardDisk.h"
#include "tests/storage/storageTestUtil.h"

using namespace storagetest;

namespace {

std::vector<uint8_t> filled(size_t size, uint8_t seed) {
    std::vector<uint8_t> v(size);
    for (size_t i = 0; i < size; i++) v[i] = uint8_t(i / 512 + seed);
    return v;
}

struct blockChange {
    const char* name;
    std::function<std::string(const tempFolder&)> make;
    uint32_t blocks;      // of a good image; 0 for a bad one
    std::string message;  // how the message of a bad one begins, when it is the system's own
};

class BlockImageChange : public testing::TestWithParam<blockChange> {
  protected:
    void SetUp() override {
        a = bareMachine({"-hd", dir.write("boot.po", filled(280 * 512, 1))});
        ASSERT_TRUE(a);
        card = findHardDisk(*a, 7);
        ASSERT_NE(card, nullptr);
    }
    tempFolder dir;
    std::unique_ptr<Apple2> a;
    cardHardDisk* card = nullptr;
};

}  // namespace

TEST_P(BlockImageChange, TakesAGoodImageAndRefusesABadOneAsTheStartUpDoes) {
    const blockChange& c = GetParam();
    std::string path = c.make(dir);
    std::shared_ptr<blockDisk> before = card->disk;
    std::string startUp;
    try {
        openBlockDisk(path);
    } catch (const startupError& e) {
        startUp = e.what();
    }
    try {
        insertBlockImage(*card, path);
        EXPECT_NE(c.blocks, 0u) << "taken";
        EXPECT_EQ(card->imagePath, path);
        ASSERT_NE(card->disk, nullptr);
        EXPECT_EQ(card->disk->blocks, c.blocks);
        EXPECT_EQ(card->reportedBlocks(), c.blocks);
    } catch (const startupError& e) {
        EXPECT_EQ(c.blocks, 0u) << e.what();
        EXPECT_EQ(std::string(e.what()), startUp);
        if (!c.message.empty()) {
            EXPECT_TRUE(std::string(e.what()).starts_with(c.message)) << e.what();
        }
        EXPECT_EQ(card->disk, before);
        EXPECT_EQ(card->imagePath, dir.file("boot.po"));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Files, BlockImageChange,
    testing::Values(
        blockChange{"RawImage",
                    [](const tempFolder& d) { return d.write("data.hdv", filled(1600 * 512, 2)); },
                    1600, ""},
        blockChange{"TwoMg",
                    [](const tempFolder& d) {
                        twoMgFields f;
                        f.blocks = 280;
                        return d.write("disk.2mg", with2mgHeader(filled(280 * 512, 3), f));
                    },
                    280, ""},
        blockChange{"NotWholeBlocks",
                    [](const tempFolder& d) { return d.write("odd.po", filled(1000, 4)); }, 0,
                    "File size is invalid: "},
        blockChange{"Missing", [](const tempFolder& d) { return d.file("none.po"); }, 0,
                    ""},  // the file system's message
        blockChange{"Folder", [](const tempFolder& d) { return d.prefix(); }, 0, ""}),
    [](const testing::TestParamInfo<blockChange>& i) { return i.param.name; });

TEST(BlockImageEject, CardAnswersWithIOErrorsAndTakesAnImageAgain) {
    tempFolder dir;
    std::string boot = dir.write("boot.po", filled(280 * 512, 5));
    auto a = bareMachine({"-hd", boot});
    ASSERT_TRUE(a);
    cardHardDisk* card = findHardDisk(*a, 7);
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(findHardDisk(*a, 6), nullptr);
    EXPECT_EQ(card->imagePath, boot);

    ejectBlockImage(*card);
    EXPECT_EQ(card->disk, nullptr);
    EXPECT_TRUE(card->imagePath.empty());
    EXPECT_EQ(card->reportedBlocks(), 0);
    EXPECT_EQ(card->readBlock(0, 0x2000), prodosIOError);
    EXPECT_EQ(card->writeBlock(0, 0x2000), prodosIOError);
    EXPECT_EQ(card->status(0x70), prodosIOError);
    a->mmu->Poke(0x2000, 0xAA);
    EXPECT_EQ(card->smartPortStatus(1, 0x2000, 0), prodosIOError);
    EXPECT_EQ(a->mmu->Peek(0x2000), 0xAA);

    insertBlockImage(*card, boot);
    EXPECT_EQ(card->readBlock(1, 0x2000), prodosNoError);
    EXPECT_EQ(a->mmu->Peek(0x2000), 1 + 5);
}

// The image the card holds, put in again (or named by a state being restored), is opened
// while the card's opening still holds the file's lock: it stays writable.
TEST(BlockImageChange, TheSameImageAgainStaysWritable) {
    tempFolder dir;
    std::string boot = dir.write("boot.po", filled(280 * 512, 5));
    auto a = bareMachine({"-hd", boot});
    ASSERT_TRUE(a);
    cardHardDisk* card = findHardDisk(*a, 7);
    ASSERT_NE(card, nullptr);
    testing::internal::CaptureStderr();
    insertBlockImage(*card, boot);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    ASSERT_NE(card->disk, nullptr);
    EXPECT_TRUE(card->disk->writable());
    a->mmu->Poke(0x2000, 0x77);
    EXPECT_EQ(card->writeBlock(2, 0x2000), prodosNoError);
    EXPECT_EQ(readFile(boot)[2 * 512], 0x77);
    EXPECT_FALSE(lockIsFree(boot));
    ejectBlockImage(*card);
    EXPECT_TRUE(lockIsFree(boot));
}
