// The firmware images in romdumps/ are the ones the sources in firmware/ assemble to, with
// the names and sizes the embedded store must hold.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "firmwareTestUtil.h"

namespace {

struct storeFile {
    const char* name;
    size_t size;
};

const storeFile storeFiles[] = {
    {"Apple IIe Video Enhanced - 342-0265-A - 2732.bin", 4096},
    {"Apple IIe Video Unenhanced - 342-0133-A - 2732.bin", 4096},
    {"Apple2_Plus.rom", 12288},
    {"Apple2e.rom", 16384},
    {"Apple2e_Enhanced.rom", 16384},
    {"Apple2rev7CharGen.rom", 2048},
    {"BASE64A_D0.BIN", 4096},
    {"BASE64A_D8.BIN", 4096},
    {"BASE64A_E0.BIN", 4096},
    {"BASE64A_E8.BIN", 4096},
    {"BASE64A_F0.BIN", 4096},
    {"BASE64A_F8.BIN", 8192},
    {"BASE64A_ROM7_CharGen.BIN", 4096},
    {"DISK2.rom", 256},
    {"MemoryExpansionCard-341-0344a.bin", 4096},
    {"MouseInterfaceCard.rom", 256},
    {"PrinterCard.rom", 256},
    {"SerialCard.rom", 256},
    {"ThunderclockPlusROM.bin", 2048},
    {"dos33.dsk", 143360},
};

TEST(FirmwareImages, HaveTheStoreNamesAndSizes) {
    size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(fwtest::sourcePath("romdumps")))
        if (entry.path().filename() != "README.md") count++;
    EXPECT_EQ(count, std::size(storeFiles)) << "romdumps/ holds other files than the store's";
    for (const storeFile& f : storeFiles) {
        std::string path = fwtest::romdump(f.name);
        ASSERT_TRUE(fwtest::exists(path)) << path;
        EXPECT_EQ(std::filesystem::file_size(path), f.size) << f.name;
    }
}

TEST(FirmwareImages, ReassembleToTheCommittedBytes) {
    if (std::system("command -v ca65 >/dev/null 2>&1 && command -v ld65 >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "ca65/ld65 (Debian package cc65) not installed: images not reassembled";
    fwtest::tempFolder out;
    std::string command = "sh '" + fwtest::sourcePath("firmware/build.sh") + "' '" +
                          out.path.string() + "' > '" + out.file("build.log") + "' 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0)
        << "firmware/build.sh failed:\n"
        << std::string(
               reinterpret_cast<const char*>(fwtest::readFile(out.file("build.log")).data()),
               fwtest::readFile(out.file("build.log")).size());
    for (const storeFile& f : storeFiles) {
        std::vector<uint8_t> built = fwtest::readFile(out.file(f.name));
        std::vector<uint8_t> committed = fwtest::readFile(fwtest::romdump(f.name));
        ASSERT_EQ(built.size(), f.size) << f.name;
        EXPECT_TRUE(built == committed)
            << f.name << " differs from its sources: run firmware/build.sh and commit romdumps/";
    }
}

}  // namespace
