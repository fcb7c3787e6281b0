// The window's own options: where the picture goes in a window of any size for each scale
// and shape, the values the command line takes, and the text of the box of a machine that
// stops.
#include <gtest/gtest.h>

#include "common/errors.h"
#include "system/options.h"
#include "vantorsdl/sdlRun.h"

namespace {

struct placeCase {
    const char* label;
    bool integerScale, aspect43;
    int width, height;
    SDL_Rect place;
};

class PictureRect : public testing::TestWithParam<placeCase> {};

TEST_P(PictureRect, KeepsTheShapeCentredInBlack) {
    const placeCase& c = GetParam();
    windowOptions o;
    o.integerScale = c.integerScale;
    o.aspect43 = c.aspect43;
    SDL_Rect r = pictureRect(c.width, c.height, o);
    EXPECT_EQ(r.x, c.place.x);
    EXPECT_EQ(r.y, c.place.y);
    EXPECT_EQ(r.w, c.place.w);
    EXPECT_EQ(r.h, c.place.h);
}

INSTANTIATE_TEST_SUITE_P(
    Windows, PictureRect,
    testing::Values(placeCase{"FitExactly", false, false, 1120, 768, {0, 0, 1120, 768}},
                    placeCase{"FitWide", false, false, 1400, 600, {262, 0, 875, 600}},
                    placeCase{"FitTall", false, false, 560, 600, {0, 108, 560, 384}},
                    placeCase{"IntegerWide", true, false, 1400, 600, {280, 12, 840, 576}},
                    placeCase{"IntegerTall", true, false, 1000, 768, {80, 96, 840, 576}},
                    placeCase{"IntegerTooSmall", true, false, 200, 100, {27, 0, 146, 100}},
                    placeCase{"FourThirds", false, true, 1120, 768, {48, 0, 1024, 768}},
                    placeCase{
                        "FourThirdsIntegerFullHD", true, true, 1920, 1080, {320, 60, 1280, 960}},
                    placeCase{"FullHDSquare", false, false, 1920, 1080, {172, 0, 1575, 1080}}),
    [](const testing::TestParamInfo<placeCase>& info) { return std::string(info.param.label); });

struct optionCase {
    const char* label;
    std::vector<std::string> args;
    windowOptions want;
    const char* error;  // "" when taken
};

class WindowOptions : public testing::TestWithParam<optionCase> {};

TEST_P(WindowOptions, AreParsed) {
    optionSet opts("vantorsdl");
    windowOptionTable table;
    table.add(opts);
    opts.parse(GetParam().args);
    if (*GetParam().error) {
        try {
            table.parsed();
            ADD_FAILURE() << "taken";
        } catch (const startupError& e) {
            EXPECT_EQ(std::string(e.what()), GetParam().error);
        }
        return;
    }
    windowOptions o = table.parsed();
    EXPECT_EQ(o.fullscreen, GetParam().want.fullscreen);
    EXPECT_EQ(o.integerScale, GetParam().want.integerScale);
    EXPECT_EQ(o.aspect43, GetParam().want.aspect43);
    EXPECT_EQ(o.scanlines, GetParam().want.scanlines);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, WindowOptions,
    testing::Values(
        optionCase{"Defaults", {}, {false, false, false, true}, ""},
        optionCase{"All",
                   {"-fullscreen", "-scale", "integer", "-aspect", "4:3", "-scanlines=false"},
                   {true, true, true, false},
                   ""},
        optionCase{"Fit", {"-scale=fit", "-aspect=square"}, {false, false, false, true}, ""},
        optionCase{"BadScale", {"-scale", "2"}, {}, "-scale must be integer or fit, not \"2\""},
        optionCase{
            "BadAspect", {"-aspect", "16:9"}, {}, "-aspect must be square or 4:3, not \"16:9\""}),
    [](const testing::TestParamInfo<optionCase>& info) { return std::string(info.param.label); });

struct boxCase {
    const char* label;
    const char* message;
    bool nmos;
    bool hint;
};

class StopBox : public testing::TestWithParam<boxCase> {};

// The undocumented instructions of the NMOS 6502 are named as what -undocumented runs; the
// twelve that halt the processor, and every other stop, show the message alone.
TEST_P(StopBox, NamesUndocumentedWhereItRunsTheOpcode) {
    std::string text = stopBoxText(GetParam().message, GetParam().nmos);
    std::string message = GetParam().message;
    message.pop_back();
    EXPECT_EQ(text.rfind(message, 0), 0u) << text;
    EXPECT_EQ(text.find("-undocumented option runs it") != std::string::npos, GetParam().hint)
        << text;
}

INSTANTIATE_TEST_SUITE_P(
    Messages, StopBox,
    testing::Values(boxCase{"NmosUndocumented", "Unknown opcode 0xa7\n", true, true},
                    boxCase{"NmosNop", "Unknown opcode 0x82\n", true, true},
                    boxCase{"NmosHalt", "Unknown opcode 0x02\n", true, false},
                    boxCase{"NmosHaltF2", "Unknown opcode 0xf2\n", true, false},
                    boxCase{"NotNmos", "Unknown opcode 0xa7\n", false, false},
                    boxCase{"Panic", "Unknown soft switch $C07F\n", true, false}),
    [](const testing::TestParamInfo<boxCase>& info) { return std::string(info.param.label); });

}  // namespace
