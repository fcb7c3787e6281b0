// The configuration file: its settings apply where the command line leaves them, the user's
// own is read by the window program only, and a bad line stops the start-up naming the
// file, the line and the key.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/errors.h"
#include "harness/testUtil.h"
#include "machine/apple2.h"
#include "system/machineState.h"
#include "system/mainApple.h"
#include "system/options.h"
#include "resources/resources.h"

namespace {

std::string configValue(const Apple2& a, const std::string& name) {
    for (const auto& [n, v] : a.startupConfig)
        if (n == name) return v;
    return "";
}

void writeText(const std::string& file, const std::string& text) {
    testutil::writeFile(file, std::vector<uint8_t>(text.begin(), text.end()));
}

class ConfigFile : public testing::Test {
  protected:
    void SetUp() override {
        try {
            loadResource("<internal>/Apple2_Plus.rom");
        } catch (const resourceError&) {
            GTEST_SKIP() << "no embedded store";
        }
        saved = getenv("XDG_CONFIG_HOME");
        setenv("XDG_CONFIG_HOME", dir.file("config").c_str(), 1);
        std::filesystem::create_directories(dir.file("config/vantor"));
        userFile = dir.file("config/vantor/vantor.conf");
    }
    void TearDown() override {
        if (!saved.empty()) setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
    }
    testutil::tempFolder dir;
    std::string saved;
    std::string userFile;
};

// The file's values where the command line gives none; comments, blank lines, blanks
// around the names and values and quotes are allowed.
TEST_F(ConfigFile, SettingsApplyUnlessTheCommandLineGivesThem) {
    writeText(userFile,
              "# my machine\n"
              "\n"
              "  model = 2plus\r\n"
              "mono=true\n"
              "  # the clock card elsewhere\n"
              "thunderClockCardSlot = -1\n"
              "disk = \"\"\n");
    struct {
        std::vector<std::string> args;
        const char* name;
        const char* mono;
    } cases[] = {
        {{}, "Apple ][+", "true"},
        {{"-model", "2e"}, "Apple IIe", "true"},
        {{"-mono=false"}, "Apple ][+", "false"},
        {{"-noConfig"}, "Apple //e", "false"},
    };
    for (const auto& c : cases) {
        auto a = MainApple(c.args);
        ASSERT_TRUE(a);
        EXPECT_EQ(a->Name, c.name);
        EXPECT_EQ(configValue(*a, "mono"), c.mono);
        if (c.args.empty()) {
            EXPECT_EQ(configValue(*a, "thunderClockCardSlot"), "-1");
            EXPECT_EQ(configValue(*a, "disk"), "");
        }
    }
}

// vantorrun reads a configuration file only when -config names it; the window program
// reads the user's, or the one of -config instead.
TEST_F(ConfigFile, TheUserFileIsReadByTheWindowProgramOnly) {
    writeText(userFile, "model = 2plus\n");
    const std::string other = dir.file("other.conf");
    writeText(other, "model = 2e\n");
    mainAppleExtension run;
    run.program = "vantorrun";
    run.userFiles = false;
    struct {
        const mainAppleExtension* program;
        std::vector<std::string> args;
        const char* name;
    } cases[] = {
        {nullptr, {}, "Apple ][+"},
        {nullptr, {"-config", other}, "Apple IIe"},
        {&run, {}, "Apple //e"},
        {&run, {"-config", other}, "Apple IIe"},
    };
    for (const auto& c : cases) {
        auto a = c.program ? MainApple(c.args, *c.program) : MainApple(c.args);
        ASSERT_TRUE(a);
        EXPECT_EQ(a->Name, c.name);
    }
}

// A machine state builds the machine of its own options: the user's settings, even one that
// makes a start-up only print, do not reach it.
TEST_F(ConfigFile, StatesIgnoreTheUserFile) {
    auto a = MainApple({"-noConfig", "-model", "2plus", "-disk2Slot", "-1"});
    ASSERT_TRUE(a);
    const std::vector<uint8_t> state = EncodeMachineState(*a);
    writeText(userFile, "dumpChars = true\nmodel = 2e\n");
    auto b = NewMachineFromState(state);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->Name, "Apple ][+");
}

// A line that is not a setting stops the start-up: the message names the file, the line
// and the key. So does a -config file that cannot be read, and -config with -noConfig.
TEST_F(ConfigFile, BadLinesStopTheStartUp) {
    struct {
        const char* text;
        const char* message;
    } cases[] = {
        {"mono = true\nvidHD = 2\n", ", line 2, key \"vidHD\": unknown key"},
        {"# ramworks\n\nramworks = lots\n",
         ", line 3, key \"ramworks\": invalid value \"lots\": expected an integer"},
        {"mono = yes please\n",
         ", line 1, key \"mono\": invalid value \"yes please\": expected "
         "true or false"},
        {"mhz\n", ", line 1: \"mhz\" is not name = value"},
        {"config = /etc/other.conf\n", ", line 1, key \"config\": a command-line option only"},
        {" = 3\n", ", line 1, key \"\": unknown key"},
    };
    for (const auto& c : cases) {
        writeText(userFile, c.text);
        try {
            // The command line's value does not hide a bad one of the file.
            MainApple({"-ramworks", "0", "-mono"});
            ADD_FAILURE() << c.text;
        } catch (const startupError& e) {
            EXPECT_EQ(std::string(e.what()), "Bad configuration file " + userFile + c.message);
        }
    }
    const std::string missing = dir.file("missing.conf");
    try {
        MainApple({"-config", missing});
        ADD_FAILURE() << "a missing -config file was taken";
    } catch (const startupError& e) {
        EXPECT_NE(std::string(e.what()).find(missing), std::string::npos) << e.what();
    }
    EXPECT_THROW(MainApple({"-config", userFile, "-noConfig"}), startupError);
    // The user's own file may be absent.
    std::filesystem::remove(userFile);
    EXPECT_TRUE(MainApple({}));
}

}  // namespace
