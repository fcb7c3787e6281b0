// The ROM folder: the real dumps are recognised by their content whatever their names, the
// built-in images serve the rest, the options still win, and -listRoms says which file
// serves what. The folder's files are links to the test data, read in place.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/errors.h"
#include "harness/machineHarness.h"
#include "harness/testUtil.h"
#include "system/mainApple.h"
#include "system/romFolder.h"
#include "resources/resources.h"

namespace {

namespace fs = std::filesystem;

// Points HOME and the XDG folders into a temporary folder for the test, and back after.
class userFolders {
  public:
    userFolders() {
        for (const char* name : names) {
            const char* v = getenv(name);
            saved.push_back(v ? std::optional<std::string>(v) : std::nullopt);
        }
        setenv("HOME", home.file("home").c_str(), 1);
        setenv("XDG_DATA_HOME", home.file("data").c_str(), 1);
        setenv("XDG_CONFIG_HOME", home.file("config").c_str(), 1);
    }
    ~userFolders() {
        for (size_t i = 0; i < std::size(names); i++) {
            if (saved[i]) {
                setenv(names[i], saved[i]->c_str(), 1);
            } else {
                unsetenv(names[i]);
            }
        }
    }
    std::string file(const std::string& name) const { return home.file(name); }
    // The default ROM folder, made.
    std::string romFolder() const {
        std::string f = home.file("data/vantor/roms");
        fs::create_directories(f);
        return f;
    }

  private:
    static constexpr const char* names[] = {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME"};
    testutil::tempFolder home;
    std::vector<std::optional<std::string>> saved;
};

void link(const std::string& target, const std::string& folder, const std::string& name) {
    fs::create_symlink(target, fs::path(folder) / name);
}

std::string firmware(const std::string& file) {
    return testutil::testData("firmware/" + file);
}

// What -listRoms prints, and the status.
std::string listRoms(std::vector<std::string> args, int& status) {
    args.push_back("-listRoms");
    std::unique_ptr<Apple2> a;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    status = runMainApple(args, a);
    std::string err = testing::internal::GetCapturedStderr();
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(a);
    return out + err;
}

bool storeHas(const std::string& name) {
    try {
        loadResource("<internal>/" + name);
        return true;
    } catch (const resourceError&) {
        return false;
    }
}

struct modelCase {
    const char* model;
    const char* name;     // the machine's
    const char* mainRom;  // in the test data
    const char* charRom;  // "" for the built-in one
    const char* banner;   // its top row once it has started BASIC
};

class RomFolderModels : public testing::TestWithParam<modelCase> {};

// Every dump is in the folder under a name that says nothing; each model takes its own, and
// the Disk II and ThunderClock ROMs, from it, and starts BASIC on them.
TEST_P(RomFolderModels, TakeTheirDumpsByContent) {
    const modelCase& c = GetParam();
    REQUIRE_TEST_DATA("firmware/apple2plus.rom", "firmware/apple2plus-video.rom",
                      "firmware/apple2e.rom", "firmware/apple2e-enhanced.rom",
                      "firmware/apple2e-enhanced-video.rom", "firmware/base64a.rom",
                      "firmware/base64a-video.rom", "firmware/disk2.rom",
                      "firmware/thunderclockplus.rom");
    if (!storeHas("MemoryExpansionCard-341-0344a.bin")) GTEST_SKIP() << "no embedded store";
    userFolders user;
    const std::string roms = user.romFolder();
    const char* files[] = {"apple2plus.rom",
                           "apple2plus-video.rom",
                           "apple2e.rom",
                           "apple2e-enhanced.rom",
                           "apple2e-enhanced-video.rom",
                           "base64a.rom",
                           "base64a-video.rom",
                           "disk2.rom",
                           "thunderclockplus.rom"};
    for (size_t i = 0; i < std::size(files); i++)
        link(firmware(files[i]), roms, strprintf("dump%zu.bin", i));
    auto nameOf = [&](const char* file) {
        for (size_t i = 0; i < std::size(files); i++)
            if (std::string(files[i]) == file) return roms + strprintf("/dump%zu.bin", i);
        return std::string();
    };

    int status = 0;
    const std::string out = listRoms({"-model", c.model}, status);
    EXPECT_EQ(status, 0);
    EXPECT_NE(out.find("ROM folder: " + roms + "\n"), std::string::npos) << out;
    EXPECT_NE(out.find(strprintf("  main ROM (%s): %s (from the ROM folder)\n", c.name,
                                 nameOf(c.mainRom).c_str())),
              std::string::npos)
        << out;
    if (*c.charRom) {
        EXPECT_NE(out.find("  character ROM: " + nameOf(c.charRom) + " (from the ROM folder)\n"),
                  std::string::npos)
            << out;
    } else {
        EXPECT_NE(out.find("  character ROM: <internal>/"), std::string::npos) << out;
    }
    EXPECT_NE(
        out.find("  Disk II PROM (slot 6): " + nameOf("disk2.rom") + " (from the ROM folder)"),
        std::string::npos)
        << out;
    EXPECT_NE(out.find("  ThunderClock Plus ROM (slot 4): " + nameOf("thunderclockplus.rom") +
                       " (from the ROM folder)"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("  Memory Expansion card ROM (slot 1): "
                       "<internal>/MemoryExpansionCard-341-0344a.bin (built in)"),
              std::string::npos)
        << out;

    // The machine runs them: the main ROM gives up on the empty drive and starts BASIC.
    auto a = MainApple({"-model", c.model, "-disk2Slot", "-1", "-mhz", "0"});
    ASSERT_TRUE(a);
    EXPECT_EQ(a->Name, c.name);
    EXPECT_EQ(a->firmwareDescription.find(fs::path(nameOf(c.mainRom)).filename().string()), 0u)
        << a->firmwareDescription;
    a->cpu->Reset();
    bool started = false;
    for (long i = 1; i <= 3'000'000 && !started; i++) {
        a->cpu->ExecuteInstruction();
        if (i % 10000 == 0) started = testutil::textRow(*a, 0).find(c.banner) != std::string::npos;
    }
    EXPECT_TRUE(started) << testutil::screenText(*a);
}

INSTANTIATE_TEST_SUITE_P(Models, RomFolderModels,
                         testing::Values(modelCase{"2plus", "Apple ][+", "apple2plus.rom",
                                                   "apple2plus-video.rom", "APPLE ]["},
                                         modelCase{"2e", "Apple IIe", "apple2e.rom", "",
                                                   "Apple ]["},
                                         modelCase{"2enh", "Apple //e", "apple2e-enhanced.rom",
                                                   "apple2e-enhanced-video.rom", "Apple //e"},
                                         modelCase{"base64a", "Base 64A", "base64a.rom",
                                                   "base64a-video.rom", "BASE 64A"}),
                         [](const testing::TestParamInfo<modelCase>& info) {
                             return std::string(info.param.model) == "2plus"
                                        ? std::string("plus")
                                        : std::string(info.param.model);
                         });

// Which folder is read: the XDG one, the home's when XDG_DATA_HOME is unset, the one of
// -romPath, none for -romPath "". A folder that does not exist is no error.
TEST(RomFolder, FolderOfTheEnvironmentOrTheOption) {
    if (!storeHas("Apple2e_Enhanced.rom")) GTEST_SKIP() << "no embedded store";
    userFolders user;
    struct {
        bool xdg;
        std::vector<std::string> args;
        std::string folder;  // the first line
    } cases[] = {
        {true, {}, "ROM folder: " + user.file("data") + "/vantor/roms (does not exist)"},
        {false,
         {},
         "ROM folder: " + user.file("home") + "/.local/share/vantor/roms (does not exist)"},
        {true,
         {"-romPath", user.file("mine")},
         "ROM folder: " + user.file("mine") + " (does not exist)"},
        {true, {"-romPath", ""}, "ROM folder: none"},
    };
    for (const auto& c : cases) {
        if (!c.xdg) unsetenv("XDG_DATA_HOME");
        int status = 1;
        const std::string out = listRoms(c.args, status);
        EXPECT_EQ(status, 0) << out;
        EXPECT_EQ(out.substr(0, out.find('\n')), c.folder);
        EXPECT_NE(out.find("  main ROM (Apple //e): <internal>/Apple2e_Enhanced.rom (built in)"),
                  std::string::npos)
            << out;
        setenv("XDG_DATA_HOME", user.file("data").c_str(), 1);
    }
}

// A file given as the folder stops the start-up, naming it; the help says what it is.
TEST(RomFolder, AFileGivenAsTheFolderIsRefused) {
    userFolders user;
    const std::string file = user.file("roms.zip");
    testutil::writeFile(file, std::vector<uint8_t>(10, 'x'));
    int status = 0;
    const std::string out = listRoms({"-romPath", file}, status);
    EXPECT_EQ(status, 1);
    EXPECT_NE(out.find("ROM folder " + file + ": not a folder"), std::string::npos) << out;
    EXPECT_EQ(out.find("(does not exist)"), std::string::npos) << out;
}

// A file named by its option wins over the folder's; two files of the same content are both
// listed and the first by name is used; the others are listed with their sizes or why they
// were skipped.
TEST(RomFolder, OptionsWinAndEveryFileIsListed) {
    REQUIRE_TEST_DATA("firmware/apple2e-enhanced.rom", "firmware/disk2.rom");
    if (!storeHas("Apple2e_Enhanced.rom")) GTEST_SKIP() << "no embedded store";
    userFolders user;
    const std::string roms = user.romFolder();
    link(firmware("disk2.rom"), roms, "b.rom");
    link(firmware("disk2.rom"), roms, "a.rom");
    link(firmware("apple2e-enhanced.rom"), roms, "enhanced.rom");
    link(roms + "/gone.rom", roms, "dangling.rom");
    testutil::writeFile(roms + "/notes.txt", std::vector<uint8_t>(100, 'x'));
    // Of a main ROM's size, not a dump.
    testutil::writeFile(roms + "/mine.rom", std::vector<uint8_t>(16384, 0xEA));
    fs::create_directory(roms + "/sub");
    {
        std::FILE* big = std::fopen((roms + "/huge.img").c_str(), "wb");
        ASSERT_TRUE(big);
        std::fseek(big, 32 * 1024 * 1024, SEEK_SET);
        std::fputc(0, big);
        std::fclose(big);
    }
    const bool root = geteuid() == 0;  // root reads any file
    if (!root) {
        testutil::writeFile(roms + "/locked.rom", std::vector<uint8_t>(256, 0));
        chmod((roms + "/locked.rom").c_str(), 0);
    }

    int status = 1;
    const std::string out = listRoms({"-rom", "<internal>/Apple2e_Enhanced.rom"}, status);
    EXPECT_EQ(status, 0) << out;
    const char* expected[] = {
        "  main ROM (Apple //e): <internal>/Apple2e_Enhanced.rom (named by -rom)\n",
        "  Disk II PROM (slot 6): " /* the first by name */,
        "  a.rom: the Disk II boot ROM (-diskRom)\n",
        "  b.rom: the Disk II boot ROM (-diskRom), the same as a.rom (not used)\n",
        "  enhanced.rom: the enhanced Apple //e ROM (-model 2enh)\n",
        "  dangling.rom (0 bytes): skipped, cannot be read: a link to nothing\n",
        "  huge.img (33554433 bytes): skipped, larger than 1048576 bytes, not a ROM\n",
        "  mine.rom (16384 bytes): not recognised\n",
        "  notes.txt (100 bytes): not recognised\n",
    };
    for (const char* e : expected) EXPECT_NE(out.find(e), std::string::npos) << e << "\n" << out;
    EXPECT_NE(out.find("  Disk II PROM (slot 6): " + roms + "/a.rom (from the ROM folder)\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("sub"), std::string::npos) << out;
    if (!root) {
        EXPECT_NE(out.find("  locked.rom (256 bytes): skipped, cannot be read: "),
                  std::string::npos)
            << out;
    }

    // The help says what the folder serves.
    std::unique_ptr<Apple2> none;
    testing::internal::CaptureStdout();
    EXPECT_EQ(runMainApple({"-help"}, none), 0);
    const std::string help = testing::internal::GetCapturedStdout();
    EXPECT_NE(help.find("\nROM folder:\n  " + roms +
                        "\n        the Disk II boot ROM (-diskRom): a.rom\n        the enhanced "
                        "Apple //e ROM (-model 2enh): enhanced.rom\n"),
              std::string::npos)
        << help;

    // The machine is built the same way, the title names the folder's file.
    auto a = MainApple({"-rom", "<internal>/Apple2e_Enhanced.rom", "-mhz", "0"});
    ASSERT_TRUE(a);
    EXPECT_EQ(a->firmwareDescription, "built-in main ROM and 1 other ROM file");
}

}  // namespace
