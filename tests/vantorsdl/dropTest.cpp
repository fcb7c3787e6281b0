// A disk image dropped on the window while DOS 3.3 runs: the drop event goes through SDL's
// event queue to the window loop of this process, the disk changes on the emulation
// thread, and the next CATALOG lists the new disk. Runs the window loop in the test
// process, on its own X server.
#include <SDL.h>
#include <stdlib.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "system/mainApple.h"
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
    const char* catalog;  // the command that lists the dropped disk; nullptr: a bad file
    const char* title;    // the window's title after the drop (its start for a bad file)
};

// In the child: the machine booting the master, its window loop on this thread, and the
// user on another, who waits for DOS, drops the disk and types the catalog command. The
// report: the window loop's status, the title after the drop, "found" when the catalog
// listed DROPPED, and the last screen read.
std::string runWindowAndDrop(const std::string& display, const std::string& master,
                             const std::string& dropped, const dropCase& c) {
    setenv("DISPLAY", display.c_str(), 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    auto a = MainApple({"-model", "2plus", "-rom", plusRom, "-charRom", plusCharRom, "-disk",
                        master, "-mhz", "0"});
    if (!a) return "no machine\n";
    std::vector<std::string> screen;
    std::string titleSeen;
    bool found = false;
    auto act = [&] {
        Display* d = XOpenDisplay(display.c_str());
        if (!d) return;
        Window win = 0;
        if (!eventually(
                [&] {
                    if (auto w = findWindow(d, "vt-")) win = *w;
                    return win != 0;
                },
                20s)) {
            XCloseDisplay(d);
            return;
        }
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
        if (shows("]")) {  // DOS has booted and run HELLO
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
                    return c.catalog ? titleSeen == c.title : titleSeen.rfind(c.title, 0) == 0;
                },
                10s);
            if (c.catalog) {
                typeText(d, std::string(c.catalog) + "\n");
                found = shows("DROPPED");
            } else {
                found = true;
            }
        }
        XCloseDisplay(d);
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
    return std::to_string(status) + "\n" + titleSeen + "\n" + (found ? "found" : "not found") +
           "\n" + joinLines(screen);
}

class WindowDrop : public testing::TestWithParam<dropCase> {};

}  // namespace

TEST_P(WindowDrop, DroppedDiskIsTheOneDosCatalogs) {
    REQUIRE_TEST_DATA("firmware/apple2plus.rom", "firmware/apple2plus-video.rom",
                      "disks/dos33-master.dsk");
    ASSERT_TRUE(xServer::installed()) << "Xvfb is missing: tools/install-deps.sh installs it";
    xServer x;
    ASSERT_TRUE(x.ready()) << "Xvfb did not start: " << x.log();
    tempFolder dir;
    std::string master = dir.write("master.dsk", testutil::readFile(dosMaster));
    std::vector<uint8_t> renamed = renamedMaster();
    ASSERT_FALSE(renamed.empty()) << "no HELLO in the catalog of the master disk";
    const dropCase& c = GetParam();
    std::string dropped = c.catalog ? dir.write("dropped.dsk", renamed)
                                    : dir.write("bad.dsk", std::vector<uint8_t>(1000));

    // The window loop runs in a child process of its own, which ends without the exit
    // handlers: SDL and D-Bus keep memory to the end, which the leak checker would count.
    const std::string report = dir.file("report.txt");
    pid_t pid = fork();
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        std::ofstream(report) << runWindowAndDrop(x.name, master, dropped, c);
        _exit(0);
    }
    ASSERT_GT(pid, 0);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    std::istringstream in(readText(report));
    std::string loopStatus, title, found, screen;
    std::getline(in, loopStatus);
    std::getline(in, title);
    std::getline(in, found);
    std::getline(in, screen, '\0');
    EXPECT_EQ(loopStatus, "0");
    EXPECT_EQ(found, "found") << screen;
    if (!c.catalog) {
        // The file's message stands in the title.
        EXPECT_EQ(title.rfind(std::string(c.title) + dropped + " is 1000 bytes, starting 00", 0),
                  0u)
            << title;
        return;
    }
    EXPECT_EQ(title, c.title);
    EXPECT_EQ(testutil::readFile(dropped), renamed) << "the dropped disk was changed";
}

INSTANTIATE_TEST_SUITE_P(
    Drives, WindowDrop,
    testing::Values(
        dropCase{"Drive1", false, "CATALOG", "vt-Apple ][+ - D1: dropped.dsk - D2: empty"},
        dropCase{"ShiftDrive2", true, "CATALOG,D2",
                 "vt-Apple ][+ - D1: master.dsk - D2: dropped.dsk"},
        dropCase{"NotAnImage", false, nullptr, "vt-Apple ][+ - Diskette format not supported: "}),
    [](const testing::TestParamInfo<dropCase>& i) { return std::string(i.param.name); });
