// The built vantorsdl as a user meets it: a window on a private X server, its title, its
// picture read back at the glyph cells, keys typed through X, the screen shot, closing the
// window, and the start-up failures.
#include <png.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "harness/mediaDecode.h"
#include "harness/toneSources.h"
#include "windowTestUtil.h"

namespace {

using namespace sdltest;

const std::string enhancedCharRom =
    testutil::sourcePath("romdumps/Apple IIe Video Enhanced - 342-0265-A - 2732.bin");

// Picture of the window while its program runs.
frameImage readPng(const std::string& file) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, file.c_str())) return {};
    image.format = PNG_FORMAT_RGBA;
    frameImage f(int(image.width), int(image.height));
    if (!png_image_finish_read(&image, nullptr, f.pixels.data(), 0, nullptr)) {
        png_image_free(&image);
        return {};
    }
    return f;
}

// The window program on its own X server, in a folder of its own (where snapshot.png and
// the profile go), its output kept in files there.
class WindowProgram : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(xServer::installed()) << "Xvfb is missing: tools/install-deps.sh installs it";
        x = std::make_unique<xServer>();
        ASSERT_TRUE(x->ready()) << "Xvfb did not start: " << x->log();
    }

    // Starts vantorsdl and waits for its window.
    void start(const std::vector<std::string>& args, const std::string& title = "vt-") {
        launch(args);
        ASSERT_TRUE(eventually(
            [&] {
                if (auto w = findWindow(x->display, title)) win = *w;
                return win != 0 || program->waitExit(0ms).has_value();
            },
            20s))
            << "no window: " << err();
        ASSERT_NE(win, 0u) << "the program ended: " << err();
        XSetInputFocus(x->display, win, RevertToPointerRoot, CurrentTime);
        XSync(x->display, False);
    }

    // `messageBox`: a machine that stops shows its message in a box, as for a desktop user.
    void launch(const std::vector<std::string>& args, bool messageBox = false) {
        std::vector<std::string> argv = {programPath};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<std::string> env = {"DISPLAY=" + x->name, "SDL_AUDIODRIVER=disk",
                                        "SDL_DISKAUDIOFILE=" + dir.file("audio.raw"),
                                        "LP_NUM_THREADS=2"};
        if (!messageBox) env.push_back("VANTOR_NO_MESSAGE_BOX=1");
        program = std::make_unique<process>(argv, childEnvironment(env), dir.prefix(),
                                            dir.file("out.txt"), dir.file("err.txt"), -1, stdinFd);
        ASSERT_TRUE(program->started());
    }

    // The X clipboard through xclip: set to `text` (xclip stays to serve it), or read.
    static bool xclipInstalled() { return access("/usr/bin/xclip", X_OK) == 0; }
    void setClipboard(const std::string& text) {
        std::string file = dir.write("clip.txt", std::vector<uint8_t>(text.begin(), text.end()));
        Atom clipboard = XInternAtom(x->display, "CLIPBOARD", False);
        Window before = XGetSelectionOwner(x->display, clipboard);
        clipOwner = std::make_unique<process>(
            std::vector<std::string>{"/usr/bin/xclip", "-quiet", "-selection", "clipboard", file},
            childEnvironment({"DISPLAY=" + x->name}), dir.prefix(), dir.file("xclip.out"),
            dir.file("xclip.err"));
        // xclip owns the selection once it is ready (the window may own it before, after a
        // copy).
        eventually(
            [&] {
                Window owner = XGetSelectionOwner(x->display, clipboard);
                return owner != 0 && owner != before;
            },
            5s);
    }
    std::string readClipboard() {
        process reader({"/usr/bin/xclip", "-o", "-selection", "clipboard"},
                       childEnvironment({"DISPLAY=" + x->name}), dir.prefix(), dir.file("clip.out"),
                       dir.file("clip.err"));
        if (reader.waitExit(5000ms) != std::optional<int>(0)) return "";
        return readText(dir.file("clip.out"));
    }
    // Copies the window's text screen (Ctrl+Shift+C) until it holds `text`; the last copy.
    bool copiedScreenHolds(const std::string& text, std::chrono::milliseconds limit = 20s) {
        return eventually(
            [&] {
                pressKey(x->display, XK_c, true, true);
                lastCopy = readClipboard();
                return lastCopy.find(text) != std::string::npos;
            },
            limit);
    }

    std::string out() { return readText(dir.file("out.txt")); }
    std::string outStart() {
        std::ifstream in(dir.file("out.txt"), std::ios::binary);
        std::string head(65536, '\0');
        in.read(head.data(), std::streamsize(head.size()));
        head.resize(size_t(in.gcount()));
        return head;
    }
    std::string err() { return readText(dir.file("err.txt")); }
    frameImage picture() { return grabWindow(x->display, win); }
    std::string title() { return windowTitle(x->display, win); }

    // Waits for the text screen to show `text` at row, column.
    bool showsText(const textScreen& screen, int row, int col, const std::string& text,
                   std::chrono::milliseconds limit = 30s) {
        return eventually(
            [&] {
                lastScreen = screen.read(picture());
                return lastScreen[size_t(row)].compare(size_t(col), text.size(), text) == 0;
            },
            limit);
    }
    void waitForMenu() {
        textScreen screen(enhancedCharRom, charGenColumnsMap2e, true);
        ASSERT_TRUE(showsText(screen, 0, 3, "VANTOR DEMONSTRATION DISK"))
            << joinLines(lastScreen) << err();
        // The menu is printed a line at a time: wait for its last choice too.
        ASSERT_TRUE(showsText(screen, 12, 0, " 0  LEAVE FOR THE MONITOR"))
            << joinLines(lastScreen) << err();
    }

    std::unique_ptr<xServer> x;
    tempFolder dir;
    std::unique_ptr<process> program;
    Window win = 0;
    std::vector<std::string> lastScreen;
    std::unique_ptr<process> clipOwner;
    std::string lastCopy;
    // The program's standard input, when set before launch.
    int stdinFd = -1;
};

TEST_F(WindowProgram, OpensOnTheDemonstrationMenu) {
    start({});
    EXPECT_EQ(title(), "vt-Apple //e");
    XWindowAttributes attr;
    ASSERT_TRUE(XGetWindowAttributes(x->display, win, &attr));
    EXPECT_EQ(attr.width, 1120);
    EXPECT_EQ(attr.height, 768);
    waitForMenu();
    EXPECT_EQ(lastScreen[3].substr(0, 36), " 1  TEXT: NORMAL, INVERSE, FLASHING ");
    EXPECT_EQ(lastScreen[6].substr(0, 20), " 4  HI-RES PICTURE  ");
}

// The hi-res demonstration: five bands of 32 lines, violet, green, white, blue and orange,
// in a white frame.
TEST_F(WindowProgram, DigitTypedSelectsTheHiResPicture) {
    start({});
    waitForMenu();
    typeText(x->display, "4");
    struct band {
        const char* name;
        std::function<bool(rgba)> looks;
    };
    const band bands[] = {
        {"violet", [](rgba c) { return c.r > 100 && c.b > 100 && c.g < 90; }},
        {"green", [](rgba c) { return c.g > 100 && c.r < 90 && c.b < 90; }},
        {"white", [](rgba c) { return c.r > 180 && c.g > 180 && c.b > 180; }},
        {"blue", [](rgba c) { return c.b > 100 && c.r < 90; }},
        {"orange", [](rgba c) { return c.r > 150 && c.b < 90; }},
    };
    frameImage f;
    auto colourAt = [&](int band, int x) { return meanColour(f, x, band * 128 + 40, 48, 48); };
    bool allBands = eventually(
        [&] {
            f = picture();
            for (int b = 0; b < 5; b++)
                for (int x : {200, 540, 880})
                    if (!bands[b].looks(colourAt(b, x))) return false;
            return true;
        },
        20s);
    for (int b = 0; b < 5; b++) {
        rgba c = colourAt(b, 540);
        EXPECT_TRUE(bands[b].looks(c))
            << bands[b].name << " band shows " << int(c.r) << "," << int(c.g) << "," << int(c.b);
    }
    ASSERT_TRUE(allBands);
    // The frame's top line is white; the text window below the picture is black but for
    // its line of text.
    rgba top = meanColour(f, 500, 0, 100, 3);
    EXPECT_TRUE(top.r > 180 && top.g > 180 && top.b > 180);
}

// The screen shots go to new files: snapshot.png, found there already, stays as it was.
TEST_F(WindowProgram, F12SavesThePictureOfTheWindowToANewFile) {
    dir.write("snapshot.png", std::vector<uint8_t>{'m', 'i', 'n', 'e'});
    start({});
    waitForMenu();
    for (const char* name : {"snapshot-2.png", "snapshot-3.png"}) {
        pressKey(x->display, XK_F12);
        const std::string line = std::string("4\nSaving snapshot to ") + name + "\n";
        ASSERT_TRUE(eventually([&] { return out().find(line) != std::string::npos; }, 10s))
            << out() << err();
        EXPECT_TRUE(eventually(
            [&] { return title() == std::string("vt-Apple //e - Saving snapshot to ") + name; },
            5s))
            << title();
        frameImage shot = readPng(dir.file(name));
        ASSERT_EQ(shot.width, 1120);
        ASSERT_EQ(shot.height, 768);
        textScreen screen(enhancedCharRom, charGenColumnsMap2e, true);
        std::vector<std::string> lines = screen.read(shot);
        EXPECT_EQ(lines[0].substr(3, 25), "VANTOR DEMONSTRATION DISK") << joinLines(lines);
    }
    EXPECT_EQ(readText(dir.file("snapshot.png")), "mine");
    EXPECT_TRUE(eventually([&] { return title() == "vt-Apple //e"; }, 10s)) << title();
}

// A boot sector that clicks the speaker every 4 + 2 x 100 + 3 cycles: a tone of 2470.3 Hz.
const std::string& toneBootSource = testutil::speakerToneBootSector;
constexpr double cpuHz = 7159000.0 / 7;

// Builds the tone's disk in `dir` with cc65; false when cl65 is missing.
bool buildToneDisk(tempFolder& dir) {
    if (std::system("command -v cl65 > /dev/null 2>&1") != 0) return false;
    const std::string text = toneBootSource;
    dir.write("tone.s", std::vector<uint8_t>(text.begin(), text.end()));
    const std::string command = "cd '" + dir.path.string() +
                                "' && cl65 -t none -o tone.dsk tone.s && truncate -s 143360 "
                                "tone.dsk";
    return std::system(command.c_str()) == 0;
}

// The file named by the program's line "Recording to FILE", or "".
std::string recordingNamed(const std::string& output) {
    const std::string start = "Recording to ";
    const size_t at = output.find(start);
    if (at == std::string::npos) return "";
    const size_t end = output.find('\n', at);
    return output.substr(at + start.size(), end - at - start.size());
}

// Shift+F12 starts a recording and ends it: the file, read back with FFmpeg, holds frames at
// the machine's 60 Hz of the emulated time its sound lasts, and the speaker's tone.
TEST_F(WindowProgram, ShiftF12RecordsThePictureAndTheTone) {
    if (!buildToneDisk(dir)) GTEST_SKIP() << "cc65 (cl65) is not installed";
    // The drive's motor stays on: without -fastDisk=false the machine would run at full speed.
    start({"-disk", "tone.dsk", "-thunderClockCardSlot", "-1", "-fastDisk=false"});
    std::this_thread::sleep_for(500ms);
    pressKey(x->display, XK_F12, true);
    ASSERT_TRUE(eventually([&] { return !recordingNamed(out()).empty(); }, 10s)) << out() << err();
    const std::string file = recordingNamed(out());
    EXPECT_EQ(file.size(), std::string("vantor-YYYYMMDD-HHMMSS.mkv").size()) << file;
    EXPECT_EQ(file.rfind("vantor-", 0), 0u) << file;
    EXPECT_TRUE(eventually([&] { return title() == "vt-Apple //e - Recording to " + file; }, 5s))
        << title();
    std::this_thread::sleep_for(2500ms);
    pressKey(x->display, XK_F12, true);
    const std::string saved = "Recording saved to " + file + ": ";
    ASSERT_TRUE(eventually([&] { return out().find(saved) != std::string::npos; }, 10s))
        << out() << err();
    const std::string output = out();
    int written = -1, dropped = -1;
    ASSERT_EQ(std::sscanf(output.c_str() + output.find(saved) + saved.size(),
                          "%d frames, %d dropped", &written, &dropped),
              2)
        << output;

    const testutil::decoded d = testutil::decodeFile(dir.file(file));
    ASSERT_EQ(d.error, "");
    EXPECT_EQ(d.videoCodec, "ffv1");
    EXPECT_EQ(d.audioCodec, "flac");
    EXPECT_EQ(d.width, 560);
    EXPECT_EQ(d.height, 384);
    EXPECT_EQ(d.sampleRate, 48000);
    EXPECT_EQ(d.channels, 2);
    EXPECT_EQ(d.frames, written);
    // The machine at its 1.0227 MHz for the 2.5 s between the keys, give or take the load.
    const double seconds = double(d.left.size()) / 48000;
    EXPECT_GT(seconds, 1.5);
    EXPECT_LT(seconds, 6.0);
    // A frame every 17030 cycles of the time the sound covers, those dropped included.
    EXPECT_NEAR(written + dropped, seconds * cpuHz / 17030, 2);
    // A second of the tone, after its start.
    EXPECT_NEAR(testutil::risingCrossings(d.left, 12000, 60000), cpuHz / (2 * (4 + 2 * 100 + 3)),
                3);
    // Shift+F12 is not F12's screen shot.
    EXPECT_FALSE(std::filesystem::exists(dir.file("snapshot.png")));
    // Closing the window now leaves the file as it is.
    requestClose(x->display, win);
    EXPECT_EQ(program->waitExit(5000ms), std::optional<int>(0)) << err();
}

// A recording still running when the window closes is finished: its file plays.
TEST_F(WindowProgram, ClosingFinishesTheRecording) {
    start({"-recordFormat", "webm"});
    waitForMenu();
    pressKey(x->display, XK_F12, true);
    ASSERT_TRUE(eventually([&] { return !recordingNamed(out()).empty(); }, 10s)) << out() << err();
    const std::string file = recordingNamed(out());
    EXPECT_EQ(file.substr(file.size() - 5), ".webm");
    std::this_thread::sleep_for(1000ms);
    requestClose(x->display, win);
    EXPECT_EQ(program->waitExit(10000ms), std::optional<int>(0)) << err();
    EXPECT_NE(out().find("Recording saved to " + file), std::string::npos) << out();
    const testutil::decoded d = testutil::decodeFile(dir.file(file));
    ASSERT_EQ(d.error, "");
    EXPECT_EQ(d.videoCodec, "vp9");
    EXPECT_EQ(d.audioCodec, "opus");
    EXPECT_GT(d.frames, 30);
    // The demonstration menu's text is in the picture.
    EXPECT_GT(d.brightBytes, 1000);
}

// A file that cannot grow (past the size limit here, as on a full disk) ends the recording
// with its message; what was written plays, and the program ends with status 1.
TEST_F(WindowProgram, AFileThatCannotGrowEndsTheRecording) {
    std::vector<std::string> argv = {"/bin/sh", "-c",
                                     "ulimit -f 2000 && exec '" + programPath + "'"};
    std::vector<std::string> env = {"DISPLAY=" + x->name, "SDL_AUDIODRIVER=dummy",
                                    "LP_NUM_THREADS=2", "VANTOR_NO_MESSAGE_BOX=1"};
    program = std::make_unique<process>(argv, childEnvironment(env), dir.prefix(),
                                        dir.file("out.txt"), dir.file("err.txt"));
    ASSERT_TRUE(eventually(
        [&] {
            if (auto w = findWindow(x->display, "vt-")) win = *w;
            return win != 0;
        },
        20s))
        << err();
    XSetInputFocus(x->display, win, RevertToPointerRoot, CurrentTime);
    waitForMenu();
    pressKey(x->display, XK_F12, true);
    ASSERT_TRUE(eventually([&] { return !recordingNamed(out()).empty(); }, 10s)) << out() << err();
    const std::string file = recordingNamed(out());
    // A megabyte (2000 blocks of 512 bytes) holds about 40 frames.
    const std::string stopped = "Recording stopped: cannot write " + file + ": File too large\n";
    ASSERT_TRUE(eventually([&] { return err().find(stopped) != std::string::npos; }, 30s))
        << out() << err();
    EXPECT_TRUE(eventually(
        [&] { return title().rfind("vt-Apple //e - Recording stopped: cannot write", 0) == 0; },
        5s))
        << title();
    EXPECT_EQ(out().find("Recording saved"), std::string::npos) << out();
    const testutil::decoded d = testutil::decodeFile(dir.file(file));
    EXPECT_GT(d.frames, 10);
    EXPECT_GT(d.brightBytes, 1000);
    requestClose(x->display, win);
    EXPECT_EQ(program->waitExit(5000ms), std::optional<int>(1)) << err();
}

// A recording that cannot start (its folder is gone here) says why, and the program, which
// did not record what it was asked, ends with status 1.
TEST_F(WindowProgram, ARecordingThatCannotStartFailsTheRun) {
    std::vector<std::string> argv = {
        "/bin/sh", "-c", "mkdir gone && cd gone && rmdir ../gone && exec '" + programPath + "'"};
    std::vector<std::string> env = {"DISPLAY=" + x->name, "SDL_AUDIODRIVER=dummy",
                                    "LP_NUM_THREADS=2", "VANTOR_NO_MESSAGE_BOX=1"};
    program = std::make_unique<process>(argv, childEnvironment(env), dir.prefix(),
                                        dir.file("out.txt"), dir.file("err.txt"));
    ASSERT_TRUE(eventually(
        [&] {
            if (auto w = findWindow(x->display, "vt-")) win = *w;
            return win != 0;
        },
        20s))
        << err();
    XSetInputFocus(x->display, win, RevertToPointerRoot, CurrentTime);
    waitForMenu();
    pressKey(x->display, XK_F12, true);
    ASSERT_TRUE(eventually(
        [&] { return err().find("Cannot record: cannot create vantor-") != std::string::npos; },
        10s))
        << out() << err();
    EXPECT_NE(err().find(": No such file or directory\n"), std::string::npos) << err();
    requestClose(x->display, win);
    EXPECT_EQ(program->waitExit(5000ms), std::optional<int>(1)) << err();
}

struct colourCase {
    const char* label;
    std::vector<std::string> args;
    // The colour of the text first, then after each F6 with the title's notice.
    rgba first;
    std::vector<std::pair<std::string, rgba>> round;
};

class WindowProgramColour : public WindowProgram, public testing::WithParamInterface<colourCase> {};

constexpr rgba amber{255, 176, 0, 255};

// F6 goes round the monitors: the colour television and the crisp colour monitor (white
// text), then the green, amber and white monitors; the title names each for a while.
TEST_P(WindowProgramColour, F6GoesRoundTheMonitors) {
    start(GetParam().args);
    waitForMenu();
    // Every lit dot of the title line shows the colour of the monitor.
    auto litColours = [&](const frameImage& f) {
        std::vector<rgba> lit;
        for (int y = 1; y < 32; y += 4)
            for (int px = 84 + 2; px < 28 * 28; px += 4)
                if (textScreen::litPixel(f.get(px, y))) lit.push_back(f.get(px, y));
        return lit;
    };
    std::vector<rgba> lit;
    auto shows = [&](rgba want) {
        EXPECT_TRUE(eventually(
            [&] {
                lit = litColours(picture());
                return !lit.empty() && lit.front() == want;
            },
            10s));
        EXPECT_GT(lit.size(), 100u);
        for (rgba c : lit) ASSERT_EQ(c, want);
    };
    shows(GetParam().first);
    for (const auto& [notice, colour] : GetParam().round) {
        pressKey(x->display, XK_F6);
        EXPECT_TRUE(eventually([&] { return title() == "vt-Apple //e - Monitor: " + notice; }, 5s))
            << title();
        shows(colour);
    }
    EXPECT_TRUE(eventually([&] { return title() == "vt-Apple //e"; }, 10s)) << title();
    waitForMenu();  // still the same text
}

INSTANTIATE_TEST_SUITE_P(
    Monitors, WindowProgramColour,
    testing::Values(colourCase{"FromColour",
                               {},
                               colorWhite,
                               {{"crisp colour", colorWhite},
                                {"green monitor", colorGreen},
                                {"amber monitor", amber},
                                {"white monitor", colorWhite},
                                {"NTSC colour", colorWhite}}},
                    colourCase{"FromMono",
                               {"-mono"},
                               colorGreen,
                               {{"amber monitor", amber}, {"white monitor", colorWhite}}}),
    [](const testing::TestParamInfo<colourCase>& info) { return std::string(info.param.label); });

// The hi-res demonstration on the crisp colour monitor: the five bands in solid colours, each
// dot of a band the same.
TEST_F(WindowProgram, CrispColourShowsTheHiResBandsWithoutFringes) {
    start({});
    waitForMenu();
    pressKey(x->display, XK_F6);
    typeText(x->display, "4");
    const rgba bands[] = {{255, 68, 253, 255},
                          {20, 245, 60, 255},
                          colorWhite,
                          {20, 207, 253, 255},
                          {255, 106, 60, 255}};
    frameImage f;
    auto solid = [&](int band) {
        for (int y = band * 128 + 40; y < band * 128 + 88; y++) {
            if (y % 4 == 3) continue;
            for (int px = 200; px < 900; px++)
                if (!(f.get(px, y) == bands[band])) return false;
        }
        return true;
    };
    bool all = eventually(
        [&] {
            f = picture();
            for (int b = 0; b < 5; b++)
                if (!solid(b)) return false;
            return true;
        },
        20s);
    for (int b = 0; b < 5; b++) EXPECT_TRUE(solid(b)) << "band " << b;
    ASSERT_TRUE(all);
}

// Without scan lines the fourth line of every dot is lit like the other three; Shift+F6
// brings the black lines back.
TEST_F(WindowProgram, ScanLinesCanBeTurnedOff) {
    start({"-scanlines=false"});
    waitForMenu();
    // Rows 4y + 2 and 4y + 3 of the menu's first text line.
    auto gapsLit = [&](const frameImage& f) {
        int lit = 0, same = 0;
        for (int y = 0; y < 32; y += 4)
            for (int px = 84; px < 28 * 28; px++) {
                if (!textScreen::litPixel(f.get(px, y + 2))) continue;
                lit++;
                if (f.get(px, y + 3) == f.get(px, y + 2)) same++;
            }
        return std::pair{lit, same};
    };
    auto [lit, same] = gapsLit(picture());
    EXPECT_GT(lit, 100);
    EXPECT_EQ(same, lit);
    pressKey(x->display, XK_F6, true);
    EXPECT_TRUE(eventually([&] { return title() == "vt-Apple //e - Scan lines on"; }, 5s))
        << title();
    EXPECT_TRUE(eventually(
        [&] {
            auto [l, s] = gapsLit(picture());
            return l > 100 && s == 0;
        },
        5s));
}

// Function keys typed into the window reach the machine as commands; each one says so on
// standard output.
struct functionKeyCase {
    const char* label;
    KeySym key;
    bool control;
    const char* output;
};

class WindowProgramFunctionKeys : public WindowProgram,
                                  public testing::WithParamInterface<functionKeyCase> {};

TEST_P(WindowProgramFunctionKeys, ReachTheMachine) {
    start({});
    waitForMenu();
    pressKey(x->display, GetParam().key, false, GetParam().control);
    // Wait for the command's line before closing: the speed display prints only after a
    // million cycles, about a second at the nominal speed, and the CPU trace once the next
    // instructions run. Only the start of the file is read: the trace floods it.
    eventually([&] { return outStart().find(GetParam().output) != std::string::npos; }, 10s);
    requestClose(x->display, win);
    ASSERT_EQ(program->waitExit(5000ms), std::optional<int>(0)) << err();
    EXPECT_NE(out().find(GetParam().output), std::string::npos) << out().substr(0, 2000);
}

INSTANTIATE_TEST_SUITE_P(Keys, WindowProgramFunctionKeys,
                         testing::Values(functionKeyCase{"F5", XK_F5, false, "Fast\n"},
                                         functionKeyCase{"CtrlF5", XK_F5, true, "Freq: "},
                                         functionKeyCase{"F9", XK_F9, false, "Page zero values:\n"},
                                         functionKeyCase{"F10", XK_F10, false, "Chargen page 1\n"},
                                         functionKeyCase{"F11", XK_F11, false, "(NV-BDIZC)"}),
                         [](const testing::TestParamInfo<functionKeyCase>& info) {
                             return std::string(info.param.label);
                         });

TEST_F(WindowProgram, PauseShowsInTheTitle) {
    start({});
    pressKey(x->display, XK_Pause);
    EXPECT_TRUE(eventually([&] { return title() == "vt-Apple //e - PAUSED!"; }, 5s)) << title();
    pressKey(x->display, XK_Pause);
    EXPECT_TRUE(eventually([&] { return title() == "vt-Apple //e"; }, 5s)) << title();
}

// F4 ejects drive 1 and F3 puts the command line's disk back; the title names the drives
// for a while after each change, then is the plain one again.
TEST_F(WindowProgram, DiskKeysChangeDrive1AndTheTitleShowsTheDrives) {
    std::string disk = dir.write("blank.dsk", std::vector<uint8_t>(143360, 0));
    start({"-diskb", disk});
    pressKey(x->display, XK_F4);
    EXPECT_TRUE(
        eventually([&] { return title() == "vt-Apple //e - D1: empty - D2: blank.dsk"; }, 5s))
        << title();
    EXPECT_TRUE(eventually([&] { return title() == "vt-Apple //e"; }, 10s)) << title();
    // The list: the boot disk (drive 1's, current), then drive 2's.
    pressKey(x->display, XK_F3);
    EXPECT_TRUE(
        eventually([&] { return title() == "vt-Apple //e - D1: blank.dsk - D2: blank.dsk"; }, 5s))
        << title();
    // The second drive holds the image: drive 1 uses it read-only.
    EXPECT_TRUE(eventually(
        [&] { return err().find("blank.dsk is already in another drive") != std::string::npos; },
        5s))
        << err();
    pressKey(x->display, XK_F3);
    EXPECT_TRUE(
        eventually([&] { return title() == "vt-Apple //e - D1: dos33.dsk - D2: blank.dsk"; }, 5s))
        << title();
}

// The run loop takes changes while paused too; the title goes back to the paused one.
TEST_F(WindowProgram, DiskChangeWhilePausedShowsAndReturnsToThePausedTitle) {
    start({});
    pressKey(x->display, XK_Pause);
    ASSERT_TRUE(eventually([&] { return title() == "vt-Apple //e - PAUSED!"; }, 5s)) << title();
    pressKey(x->display, XK_F4);
    EXPECT_TRUE(eventually([&] { return title() == "vt-Apple //e - D1: empty - D2: empty"; }, 5s))
        << title();
    EXPECT_TRUE(eventually([&] { return title() == "vt-Apple //e - PAUSED!"; }, 10s)) << title();
}

// F8 saves the state at the menu; after the hi-res picture has been chosen, Shift+F8 brings
// the menu back. A second window started with -state begins at the menu.
TEST_F(WindowProgram, F8SavesTheStateAndShiftF8RestoresIt) {
    start({});
    waitForMenu();
    pressKey(x->display, XK_F8);
    const std::string saved = "State saved to vantor-";
    ASSERT_TRUE(eventually([&] { return out().find(saved) != std::string::npos; }, 10s))
        << out() << err();
    std::string o = out();
    size_t at = o.find(saved) + std::string("State saved to ").size();
    std::string name = o.substr(at, o.find('\n', at) - at);
    EXPECT_EQ(name.size(), std::string("vantor-YYYYMMDD-HHMMSS.state").size()) << name;
    EXPECT_TRUE(testutil::exists(dir.file(name))) << name;
    EXPECT_TRUE(eventually([&] { return title() == "vt-Apple //e - State saved to " + name; }, 5s))
        << title();

    typeText(x->display, "4");
    textScreen screen(enhancedCharRom, charGenColumnsMap2e, true);
    ASSERT_TRUE(eventually(
        [&] {
            lastScreen = screen.read(picture());
            return lastScreen[0].find("VANTOR DEMONSTRATION DISK") == std::string::npos;
        },
        20s));
    pressKey(x->display, XK_F8, true);
    EXPECT_TRUE(eventually(
        [&] { return out().find("State restored from " + name + "\n") != std::string::npos; }, 10s))
        << out() << err();
    EXPECT_TRUE(
        eventually([&] { return title() == "vt-Apple //e - State restored from " + name; }, 5s))
        << title();
    waitForMenu();
    std::string state = dir.file(name);

    // The same state in a second program, from the start.
    auto second = std::make_unique<xServer>();
    ASSERT_TRUE(second->ready());
    std::swap(x, second);
    program.reset();
    win = 0;
    start({"-state", state});
    waitForMenu();
    EXPECT_EQ(title(), "vt-Apple //e");
}

TEST_F(WindowProgram, PageViewTitleShowsModeAndHalfSize) {
    start({});
    waitForMenu();
    pressKey(x->display, XK_F7);
    EXPECT_TRUE(eventually([&] { return title() == "Apple //e TEXT40COL 280x192"; }, 5s))
        << title();
    // The title follows the mode: the hi-res picture is mixed with four lines of text.
    typeText(x->display, "4");
    EXPECT_TRUE(eventually([&] { return title() == "Apple //e HGR-MIX40-NTSC 564x192"; }, 10s))
        << title();
    pressKey(x->display, XK_F7);
    EXPECT_TRUE(eventually([&] { return title() == "vt-Apple //e"; }, 5s)) << title();
}

struct placeCase {
    const char* label;
    std::vector<std::string> args;
    int width, height;  // of the window
    int x, y, w, h;     // where the picture is then
};

class WindowProgramPlace : public WindowProgram, public testing::WithParamInterface<placeCase> {};

// The picture keeps its shape in a window of another shape: the text read in its place, black
// around it.
TEST_P(WindowProgramPlace, KeepsThePictureInShape) {
    const placeCase& c = GetParam();
    start(c.args);
    XResizeWindow(x->display, win, unsigned(c.width), unsigned(c.height));
    XSync(x->display, False);
    textScreen screen(enhancedCharRom, charGenColumnsMap2e, true);
    frameImage f;
    bool shown = eventually(
        [&] {
            f = picture();
            if (f.width != c.width || f.height != c.height) return false;
            lastScreen = screen.read(cropped(f, c.x, c.y, c.w, c.h));
            return lastScreen[0].compare(3, 25, "VANTOR DEMONSTRATION DISK") == 0 &&
                   lastScreen[12].compare(0, 25, " 0  LEAVE FOR THE MONITOR") == 0;
        },
        30s);
    EXPECT_TRUE(shown) << f.width << "x" << f.height << "\n" << joinLines(lastScreen);
    // Black on every side of the picture.
    EXPECT_TRUE(allBlack(f, 0, 0, c.width, c.y));
    EXPECT_TRUE(allBlack(f, 0, c.y + c.h, c.width, c.height - c.y - c.h));
    EXPECT_TRUE(allBlack(f, 0, 0, c.x, c.height));
    EXPECT_TRUE(allBlack(f, c.x + c.w, 0, c.width - c.x - c.w, c.height));
}

INSTANTIATE_TEST_SUITE_P(
    Windows, WindowProgramPlace,
    testing::Values(placeCase{"FitTall", {}, 560, 600, 0, 108, 560, 384},
                    placeCase{"FitWide", {}, 1400, 600, 262, 0, 875, 600},
                    placeCase{"IntegerWide", {"-scale", "integer"}, 1400, 600, 280, 12, 840, 576},
                    placeCase{"FourThirds", {"-aspect", "4:3"}, 1120, 768, 48, 0, 1024, 768},
                    placeCase{"FourThirdsInteger",
                              {"-aspect", "4:3", "-scale", "integer"},
                              900,
                              900,
                              66,
                              162,
                              768,
                              576}),
    [](const testing::TestParamInfo<placeCase>& info) { return std::string(info.param.label); });

// Alt+Enter fills the screen (the X server's 2048 x 1536) and gives the window back; the
// picture keeps its shape there too. -fullscreen starts so.
TEST_F(WindowProgram, AltEnterSwitchesTheFullScreen) {
    fullscreenManager manager(x->name);
    ASSERT_TRUE(manager.ready());
    start({});
    waitForMenu();
    auto size = [&] {
        XWindowAttributes attr{};
        XGetWindowAttributes(x->display, win, &attr);
        return std::pair{attr.width, attr.height};
    };
    pressKey(x->display, XK_Return, false, false, true);
    EXPECT_TRUE(eventually(
        [&] {
            return size() == std::pair{2048, 1536};
        },
        5s))
        << size().first << "x" << size().second;
    textScreen screen(enhancedCharRom, charGenColumnsMap2e, true);
    // 2048 x 1536 holds a picture of 2048 x 1404, 66 lines down.
    EXPECT_TRUE(eventually(
        [&] {
            frameImage f = picture();
            lastScreen = screen.read(cropped(f, 0, 66, 2048, 1404));
            return lastScreen[0].compare(3, 25, "VANTOR DEMONSTRATION DISK") == 0 &&
                   allBlack(f, 0, 0, 2048, 66);
        },
        10s))
        << joinLines(lastScreen);
    pressKey(x->display, XK_Return, false, false, true);
    EXPECT_TRUE(eventually(
        [&] {
            return size() == std::pair{1120, 768};
        },
        5s))
        << size().first << "x" << size().second;
    waitForMenu();
}

TEST_F(WindowProgram, StartsInFullScreen) {
    fullscreenManager manager(x->name);
    ASSERT_TRUE(manager.ready());
    start({"-fullscreen"});
    EXPECT_TRUE(eventually([&] { return manager.requests > 0; }, 5s));
    XWindowAttributes attr{};
    EXPECT_TRUE(eventually(
        [&] {
            XGetWindowAttributes(x->display, win, &attr);
            return attr.width == 2048 && attr.height == 1536;
        },
        5s))
        << attr.width << "x" << attr.height;
}

// The monitor of our firmware through the clipboard: a paste typed in, longer than the key
// queue, and the text screen copied out.
TEST_F(WindowProgram, ClipboardPastesIntoTheKeyboardAndCopiesTheScreen) {
    if (!xclipInstalled()) GTEST_SKIP() << "xclip is missing: tools/install-deps.sh installs it";
    start({"-disk2Slot", "-1"});
    ASSERT_TRUE(copiedScreenHolds("\n*")) << lastCopy;
    EXPECT_EQ(lastCopy.rfind("VANTOR MONITOR 1.0 FOR THE APPLE //e\n", 0), 0u) << lastCopy;
    EXPECT_TRUE(eventually(
        [&] { return title() == "vt-Apple //e - Text screen copied to the clipboard"; }, 5s))
        << title();
    // 40 bytes a line, four lines: more keys than the queue holds.
    std::string paste, dump;
    for (int line = 0; line < 4; line++) {
        paste += "3" + std::to_string(line) + "0:";
        for (int i = 0; i < 40; i++) paste += " " + std::to_string(10 + (line * 40 + i) % 90);
        paste += "\r\n";
    }
    paste += "330.337\n";
    setClipboard(paste);
    pressKey(x->display, XK_Insert, true);
    ASSERT_TRUE(copiedScreenHolds("0330- 40 41 42 43 44 45 46 47")) << lastCopy;
    // Ctrl+Shift+V types it again.
    setClipboard("300.301\n");
    pressKey(x->display, XK_v, true, true);
    ASSERT_TRUE(copiedScreenHolds("0300- 10 11")) << lastCopy;
}

// Ctrl+Shift+F1 powers the machine off and on, clearing the memory that Ctrl+F1 keeps; on
// the monitor of our firmware.
TEST_F(WindowProgram, CtrlShiftF1IsAColdReset) {
    start({"-disk2Slot", "-1"});
    textScreen screen(enhancedCharRom, charGenColumnsMap2e, true);
    auto shows = [&](const std::string& text) {
        return eventually(
            [&] {
                lastScreen = screen.read(picture());
                for (const std::string& l : lastScreen)
                    if (l.find(text) != std::string::npos) return true;
                return false;
            },
            20s);
    };
    ASSERT_TRUE(shows("NO BOOTABLE DISK FOUND")) << joinLines(lastScreen);
    typeText(x->display, "300:2A\n");
    // The reset, then the keys: the keys typed before the machine has taken the reset would
    // go to the monitor before it.
    ASSERT_TRUE(shows("*300:2A")) << joinLines(lastScreen);
    const std::vector<std::string> before = screen.read(picture());
    pressKey(x->display, XK_F1, false, true);
    // The monitor's prompt after the reset changes the screen.
    ASSERT_TRUE(eventually(
        [&] {
            lastScreen = screen.read(picture());
            return lastScreen != before;
        },
        20s))
        << joinLines(lastScreen);
    typeText(x->display, "301:55\n300.301\n");
    EXPECT_TRUE(shows("0300- 2A 55")) << joinLines(lastScreen);
    pressKey(x->display, XK_F1, true, true);
    ASSERT_TRUE(shows("NO BOOTABLE DISK FOUND")) << joinLines(lastScreen);
    typeText(x->display, "300.301\n");
    EXPECT_TRUE(shows("0300- 00 00")) << joinLines(lastScreen);
}

class WindowProgramClose : public WindowProgram, public testing::WithParamInterface<bool> {};

// A window manager's close request ends the program at once, paused or not.
TEST_P(WindowProgramClose, EndsWithStatusZero) {
    start({});
    if (GetParam()) {
        pressKey(x->display, XK_Pause);
        ASSERT_TRUE(eventually([&] { return title() == "vt-Apple //e - PAUSED!"; }, 5s));
    }
    requestClose(x->display, win);
    std::optional<int> status = program->waitExit(1000ms);
    ASSERT_TRUE(status.has_value()) << "still running a second after the close request";
    EXPECT_EQ(*status, 0) << err();
}

INSTANTIATE_TEST_SUITE_P(States, WindowProgramClose, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "Paused" : "Running");
                         });

struct guestBookCase {
    const char* name;
    bool ownCopy;  // a copy of the disk given with -disk, deleted before the write
    int status;
};

class WindowProgramGuestBook : public WindowProgram,
                               public testing::WithParamInterface<guestBookCase> {};

// The guest book of the demonstration disk written, then the window closed: the built-in
// disk says in one line that it keeps the line in memory, and ends with status 0; an image
// whose file is gone is said not saved, kept beside its name, and ends with status 1.
TEST_P(WindowProgramGuestBook, ClosingSaysWhereTheLineIs) {
    const guestBookCase& c = GetParam();
    std::string image = "<internal>/dos33.dsk";
    if (c.ownCopy)
        image =
            dir.write("demo.dsk", testutil::readFile(testutil::sourcePath("romdumps/dos33.dsk")));
    start(c.ownCopy ? std::vector<std::string>{"-disk", image} : std::vector<std::string>{});
    waitForMenu();
    if (c.ownCopy) {
        ASSERT_EQ(unlink(image.c_str()), 0);
    }
    textScreen screen(enhancedCharRom, charGenColumnsMap2e, true);
    auto shows = [&](const std::string& text) {
        return eventually(
            [&] {
                lastScreen = screen.read(picture());
                return joinLines(lastScreen).find(text) != std::string::npos;
            },
            20s);
    };
    typeText(x->display, "9");
    ASSERT_TRUE(shows("PRESS RETURN")) << joinLines(lastScreen);
    typeText(x->display, "FROM THE WINDOW\n");
    ASSERT_TRUE(shows("PRESS A KEY")) << joinLines(lastScreen);
    requestClose(x->display, win);
    std::optional<int> status = program->waitExit(10s);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, c.status) << err();
    if (!c.ownCopy) {
        EXPECT_EQ(out().find("Data can't be written"), std::string::npos) << out();
        const std::string line = image +
                                 " is the built-in disk: it keeps its changes in memory "
                                 "only, until the program ends\n";
        EXPECT_NE(out().find(line), std::string::npos) << out();
        EXPECT_EQ(err().find("saved"), std::string::npos) << err();
        return;
    }
    const std::string copy = image + ".unsaved-1";
    EXPECT_NE(err().find(" of " + image +
                         " was not saved (the file is gone): the whole disk "
                         "with it is in " +
                         copy + "\n"),
              std::string::npos)
        << err();
    std::vector<uint8_t> kept = testutil::readFile(copy);
    EXPECT_EQ(kept.size(), 143360u);
    std::string high;
    for (char ch : std::string("FROM THE WINDOW")) high += char(ch | 0x80);
    EXPECT_NE(std::string(kept.begin(), kept.end()).find(high), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Disks, WindowProgramGuestBook,
                         testing::Values(guestBookCase{"BuiltIn", false, 0},
                                         guestBookCase{"FileGone", true, 1}),
                         [](const testing::TestParamInfo<guestBookCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(WindowProgram, ApplesoftOnTheRealPlusRom) {
    const std::string rom = testutil::testData("firmware/apple2plus.rom");
    const std::string charRom = testutil::testData("firmware/apple2plus-video.rom");
    REQUIRE_TEST_DATA("firmware/apple2plus.rom", "firmware/apple2plus-video.rom");
    start({"-model", "2plus", "-rom", rom, "-charRom", charRom, "-disk2Slot", "-1"});
    // The title names the firmware.
    EXPECT_EQ(title(), "vt-Apple ][+ (apple2plus.rom and 1 other ROM file)");
    textScreen screen(charRom, charGenColumnsMap2Plus, false);
    auto lineStarting = [&](const std::string& text) {
        for (const std::string& l : lastScreen)
            if (l.rfind(text, 0) == 0) return true;
        return false;
    };
    ASSERT_TRUE(eventually(
        [&] {
            lastScreen = screen.read(picture());
            return lineStarting("]");
        },
        20s))
        << joinLines(lastScreen);
    typeText(x->display, "PRINT 6*7\n");
    EXPECT_TRUE(eventually(
        [&] {
            lastScreen = screen.read(picture());
            return lineStarting("]PRINT 6*7   ") && lineStarting("42      ");
        },
        20s))
        << joinLines(lastScreen);
}

// A block image given as the last argument boots from the hard disk in slot 7.
TEST_F(WindowProgram, ProdosBootsFromAHardDisk) {
    const std::string image = testutil::testData("disks/prodos-2.4.3.po");
    REQUIRE_TEST_DATA("disks/prodos-2.4.3.po");
    start({"-disk2Slot", "-1", "-hd", image});
    textScreen screen(enhancedCharRom, charGenColumnsMap2e, true);
    EXPECT_TRUE(eventually(
        [&] {
            lastScreen = screen.read(picture());
            for (const std::string& l : lastScreen)
                if (l.find("ProDOS 8 v2.4.3") != std::string::npos) return true;
            return false;
        },
        30s))
        << joinLines(lastScreen);
}

// A condition the emulation cannot go on from, on the emulation thread: the message and
// status 1. The ][+'s NMOS 6502 has no opcode $03.
TEST_F(WindowProgram, UnknownOpcodeStopsTheProgram) {
    std::vector<uint8_t> rom(12288, 0xEA);
    rom[0] = 0x03;                           // $D000: no such instruction
    rom[0x2FFC] = 0x00, rom[0x2FFD] = 0xD0;  // reset vector
    std::string file = dir.write("stop.rom", rom);
    launch({"-model", "2plus", "-rom", file, "-disk2Slot", "-1"});
    std::optional<int> status = program->waitExit(10000ms);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 1);
    EXPECT_NE(err().find("Unknown opcode 0x03\n"), std::string::npos) << err();
}

// For a desktop user the message shows in a box before the window goes; the status and
// standard error are the same.
TEST_F(WindowProgram, StopShowsItsMessageInABox) {
    std::vector<uint8_t> rom(12288, 0xEA);
    rom[0] = 0xA7;                           // $D000: LAX, undocumented
    rom[0x2FFC] = 0x00, rom[0x2FFD] = 0xD0;  // reset vector
    std::string file = dir.write("stop.rom", rom);
    launch({"-model", "2plus", "-rom", file, "-disk2Slot", "-1"}, true);
    std::optional<Window> box;
    ASSERT_TRUE(eventually(
        [&] {
            box = findWindow(x->display, "vantorsdl: the machine stopped");
            return box.has_value() || program->waitExit(0ms).has_value();
        },
        20s))
        << err();
    ASSERT_TRUE(box.has_value()) << "no box: " << err();
    EXPECT_NE(err().find("Unknown opcode 0xa7\n"), std::string::npos) << err();
    EXPECT_FALSE(program->waitExit(500ms).has_value()) << "ended before the box was closed";
    requestClose(x->display, *box);
    std::optional<int> status = program->waitExit(10000ms);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 1);
}

TEST_F(WindowProgram, ProfileCoversTheRun) {
    start({"-profile"});
    std::this_thread::sleep_for(500ms);
    requestClose(x->display, win);
    std::optional<int> status = program->waitExit(5000ms);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 0) << err();
    EXPECT_TRUE(std::filesystem::exists(dir.file("vantorsdl.prof"))) << out() << err();
    EXPECT_GT(std::filesystem::file_size(dir.file("vantorsdl.prof")), 0u);
}

// Start-ups that open no window, run with no display at all.
struct startCase {
    const char* label;
    std::vector<std::string> args;
    std::vector<std::string> env;
    int status;
    const char* errorText;   // what standard error holds, whole or at its end
    bool whole;              // false: SDL's own libraries may have said something before
    const char* outputText;  // a part of standard output
};

class WindowProgramStart : public testing::TestWithParam<startCase> {};

TEST_P(WindowProgramStart, EndsWithItsMessage) {
    tempFolder dir;
    testutil::writeFile(dir.file("short.dsk"), std::vector<uint8_t>(1000));
    std::vector<std::string> argv = {programPath};
    for (const std::string& a : GetParam().args)
        argv.push_back(a.rfind("@", 0) == 0 ? dir.file(a.substr(1)) : a);
    std::vector<std::string> env = GetParam().env;
    env.push_back("SDL_AUDIODRIVER=disk");
    env.push_back("SDL_DISKAUDIOFILE=" + dir.file("audio.raw"));
    process p(argv, childEnvironment(env), dir.prefix(), dir.file("out.txt"), dir.file("err.txt"));
    std::optional<int> status = p.waitExit(20000ms);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, GetParam().status);
    std::string err = readText(dir.file("err.txt"));
    std::string errText = GetParam().errorText;
    for (size_t at; (at = errText.find("@")) != std::string::npos;)
        errText.replace(at, 1, dir.prefix());
    if (GetParam().whole) {
        EXPECT_EQ(err, errText);
    } else {
        EXPECT_TRUE(err.size() >= errText.size() &&
                    err.compare(err.size() - errText.size(), errText.size(), errText) == 0)
            << err;
    }
    EXPECT_NE(readText(dir.file("out.txt")).find(GetParam().outputText), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WindowProgramStart,
    testing::Values(
        startCase{"NoDisplay", {}, {}, 1, "Failed to create window\n", false, ""},
        startCase{"DisplayNobodyServes",
                  {},
                  {"DISPLAY=:4093"},
                  1,
                  "Failed to create window\n",
                  false,
                  ""},
        startCase{"MissingRom",
                  {"-rom", "@none.rom"},
                  {},
                  1,
                  "open @none.rom: No such file or directory\n",
                  true,
                  ""},
        startCase{"RomOfTheWrongSize",
                  {"-rom", "@short.dsk"},
                  {},
                  1,
                  "Rom size not supported: @short.dsk is 1000 bytes; the 2enh model takes 16384 "
                  "bytes ($C000-$FFFF)\n",
                  true,
                  ""},
        startCase{
            "BadDisk",
            {"-disk", "@short.dsk"},
            {},
            1,
            "Diskette format not supported: @short.dsk is 1000 bytes, starting 00 00 00 00 00 "
            "00 00 00; a floppy image is a DSK, DO or PO of 143360 bytes, a NIB of 232960 "
            "bytes or a WOZ file (WOZ1 or WOZ2 header)\n",
            true,
            ""},
        startCase{"UnknownRecordFormat",
                  {"-recordFormat", "avi"},
                  {},
                  1,
                  "-recordFormat must be mkv, mp4 or webm, not \"avi\"\n",
                  true,
                  ""},
        startCase{"UnknownModel",
                  {"-model", "2c"},
                  {},
                  1,
                  "Model not supported: 2c (2plus, 2e, 2enh, base64a)\n",
                  true,
                  ""},
        // Every option is read, after the image too, and a second image is refused.
        startCase{"OptionAfterTheImage",
                  {"@short.dsk", "-model", "2c"},
                  {},
                  1,
                  "Model not supported: 2c (2plus, 2e, 2enh, base64a)\n",
                  true,
                  ""},
        startCase{"SecondImage",
                  {"@short.dsk", "-mono", "false", "two.dsk"},
                  {},
                  1,
                  "Only one image can be given as an argument: two.dsk comes after @short.dsk "
                  "(name the others with -disk, -diskb, -hd or -disk35)\n",
                  true,
                  ""},
        startCase{"TwoCardsInASlot",
                  {"-saturnCardSlot", "6"},
                  {},
                  1,
                  "Slot 6 has two cards: the Saturn card (-saturnCardSlot 6) and the Disk II "
                  "controller (-disk2Slot 6); give one of them another slot, or -1 for none\n",
                  true,
                  ""},
        startCase{"StateThatIsNone",
                  {"-state", "@short.dsk"},
                  {},
                  1,
                  "@short.dsk is not a machine state\n",
                  true,
                  ""},
        startCase{"StateMissing",
                  {"-state", "@none.state"},
                  {},
                  1,
                  "Cannot read the state file @none.state: No such file or directory\n",
                  true,
                  ""},
        startCase{
            "WozInformationOnly", {"-woz", "@short.dsk"}, {}, 1, "Invalid WOZ header\n", true, ""},
        startCase{"CharacterMapOnly", {"-dumpChars"}, {}, 0, "", true, "\n"}),
    [](const testing::TestParamInfo<startCase>& info) { return std::string(info.param.label); });

// Every option of the window program, the ones of cards still to come included.
TEST(WindowProgramOptions, HelpListsAllOptions) {
    tempFolder dir;
    process p({programPath, "-help"}, childEnvironment({}), dir.prefix(), dir.file("out.txt"),
              dir.file("err.txt"));
    ASSERT_EQ(p.waitExit(10000ms), std::optional<int>(0));
    std::string help = readText(dir.file("out.txt"));
    for (const char* name : testutil::graphicalOptionNames)
        EXPECT_NE(help.find("-" + std::string(name) + " "), std::string::npos) << name;
    for (const char* name : {"fullscreen", "scale", "aspect", "scanlines"})
        EXPECT_NE(help.find("-" + std::string(name) + " "), std::string::npos) << name;
    // The keys follow the options.
    size_t keys = help.find("\nKeys:\n");
    ASSERT_NE(keys, std::string::npos) << help;
    EXPECT_GT(keys, help.find("-traceMLI "));
    for (const char* key : {"\n  F3 ", "\n  F4 ", "\n  F12 ", "\n  Drop a file ", "\n  Alt+Enter ",
                            "\n  Ctrl+Shift+C "})
        EXPECT_NE(help.find(key, keys), std::string::npos) << key;
}

}  // namespace

// Ctrl+F12 holds the machine; the terminal's commands are answered on standard output and
// the window shows the panel, its first line the registers in the machine's characters, until
// `continue` gives the picture back.
TEST_F(WindowProgram, CtrlF12OpensTheDebuggerWithItsPanel) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    stdinFd = fds[0];
    start({});
    close(fds[0]);
    auto send = [&](const std::string& line) {
        ASSERT_EQ(write(fds[1], line.data(), line.size()), ssize_t(line.size()));
    };
    waitForMenu();
    const frameImage before = picture();
    // Nothing is read from the terminal before the key.
    pressKey(x->display, XK_F12, false, true);
    ASSERT_TRUE(eventually([&] { return out().find(": Ctrl+F12\n") != std::string::npos; }, 10s))
        << out() << err();
    EXPECT_EQ(out().rfind("stopped at $", 0), 0u) << out();

    // The answer after `from` that ends with "ok".
    auto answerAfter = [&](size_t from) {
        std::string answer;
        eventually(
            [&] {
                std::string all = out();
                size_t end = all.find("ok\n", from);
                if (end == std::string::npos) return false;
                answer = all.substr(from, end + 3 - from);
                return true;
            },
            10s);
        return answer;
    };
    size_t mark = out().size();
    send("regs\n");
    const std::string regs1 = answerAfter(mark);
    ASSERT_NE(regs1.find("PC: "), std::string::npos) << out();
    mark = out().size();
    send("step\n");
    const std::string step = answerAfter(mark);
    ASSERT_FALSE(step.empty()) << out();
    const std::string stepRegs = step.substr(0, step.find('\n'));
    mark = out().size();
    send("regs\n");
    const std::string regs2 = answerAfter(mark);
    EXPECT_EQ(regs2, stepRegs + "\nok\n");
    EXPECT_NE(regs1, regs2);

    // The panel's first line: the registers after the step up to a comma (the rest goes on
    // the second), 80 columns of 7 x 8 dots.
    textScreen screen(enhancedCharRom, charGenColumnsMap2e, true);
    auto panelLine = [&](const frameImage& f, int row) {
        std::string line;
        const double sx = f.width / 1120.0, sy = f.height / 768.0;
        for (int col = 0; col < 80; col++) {
            uint64_t bits = 0;
            for (int y = 0; y < 8; y++)
                for (int xx = 0; xx < 7; xx++) {
                    int px = int((col * 14 + xx * 2 + 1) * sx);
                    int py = int((row * 32 + y * 4 + 1) * sy);
                    if (textScreen::litPixel(f.get(px, py))) bits |= uint64_t(1) << (y * 7 + xx);
                }
            char found = '?';
            for (int ch = 0xA0; ch <= 0xFE && found == '?'; ch++)
                if (screen.glyphPattern(uint8_t(ch)) == bits) found = char(ch - 0x80);
            line += found;
        }
        while (!line.empty() && line.back() == ' ') line.pop_back();
        return line;
    };
    const std::string expected = stepRegs.substr(0, stepRegs.rfind(", ", 78));
    std::string shown;
    EXPECT_TRUE(eventually(
        [&] {
            shown = panelLine(picture(), 0);
            return shown == expected;
        },
        10s))
        << "panel: \"" << shown << "\"\nregs:  \"" << expected << "\"";
    const frameImage panel = picture();
    EXPECT_EQ(panelLine(panel, 2).rfind("-- code", 0), 0u) << panelLine(panel, 2);
    EXPECT_NE(panel.pixels, before.pixels);

    // A breakpoint where the key stopped it (the menu's key loop) shows the panel again.
    const std::string stopAt = out().substr(11, 5);
    mark = out().size();
    send("break " + stopAt + "\n");
    EXPECT_EQ(answerAfter(mark).rfind("error", 0), std::string::npos);
    mark = out().size();
    send("continue\n");
    ASSERT_TRUE(eventually(
        [&] { return out().find("stopped at " + stopAt, mark) != std::string::npos; }, 10s))
        << out();
    EXPECT_TRUE(eventually([&] { return panelLine(picture(), 2).rfind("-- code", 0) == 0; }, 10s));

    // `continue` gives the picture back; the machine runs on.
    mark = out().size();
    send("delete all\n");
    EXPECT_EQ(answerAfter(mark), "ok\n");
    mark = out().size();
    send("continue\n");
    EXPECT_EQ(answerAfter(mark), "ok\n");
    waitForMenu();
    close(fds[1]);
}
