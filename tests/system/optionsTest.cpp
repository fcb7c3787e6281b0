#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "system/options.h"

namespace {

struct parsed {
    std::string rom;
    int slot;
    double mhz;
    bool mono;
    bool fastDisk;
    std::vector<std::string> positional;
};

struct testSet {
    optionSet opts{"prog", "image"};
    std::string& rom = opts.addString("rom", "<default>", "main rom file");
    int& slot = opts.addInt("slot", 6, "slot number");
    double& mhz = opts.addFloat("mhz", 1.0227142857142857, "cpu speed");
    bool& mono = opts.addBool("mono", false, "green screen");
    bool& fastDisk = opts.addBool("fastDisk", true, "fast disks");

    parsed parse(const std::vector<std::string>& args) {
        auto rest = opts.parse(args);
        return parsed{rom, slot, mhz, mono, fastDisk, rest};
    }
};

struct parseCase {
    const char* label;
    std::vector<std::string> args;
    parsed expected;
};

class OptionsParse : public testing::TestWithParam<parseCase> {};

TEST_P(OptionsParse, Values) {
    const parseCase& c = GetParam();
    testSet t;
    parsed got = t.parse(c.args);
    EXPECT_EQ(got.rom, c.expected.rom);
    EXPECT_EQ(got.slot, c.expected.slot);
    EXPECT_DOUBLE_EQ(got.mhz, c.expected.mhz);
    EXPECT_EQ(got.mono, c.expected.mono);
    EXPECT_EQ(got.fastDisk, c.expected.fastDisk);
    EXPECT_EQ(got.positional, c.expected.positional);
}

const double defMhz = 1.0227142857142857;

INSTANTIATE_TEST_SUITE_P(
    Forms, OptionsParse,
    testing::Values(
        parseCase{"defaults", {}, {"<default>", 6, defMhz, false, true, {}}},
        parseCase{"separateValue", {"-rom", "a.rom"}, {"a.rom", 6, defMhz, false, true, {}}},
        parseCase{"equalsValue", {"-rom=a=b.rom"}, {"a=b.rom", 6, defMhz, false, true, {}}},
        parseCase{"doubleDash", {"--rom", "x", "--slot=3"}, {"x", 3, defMhz, false, true, {}}},
        parseCase{"emptyString", {"-rom="}, {"", 6, defMhz, false, true, {}}},
        parseCase{"negativeSeparate", {"-slot", "-1"}, {"<default>", -1, defMhz, false, true, {}}},
        parseCase{"negativeEquals", {"-slot=-7"}, {"<default>", -7, defMhz, false, true, {}}},
        parseCase{"plusSign", {"-slot=+2"}, {"<default>", 2, defMhz, false, true, {}}},
        parseCase{"float", {"-mhz", "0"}, {"<default>", 6, 0.0, false, true, {}}},
        parseCase{"floatEquals", {"-mhz=2.5"}, {"<default>", 6, 2.5, false, true, {}}},
        parseCase{"floatExponent", {"-mhz=1e1"}, {"<default>", 6, 10.0, false, true, {}}},
        parseCase{"bareBool", {"-mono"}, {"<default>", 6, defMhz, true, true, {}}},
        parseCase{"boolFalse", {"-fastDisk=false"}, {"<default>", 6, defMhz, false, false, {}}},
        parseCase{
            "boolZeroAndT", {"-fastDisk=0", "-mono=t"}, {"<default>", 6, defMhz, true, false, {}}},
        // A boolean takes a following true or false as its value, and nothing else.
        parseCase{"boolThenFalse",
                  {"-mono", "false", "-fastDisk", "FALSE"},
                  {"<default>", 6, defMhz, false, false, {}}},
        parseCase{"boolThenTrue", {"-mono", "True"}, {"<default>", 6, defMhz, true, true, {}}},
        parseCase{"boolThenOtherWord",
                  {"-mono", "0", "-fastDisk", "no"},
                  {"<default>", 6, defMhz, true, true, {"0", "no"}}},
        parseCase{
            "lastWins", {"-slot", "1", "-slot", "2"}, {"<default>", 2, defMhz, false, true, {}}},
        // Options and positional arguments in any order.
        parseCase{"optionsAfterPositional",
                  {"-slot", "5", "disk.dsk", "-rom", "x", "two.dsk", "-mono"},
                  {"x", 5, defMhz, true, true, {"disk.dsk", "two.dsk"}}},
        parseCase{"doubleDashEnds",
                  {"a.dsk", "-slot", "2", "--", "-rom", "x", "--"},
                  {"<default>", 2, defMhz, false, true, {"a.dsk", "-rom", "x", "--"}}},
        parseCase{
            "loneDashIsPositional", {"-", "-mono"}, {"<default>", 6, defMhz, true, true, {"-"}}},
        parseCase{"emptyPositional", {"", "x"}, {"<default>", 6, defMhz, false, true, {"", "x"}}}),
    [](const testing::TestParamInfo<parseCase>& info) { return std::string(info.param.label); });

struct errorCase {
    const char* label;
    std::vector<std::string> args;
    const char* message;
};

class OptionsErrors : public testing::TestWithParam<errorCase> {};

TEST_P(OptionsErrors, ExitWithStatusOneAndUsage) {
    const errorCase& c = GetParam();
    testSet t;
    try {
        t.parse(c.args);
        FAIL() << "no error for " << c.label;
    } catch (const optionExit& e) {
        EXPECT_EQ(e.status, 1);
        std::string text = e.what();
        EXPECT_NE(text.find(c.message), std::string::npos) << text;
        // The option list follows the message.
        EXPECT_NE(text.find("Usage: prog [options] [image]"), std::string::npos) << text;
        EXPECT_NE(text.find("  -slot int\n"), std::string::npos) << text;
    }
}

INSTANTIATE_TEST_SUITE_P(
    BadInput, OptionsErrors,
    testing::Values(
        errorCase{"unknown", {"-colour"}, "unknown option: -colour"},
        errorCase{"unknownWithValue", {"--colour=3"}, "unknown option: -colour"},
        errorCase{"caseMatters", {"-ROM", "x"}, "unknown option: -ROM"},
        errorCase{"badInteger", {"-slot", "six"}, "invalid value \"six\" for option -slot"},
        errorCase{"trailingGarbage", {"-slot=6x"}, "invalid value \"6x\" for option -slot"},
        errorCase{"emptyInteger", {"-slot="}, "invalid value \"\" for option -slot"},
        errorCase{"overflow", {"-slot=99999999999"}, "for option -slot"},
        errorCase{"hexNotDecimal", {"-slot=0x10"}, "for option -slot"},
        errorCase{"badFloat", {"-mhz", "fast"}, "invalid value \"fast\" for option -mhz"},
        errorCase{"nanFloat", {"-mhz", "nan"}, "for option -mhz"},
        errorCase{"badBool", {"-mono=yes"}, "invalid value \"yes\" for option -mono"},
        errorCase{"missingValue", {"-rom"}, "option needs a value: -rom"},
        errorCase{"tripleDash", {"---rom", "x"}, "bad option syntax: ---rom"},
        errorCase{"noName", {"-=x"}, "bad option syntax: -=x"}),
    [](const testing::TestParamInfo<errorCase>& info) { return std::string(info.param.label); });

TEST(OptionsHelp, EveryFormExitsWithZeroAndTheList) {
    for (const char* form : {"-h", "-help", "--help", "--h"}) {
        testSet t;
        try {
            t.parse({"-slot", "2", form, "-colour"});
            FAIL() << "no help for " << form;
        } catch (const optionExit& e) {
            EXPECT_EQ(e.status, 0) << form;
            EXPECT_EQ(std::string(e.what()), t.opts.usage());
        }
    }
}

TEST(OptionsHelp, ListShowsTypeHelpAndDefault) {
    testSet t;
    std::string u = t.opts.usage();
    EXPECT_EQ(u,
              "Usage: prog [options] [image]\n"
              "Options:\n"
              "  -rom string\n"
              "        main rom file (default \"<default>\")\n"
              "  -slot int\n"
              "        slot number (default 6)\n"
              "  -mhz float\n"
              "        cpu speed (default 1.0227142857142857)\n"
              "  -mono bool\n"
              "        green screen (default false)\n"
              "  -fastDisk bool\n"
              "        fast disks (default true)\n");
}

TEST(OptionsHelp, DeclaredOptionNamedHelpIsAnOption) {
    optionSet opts("prog");
    bool& h = opts.addBool("h", false, "hex");
    EXPECT_TRUE(opts.parse({"-h"}).empty());
    EXPECT_TRUE(h);
}

TEST(OptionsHelp, AfterAPositionalArgumentToo) {
    testSet t;
    try {
        t.parse({"disk.dsk", "-help"});
        FAIL() << "no help";
    } catch (const optionExit& e) {
        EXPECT_EQ(e.status, 0);
    }
}

// Either spelling sets the option; the list shows both, and a described default.
TEST(OptionsAlias, BothNamesSetTheOption) {
    for (const char* form : {"-panicSS", "-panicss", "--panicss=true"}) {
        optionSet opts("prog");
        bool& panic = opts.addBool("panicSS", false, "panic");
        opts.addAlias("panicss", "panicSS");
        opts.parse({form});
        EXPECT_TRUE(panic) << form;
        EXPECT_TRUE(opts.isSet("panicSS")) << form;
        EXPECT_TRUE(opts.isTrue("panicss")) << form;
    }
    optionSet opts("prog");
    opts.addBool("panicSS", false, "panic");
    opts.addAlias("panicss", "panicSS");
    opts.addString("rom", "<default>", "main rom file");
    opts.describeDefault("rom", "\"<default>\": the model's own");
    EXPECT_NE(opts.usage().find("  -panicSS bool\n        panic (default false; also -panicss)\n"),
              std::string::npos)
        << opts.usage();
    EXPECT_NE(opts.usage().find("main rom file (default \"<default>\": the model's own)\n"),
              std::string::npos)
        << opts.usage();
}

TEST(OptionsIsSet, OnlyGivenOptions) {
    testSet t;
    t.parse({"-slot", "6"});
    EXPECT_TRUE(t.opts.isSet("slot"));
    EXPECT_FALSE(t.opts.isSet("rom"));
    EXPECT_FALSE(t.opts.isSet("nothing"));
}

}  // namespace
