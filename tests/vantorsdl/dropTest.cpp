// A disk image dropped on the window while DOS 3.3 runs: the drop event goes through SDL's
// event queue to the window loop of this process, the disk changes on the emulation
// thread, and the next CATALOG lists the new disk. Runs the window loop in the test
// process, on its own X server.
#include <SDL.h>
#include <stdlib.h>

#include <atomic>
#include <cstring>

#include "machine/mainApple.h"
#include "vantorsdl/sdlRun.h"
#include "windowTestUtil.h"

namespace {

using namespace sdltest;

const std::string plusRom = testutil::testData("firmware/apple2plus.rom");
const std::string plusCharRom = testutil::testData("firmware/apple2plus-video.rom");
const std::string dosMaster = testutil::testData("disks/dos33-master.dsk");

// The DOS 3.3 master with its HELLO program renamed: the catalog of track 17 names it
// DROPPED instead.
std::vector<uint8_t> renamedMaster() {
    std::vector<uint8_t> disk = testutil::readFile(dosMaster);
    std::vector<uint8_t> from(30, 0xA0), to(30, 0xA0);
    for (size_t i = 0; i < 5; i++) from[i] = uint8_t("HELLO"[i] | 0x80);
    for (size_t i = 0; i < 7; i++) to[i] = uint8_t("DROPPED"[i] | 0x80);
    auto track17 = disk.begin() + 17 * 4096;
    auto at = std::search(track17, track17 + 4096, from.begin(), from.end());
    if (at == track17 + 4096) return {};
    std::copy(to.begin(), to.end(), at);
    return disk;
}

void pushDrop(const std::string& path) {
    SDL_Event e{};
    e.type = SDL_DROPFILE;
    e.drop.file = SDL_strdup(path.c_str());  // the window loop frees it
    SDL_PushEvent(&e);
}

struct dropCase {
    const char* name;
    bool shift;
    const char* catalog;  // the command that lists the dropped disk
    const char* title;    // the window's title after the drop
};

class WindowDrop : public testing::TestWithParam<dropCase> {};

}  // namespace

TEST_P(WindowDrop, DroppedDiskIsTheOneDosCatalogs) {
    for (const std::string& f : {plusRom, plusCharRom, dosMaster})
        if (!testutil::exists(f)) GTEST_SKIP() << f << " not found in ../shared/testdata/";
    ASSERT_TRUE(xServer::installed()) << "Xvfb is missing: tools/install-deps.sh installs it";
    xServer x;
    ASSERT_TRUE(x.ready()) << "Xvfb did not start: " << x.log();
    tempFolder dir;
    std::string master = dir.write("master.dsk", testutil::readFile(dosMaster));
    std::vector<uint8_t> renamed = renamedMaster();
    ASSERT_FALSE(renamed.empty()) << "no HELLO in the catalog of the master disk";
    std::string dropped = dir.write("dropped.dsk", renamed);

    setenv("DISPLAY", x.name.c_str(), 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    auto a = MainApple({"-model", "2plus", "-rom", plusRom, "-charRom", plusCharRom, "-disk",
                        master, "-mhz", "0"});
    ASSERT_TRUE(a);

    // The window loop runs on this thread; the user, on this one.
    const dropCase& c = GetParam();
    std::vector<std::string> screen;
    std::string titleSeen;
    std::atomic<bool> found{false};
    auto act = [&] {
        Display* d = x.display;
        Window win = 0;
        if (!eventually(
                [&] {
                    if (auto w = findWindow(d, "vt-")) win = *w;
                    return win != 0;
                },
                20s))
            return;
        XSetInputFocus(d, win, RevertToPointerRoot, CurrentTime);
        XSync(d, False);
        textScreen text(plusCharRom, charGenColumnsMap2Plus, false);
        auto shows = [&](const std::string& s) {
            return eventually(
                [&] {
                    screen = text.read(grabWindow(d, win));
                    for (const std::string& l : screen)
                        if (l.find(s) != std::string::npos) return true;
                    return false;
                },
                30s);
        };
        if (!shows("]")) return;  // DOS has booted and run HELLO
        KeyCode shiftKey = XKeysymToKeycode(d, XK_Shift_L);
        if (c.shift) {
            XTestFakeKeyEvent(d, shiftKey, True, 0);
            XSync(d, False);
            std::this_thread::sleep_for(300ms);  // the window loop has seen it
        }
        pushDrop(dropped);
        std::this_thread::sleep_for(300ms);
        if (c.shift) {
            XTestFakeKeyEvent(d, shiftKey, False, 0);
            XSync(d, False);
        }
        eventually(
            [&] {
                titleSeen = windowTitle(d, win);
                return titleSeen == c.title;
            },
            10s);
        typeText(d, std::string(c.catalog) + "\n");
        found = shows("DROPPED");
    };
    std::thread user([&] {
        act();
        // Closing the window ends the window loop, whatever became of the rest.
        SDL_Event quit{};
        quit.type = SDL_QUIT;
        SDL_PushEvent(&quit);
    });
    int status = SDLRun(a.get());
    user.join();
    EXPECT_EQ(status, 0);
    EXPECT_EQ(titleSeen, c.title);
    EXPECT_TRUE(found) << joinLines(screen);
    EXPECT_EQ(testutil::readFile(dropped), renamed) << "the dropped disk was changed";
}

INSTANTIATE_TEST_SUITE_P(
    Drives, WindowDrop,
    testing::Values(dropCase{"Drive1", false, "CATALOG",
                             "vt-Apple ][+ - D1: dropped.dsk - D2: empty"},
                    dropCase{"ShiftDrive2", true, "CATALOG,D2",
                             "vt-Apple ][+ - D1: master.dsk - D2: dropped.dsk"}),
    [](const testing::TestParamInfo<dropCase>& i) { return std::string(i.param.name); });
