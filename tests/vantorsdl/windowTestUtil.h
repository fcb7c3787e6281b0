// Helpers of the window program's tests: a private X server (Xvfb), the built vantorsdl as
// a child process, and the window seen from outside through Xlib: its title, its pixels,
// keys typed through the XTEST extension, and the close request a window manager sends.
#pragma once

// GoogleTest before Xlib, whose macros (None, Bool, Status) would break its templates.
// clang-format off
#include <gtest/gtest.h>
#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
// clang-format on
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "harness/testUtil.h"
#include "machine/characterGenerator.h"
#include "video/frameImage.h"

extern char** environ;

namespace sdltest {

using namespace std::chrono_literals;
using testutil::tempFolder;

const std::string programPath = std::string(VANTOR_BINARY_DIR) + "/vantorsdl/vantorsdl";

// A child process that is killed with the test process itself, whatever way that ends.
class process {
  public:
    // Starts `argv` in `dir` with `env`, standard output and error to the files given.
    process(const std::vector<std::string>& argv, const std::vector<std::string>& env,
            const std::string& dir, const std::string& outFile, const std::string& errFile,
            int keepFd = -1, int inFd = -1) {
        std::vector<std::string> a = argv, e = env;
        std::vector<char*> av, ev;
        for (auto& s : a) av.push_back(s.data());
        av.push_back(nullptr);
        for (auto& s : e) ev.push_back(s.data());
        ev.push_back(nullptr);
        pid_t parent = getpid();
        pid = fork();
        if (pid == 0) {
            // Only async-signal-safe calls between fork and exec.
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (getppid() != parent) _exit(127);
            if (!dir.empty() && chdir(dir.c_str()) != 0) _exit(127);
            // Standard input from inFd, or none.
            int in = inFd >= 0 ? inFd : open("/dev/null", O_RDONLY);
            int out = open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            int err = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (in < 0 || out < 0 || err < 0) _exit(127);
            dup2(in, 0);
            dup2(out, 1);
            dup2(err, 2);
            for (int fd = 3; fd < 1024; fd++)
                if (fd != keepFd) close(fd);
            execve(av[0], av.data(), ev.data());
            _exit(127);
        }
    }
    ~process() { kill(); }
    process(const process&) = delete;
    process& operator=(const process&) = delete;

    bool started() const { return pid > 0; }

    // The exit status once the process has ended within `limit` (-1 for a signal), nothing
    // if it is still running.
    std::optional<int> waitExit(std::chrono::milliseconds limit) {
        if (status) return status;
        auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            int st = 0;
            pid_t r = waitpid(pid, &st, WNOHANG);
            if (r == pid) {
                status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
                pid = -1;
                return status;
            }
            if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
            std::this_thread::sleep_for(10ms);
        }
    }

    // Asks the process to end (Xvfb then removes its lock file and socket), and kills it
    // if it is still there two seconds later.
    void kill() {
        if (pid <= 0) return;
        ::kill(pid, SIGTERM);
        if (!waitExit(2000ms)) {
            ::kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        pid = -1;
    }

    pid_t pid = -1;
    std::optional<int> status;
};

inline std::string readText(const std::string& file) {
    std::vector<uint8_t> bytes = testutil::readFile(file);
    return std::string(bytes.begin(), bytes.end());
}

// Polls `done` every 50 ms until it holds or `limit` passes.
inline bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (done()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(50ms);
    }
}

// The environment of the programs under test: this process's, less any display, plus
// `extra` ("NAME=value"). Under AddressSanitizer the program is checked for memory errors
// but not for leaks: SDL, D-Bus and Mesa keep memory to the end, some of it in drivers that
// SDL unloads, whose stacks cannot be told apart (and full stacks make the program too slow).
inline std::vector<std::string> childEnvironment(const std::vector<std::string>& extra) {
    std::vector<std::string> env;
    std::string asan = "detect_leaks=0";
    for (char** e = environ; *e; e++) {
        std::string s = *e;
        if (s.rfind("DISPLAY=", 0) == 0 || s.rfind("WAYLAND_DISPLAY=", 0) == 0) continue;
        if (s.rfind("ASAN_OPTIONS=", 0) == 0) {
            asan = s.substr(13) + ":" + asan;
            continue;
        }
        env.push_back(s);
    }
    env.push_back("ASAN_OPTIONS=" + asan);
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
}

// A private X server on a free display number, with the XTEST extension.
class xServer {
  public:
    xServer() : logFile(folder.file("xvfb.log")) {
        int fds[2];
        if (pipe(fds) != 0) return;
        server = std::make_unique<process>(
            std::vector<std::string>{xvfbPath(), "-displayfd", std::to_string(fds[1]), "-screen",
                                     "0", "2048x1536x24", "-nolisten", "tcp"},
            childEnvironment({}), folder.prefix(), logFile, logFile, fds[1]);
        close(fds[1]);
        // The server writes its display number once it is ready for clients.
        std::string number;
        pollfd p{fds[0], POLLIN, 0};
        while (poll(&p, 1, 10000) > 0) {
            char c;
            if (read(fds[0], &c, 1) != 1 || c == '\n') break;
            number += c;
        }
        close(fds[0]);
        if (number.empty()) return;
        name = ":" + number;
        display = XOpenDisplay(name.c_str());
        // A request that fails (a window that has just gone) is the test's to notice, not
        // a reason to end the test program.
        XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    }
    ~xServer() {
        if (display) XCloseDisplay(display);
    }

    static std::string xvfbPath() { return "/usr/bin/Xvfb"; }
    static bool installed() { return access(xvfbPath().c_str(), X_OK) == 0; }
    bool ready() const { return display != nullptr; }
    std::string log() const { return readText(logFile); }

    tempFolder folder;
    std::string logFile;
    std::unique_ptr<process> server;
    std::string name;  // ":N"
    Display* display = nullptr;
};

// Pixels of a window, or of a decoded PNG, as an RGBA frame.
inline frameImage grabWindow(Display* d, Window w) {
    XWindowAttributes attr;
    if (!XGetWindowAttributes(d, w, &attr)) return {};
    XImage* img =
        XGetImage(d, w, 0, 0, unsigned(attr.width), unsigned(attr.height), AllPlanes, ZPixmap);
    if (!img) return {};
    frameImage f(attr.width, attr.height);
    for (int y = 0; y < attr.height; y++)
        for (int x = 0; x < attr.width; x++) {
            unsigned long p = XGetPixel(img, x, y);
            f.set(x, y,
                  rgba{uint8_t((p & img->red_mask) >> 16), uint8_t((p & img->green_mask) >> 8),
                       uint8_t(p & img->blue_mask), 255});
        }
    XDestroyImage(img);
    return f;
}

// The window's title as the program set it (UTF-8 _NET_WM_NAME, else WM_NAME).
inline std::string windowTitle(Display* d, Window w) {
    Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
    Atom netName = XInternAtom(d, "_NET_WM_NAME", False);
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    std::string title;
    if (XGetWindowProperty(d, w, netName, 0, 1024, False, utf8, &type, &format, &count, &after,
                           &data) == Success &&
        data) {
        title.assign(reinterpret_cast<char*>(data), count);
        XFree(data);
        return title;
    }
    char* name = nullptr;
    if (XFetchName(d, w, &name) && name) {
        title = name;
        XFree(name);
    }
    return title;
}

// The first mapped top-level window whose title starts with `prefix`.
inline std::optional<Window> findWindow(Display* d, const std::string& prefix) {
    Window root = DefaultRootWindow(d), parent, *children = nullptr;
    unsigned count = 0;
    std::optional<Window> found;
    if (!XQueryTree(d, root, &root, &parent, &children, &count)) return found;
    for (unsigned i = 0; i < count && !found; i++) {
        XWindowAttributes attr;
        if (!XGetWindowAttributes(d, children[i], &attr) || attr.map_state != IsViewable) continue;
        if (windowTitle(d, children[i]).rfind(prefix, 0) == 0) found = children[i];
    }
    if (children) XFree(children);
    return found;
}

// A key pressed and released through XTEST, with Shift, Control or Alt held when asked.
inline void pressKey(Display* d, KeySym sym, bool shift = false, bool control = false,
                     bool alt = false) {
    KeyCode code = XKeysymToKeycode(d, sym);
    KeyCode shiftCode = XKeysymToKeycode(d, XK_Shift_L);
    KeyCode controlCode = XKeysymToKeycode(d, XK_Control_L);
    KeyCode altCode = XKeysymToKeycode(d, XK_Alt_L);
    if (control) XTestFakeKeyEvent(d, controlCode, True, 0);
    if (shift) XTestFakeKeyEvent(d, shiftCode, True, 0);
    if (alt) XTestFakeKeyEvent(d, altCode, True, 0);
    XTestFakeKeyEvent(d, code, True, 0);
    XTestFakeKeyEvent(d, code, False, 0);
    if (alt) XTestFakeKeyEvent(d, altCode, False, 0);
    if (shift) XTestFakeKeyEvent(d, shiftCode, False, 0);
    if (control) XTestFakeKeyEvent(d, controlCode, False, 0);
    XSync(d, False);
    // The window takes its events about 30 times a second; keep the keys apart.
    std::this_thread::sleep_for(40ms);
}

// Types ASCII text; '\n' is Return.
inline void typeText(Display* d, const std::string& text) {
    for (char c : text) {
        if (c == '\n') {
            pressKey(d, XK_Return);
            continue;
        }
        KeySym sym = KeySym(uint8_t(c));  // Latin-1 keysyms are the character codes
        KeyCode code = XKeysymToKeycode(d, sym);
        bool shift = XkbKeycodeToKeysym(d, code, 0, 0) != sym;
        pressKey(d, sym, shift);
    }
}

// What a window manager sends when the user clicks the close button.
inline void requestClose(Display* d, Window w) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = long(XInternAtom(d, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(d, w, False, NoEventMask, &e);
    XSync(d, False);
}

// The part of a window manager that full screen needs, on its own connection: it says on the
// root window that it knows _NET_WM_STATE_FULLSCREEN, and when a window asks for that state
// (the client message of the EWMH) it gives the window the whole screen, and its old place
// back when the window leaves the state.
class fullscreenManager {
  public:
    explicit fullscreenManager(const std::string& displayName) {
        d = XOpenDisplay(displayName.c_str());
        if (!d) return;
        Window root = DefaultRootWindow(d);
        check = XCreateSimpleWindow(d, root, 0, 0, 1, 1, 0, 0, 0);
        Atom checkAtom = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False);
        for (Window w : {root, check})
            XChangeProperty(d, w, checkAtom, XA_WINDOW, 32, PropModeReplace,
                            reinterpret_cast<unsigned char*>(&check), 1);
        const char name[] = "test";
        XChangeProperty(d, check, XInternAtom(d, "_NET_WM_NAME", False),
                        XInternAtom(d, "UTF8_STRING", False), 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(name), 4);
        stateAtom = XInternAtom(d, "_NET_WM_STATE", False);
        fullscreenAtom = XInternAtom(d, "_NET_WM_STATE_FULLSCREEN", False);
        Atom supported[] = {stateAtom, fullscreenAtom};
        XChangeProperty(d, root, XInternAtom(d, "_NET_SUPPORTED", False), XA_ATOM, 32,
                        PropModeReplace, reinterpret_cast<unsigned char*>(supported), 2);
        XSelectInput(d, root, SubstructureNotifyMask);
        XSync(d, False);
        worker = std::thread([this] { serve(); });
    }
    ~fullscreenManager() {
        stop = true;
        if (worker.joinable()) worker.join();
        if (d) XCloseDisplay(d);
    }
    bool ready() const { return d != nullptr; }
    std::atomic<int> requests{0};

  private:
    void serve() {
        while (!stop) {
            if (XPending(d) == 0) {
                std::this_thread::sleep_for(10ms);
                continue;
            }
            XEvent e;
            XNextEvent(d, &e);
            if (e.type != ClientMessage || e.xclient.message_type != stateAtom) continue;
            if (Atom(e.xclient.data.l[1]) != fullscreenAtom) continue;
            Window w = e.xclient.window;
            long action = e.xclient.data.l[0];  // 0 remove, 1 add, 2 toggle
            bool on = action == 1 || (action == 2 && !full);
            requests++;
            if (on && !full) {
                XWindowAttributes attr;
                XGetWindowAttributes(d, w, &attr);
                saved = {attr.x, attr.y, attr.width, attr.height};
                XChangeProperty(d, w, stateAtom, XA_ATOM, 32, PropModeReplace,
                                reinterpret_cast<unsigned char*>(&fullscreenAtom), 1);
                XMoveResizeWindow(d, w, 0, 0, unsigned(DisplayWidth(d, DefaultScreen(d))),
                                  unsigned(DisplayHeight(d, DefaultScreen(d))));
            } else if (!on && full) {
                XDeleteProperty(d, w, stateAtom);
                XMoveResizeWindow(d, w, saved[0], saved[1], unsigned(saved[2]), unsigned(saved[3]));
            }
            full = on;
            XSync(d, False);
        }
    }

    Display* d = nullptr;
    Window check = 0;
    Atom stateAtom = 0, fullscreenAtom = 0;
    bool full = false;
    std::array<int, 4> saved{};
    std::atomic<bool> stop{false};
    std::thread worker;
};

// The 40-column text screen read back from a 1120 x 768 picture of it: each Apple dot is
// 4 x 4 pixels, of which the fourth line is the black scan-line gap.
class textScreen {
  public:
    // `iie`: the IIe character ROMs hold the glyphs inverted.
    textScreen(const std::string& charRom, charColumnMap map, bool iie)
        : cg(newCharacterGenerator(charRom, map)), iie(iie) {}

    static bool litPixel(rgba p) { return std::max({p.r, p.g, p.b}) > 128; }

    // The cell as a 56-bit pattern, one bit per dot, row by row, from a picture of any size
    // (the window stretches the frame to its own size).
    static uint64_t cellPattern(const frameImage& f, int row, int col) {
        double sx = f.width / 1120.0, sy = f.height / 768.0;
        uint64_t bits = 0;
        for (int y = 0; y < 8; y++)
            for (int x = 0; x < 7; x++) {
                int px = int((col * 28 + x * 4 + 2) * sx);
                int py = int((row * 32 + y * 4 + 1) * sy);
                if (litPixel(f.get(px, py))) bits |= uint64_t(1) << (y * 7 + x);
            }
        return bits;
    }

    uint64_t glyphPattern(uint8_t ch) const {
        uint64_t bits = 0;
        for (int y = 0; y < 8; y++)
            for (int x = 0; x < 7; x++)
                if (cg->getPixel(ch, y, x) != iie) bits |= uint64_t(1) << (y * 7 + x);
        return bits;
    }

    // The screen as 24 lines of 40 characters: normal-video characters as their ASCII
    // codes, '?' for a cell that shows no normal character (a cursor, graphics).
    std::vector<std::string> read(const frameImage& f) const {
        std::vector<std::string> lines;
        for (int row = 0; row < 24; row++) {
            std::string line;
            for (int col = 0; col < 40; col++) {
                uint64_t bits = cellPattern(f, row, col);
                char found = '?';
                for (int ch = 0xA0; ch <= 0xFE && found == '?'; ch++)
                    if (glyphPattern(uint8_t(ch)) == bits) found = char(ch - 0x80);
                line += found;
            }
            lines.push_back(line);
        }
        return lines;
    }

    std::unique_ptr<CharacterGenerator> cg;
    bool iie;
};

// The part of a frame at x, y of w x h.
inline frameImage cropped(const frameImage& f, int x, int y, int w, int h) {
    frameImage out(w, h);
    for (int row = 0; row < h; row++)
        for (int col = 0; col < w; col++) out.set(col, row, f.get(x + col, y + row));
    return out;
}

// Whether every pixel of the rectangle is black.
inline bool allBlack(const frameImage& f, int x, int y, int w, int h) {
    for (int row = y; row < y + h; row++)
        for (int col = x; col < x + w; col++) {
            rgba p = f.get(col, row);
            if (p.r != 0 || p.g != 0 || p.b != 0) return false;
        }
    return true;
}

inline std::string joinLines(const std::vector<std::string>& lines) {
    std::string all;
    for (const auto& l : lines) all += l + "\n";
    return all;
}

// The mean colour of a rectangle of a frame, less its black scan-line gaps.
inline rgba meanColour(const frameImage& f, int x0, int y0, int w, int h) {
    unsigned long r = 0, g = 0, b = 0, n = 0;
    for (int y = y0; y < y0 + h; y++)
        for (int x = x0; x < x0 + w; x++) {
            if (y % 4 == 3) continue;
            rgba p = f.get(x, y);
            r += p.r;
            g += p.g;
            b += p.b;
            n++;
        }
    if (n == 0) return {};
    return {uint8_t(r / n), uint8_t(g / n), uint8_t(b / n), 255};
}

}  // namespace sdltest
