#include "vantorsdl/sdlRun.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <thread>

#include "common/errors.h"
#include "floppy/floppyStartup.h"
#include "system/options.h"
#include "vantorsdl/sdlDebugPanel.h"
#include "vantorsdl/sdlDisks.h"
#include "vantorsdl/sdlJoysticks.h"
#include "vantorsdl/sdlKeyboard.h"
#include "vantorsdl/sdlMouse.h"
#include "vantorsdl/sdlRecord.h"
#include "vantorsdl/sdlSpeaker.h"
#include "video/screen.h"

namespace {

constexpr int windowWidth = 1120;
constexpr int windowHeight = 768;
constexpr uint32_t passDelayMs = 33;
// The run loop sees the stop command after its current batch, or after its 200 ms pause
// sleep; then it saves the written disk tracks.
constexpr auto machineStopLimit = std::chrono::seconds(5);
// How long the title names a change of the picture, a screen shot or a paste.
constexpr auto noticeTime = std::chrono::seconds(3);

// Whether a machine that stops shows its message in a box too.
bool messageBoxWanted() {
    return SDL_getenv("VANTOR_NO_MESSAGE_BOX") == nullptr;
}

// The emulation thread. A condition the emulation cannot go on from ends the process with
// its message, once the written tracks are saved; a desktop user sees the message in a box
// before the window goes.
void runMachine(Apple2* a, std::promise<void> done) {
    pthread_setname_np(pthread_self(), "emulation");
    try {
        a->Run();
    } catch (const std::exception& e) {
        std::fflush(stdout);
        std::string message = e.what();
        if (message.empty() || message.back() != '\n') message += '\n';
        std::fputs(message.c_str(), stderr);
        std::fflush(stderr);
        try {
            saveDisksAtExit(*a);
        } catch (const std::exception&) {
        }
        std::fflush(stdout);
        if (messageBoxWanted()) {
            const bool nmos = a->cpu && (a->cpu->fastModel == cpuModelNMOS ||
                                         a->cpu->fastModel == cpuModelNMOSConsole);
            SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, "vantorsdl: the machine stopped",
                                     stopBoxText(message, nmos).c_str(), nullptr);
        }
        // The window thread is still drawing: end at once, without destructors.
        std::_Exit(1);
    }
    done.set_value();
}

// The RGBA frame, bytes R, G, B, A in memory, wrapped without a copy.
SDL_Surface* wrapFrame(frameImage& img) {
    return SDL_CreateRGBSurfaceFrom(img.pixels.data(), img.width, img.height, 32, img.width * 4,
                                    0x000000FF, 0x0000FF00, 0x00FF0000, 0xFF000000);
}

class window {
  public:
    ~window() { close(); }
    // Renderer first, then the window; SDL_Quit also closes the audio device, so the speaker
    // callback has stopped before the providers go.
    void close() {
        if (renderer) SDL_DestroyRenderer(renderer);
        if (sdlWindow) SDL_DestroyWindow(sdlWindow);
        renderer = nullptr;
        sdlWindow = nullptr;
        SDL_Quit();
    }
    SDL_Window* sdlWindow = nullptr;
    SDL_Renderer* renderer = nullptr;

    void setTitle(const std::string& t) {
        if (t == title) return;
        title = t;
        SDL_SetWindowTitle(sdlWindow, title.c_str());
    }

    // Set when the window's content may have been lost or resized.
    bool mustRedraw = true;

    // Shows the frame in the picture's place of the window, the rest black; false with SDL's
    // error text set when the frame cannot be uploaded. A frame equal to the one on show, in
    // a window of the same size, is not uploaded again: the window already shows it.
    bool draw(frameImage& img, const windowOptions& options) {
        int w = 0, h = 0;
        if (SDL_GetRendererOutputSize(renderer, &w, &h) != 0) SDL_GetWindowSize(sdlWindow, &w, &h);
        if (!mustRedraw && w == shownWidth && h == shownHeight && img.width == shown.width &&
            img.height == shown.height && img.pixels == shown.pixels)
            return true;
        SDL_Surface* surface = wrapFrame(img);
        if (!surface) return false;
        SDL_Texture* texture = SDL_CreateTextureFromSurface(renderer, surface);
        if (!texture) {
            SDL_FreeSurface(surface);
            return false;
        }
        SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
        SDL_RenderClear(renderer);
        SDL_Rect place = pictureRect(w, h, options);
        // The colour filter's four columns of fringe past the line's end (564 of 560, 644 of
        // 640) are left out, so that every dot is as wide as the others.
        SDL_Rect source{0, 0, img.width % 10 == 4 ? img.width - 4 : img.width, img.height};
        SDL_RenderCopy(renderer, texture, &source, &place);
        SDL_RenderPresent(renderer);
        SDL_FreeSurface(surface);
        SDL_DestroyTexture(texture);
        shown.width = img.width;
        shown.height = img.height;
        shown.pixels.assign(img.pixels.begin(), img.pixels.end());
        shownWidth = w;
        shownHeight = h;
        mustRedraw = false;
        return true;
    }

  private:
    std::string title;
    frameImage shown;
    int shownWidth = 0, shownHeight = 0;
};

// Without a display SDL falls back to drivers that show nothing; those count as no window
// unless they were asked for by name.
bool videoDriverShowsWindows() {
    const char* driver = SDL_GetCurrentVideoDriver();
    if (!driver) return false;
    std::string name = driver;
    if (name != "offscreen" && name != "dummy") return true;
    const char* asked = SDL_getenv("SDL_VIDEODRIVER");
    return asked && name == asked;
}

}  // namespace

void windowOptionTable::add(optionSet& opts) {
    fullscreen = &opts.addBool("fullscreen", false,
                               "start in full screen on the desktop's display size (Alt+Enter "
                               "switches)");
    scale = &opts.addString("scale", "fit",
                            "picture size in the window: fit (as large as fits) or integer "
                            "(the largest whole multiple that fits)");
    aspect = &opts.addString("aspect", "square",
                             "picture shape: square (square pixels, 280x192) or 4:3 (the "
                             "monitor's)");
    scanlines = &opts.addBool("scanlines", true,
                              "black lines between the picture's lines (Shift+F6 switches)");
}

windowOptions windowOptionTable::parsed() const {
    windowOptions o;
    if (!fullscreen) return o;
    o.fullscreen = *fullscreen;
    o.scanlines = *scanlines;
    if (*scale != "fit" && *scale != "integer") {
        throw startupError("-scale must be integer or fit, not \"" + *scale + "\"");
    }
    o.integerScale = *scale == "integer";
    if (*aspect != "square" && *aspect != "4:3") {
        throw startupError("-aspect must be square or 4:3, not \"" + *aspect + "\"");
    }
    o.aspect43 = *aspect == "4:3";
    return o;
}

SDL_Rect pictureRect(int width, int height, const windowOptions& options) {
    const int baseWidth = options.aspect43 ? 256 : 280, baseHeight = 192;
    if (width <= 0 || height <= 0) return {0, 0, std::max(width, 0), std::max(height, 0)};
    const double scale = std::min(double(width) / baseWidth, double(height) / baseHeight);
    int w, h;
    if (options.integerScale && scale >= 1) {
        const int n = int(std::floor(scale));
        w = n * baseWidth;
        h = n * baseHeight;
    } else {
        w = std::min(width, int(std::lround(baseWidth * scale)));
        h = std::min(height, int(std::lround(baseHeight * scale)));
    }
    return {(width - w) / 2, (height - h) / 2, w, h};
}

std::string stopBoxText(const std::string& message, bool nmos) {
    std::string text = message;
    while (!text.empty() && text.back() == '\n') text.pop_back();
    unsigned opcode = 0;
    char end = 0;
    if (nmos && std::sscanf(text.c_str(), "Unknown opcode 0x%2x%c", &opcode, &end) == 1) {
        // The twelve that halt the NMOS processor are none it runs.
        const bool halts = (opcode & 0x0F) == 0x02 && opcode != 0x82 && opcode != 0xA2 &&
                           opcode != 0xC2 && opcode != 0xE2;
        if (!halts) {
            text +=
                "\n\nThis is one of the NMOS 6502's undocumented instructions: the "
                "-undocumented option runs it.";
        }
    }
    return text;
}

std::string windowTitle(const std::string& name, bool paused) {
    return "vt-" + name + (paused ? " - PAUSED!" : "");
}

std::string pageViewTitle(const std::string& name, const std::string& mode, int width, int height) {
    return name + " " + mode + " " + std::to_string(width / 2) + "x" + std::to_string(height / 2);
}

std::string functionKeysHelp() {
    return "Keys:\n"
           "  Ctrl+F1      reset; Ctrl+Shift+F1: cold reset (power off and on, the disks\n"
           "               kept)\n"
           "  F2           Delete\n"
           "  F3           drive 1: the next disk of the command line's and the dropped ones\n"
           "  F4           drive 1: eject the disk (written back first)\n"
           "  F5           full speed / normal speed; Ctrl+F5: show the speed\n"
           "  F6           the monitor: NTSC colour, crisp colour, green, amber, white;\n"
           "               Shift+F6: scan lines on / off\n"
           "  F7           page view\n"
           "  F8           save the machine state to vantor-YYYYMMDD-HHMMSS.state in the\n"
           "               current folder; Shift+F8: restore the last state saved\n"
           "  F9           debugging dump\n"
           "  F10          next character generator page\n"
           "  F11          CPU trace on / off\n"
           "  F12          screen shot to snapshot.png, then snapshot-2.png, ... (never\n"
           "               over a file); Ctrl+F12: stop the machine and open the debugger\n"
           "               on the terminal, with its panel in the window (again: go on);\n"
           "               Shift+F12: start / stop a recording of the picture and the\n"
           "               sound into vantor-YYYYMMDD-HHMMSS.mkv (-recordFormat)\n"
           "  Pause        pause / resume\n"
           "  Alt+Enter    full screen / window\n"
           "  Shift+Insert type the clipboard's text (Ctrl+Shift+V too)\n"
           "  Ctrl+Shift+C copy the text screen to the clipboard\n"
           "  Scroll Lock  the host mouse is the mouse card's (-mouseSlot) / free again; a\n"
           "               click in the window also gives it to the card\n"
           "  Drop a file  a floppy image goes to drive 1 (Shift held: drive 2), a block\n"
           "               image to the hard disk of slot 7\n";
}

int SDLRun(Apple2* a, const std::string& stateFile, const windowOptions& options,
           debugger* dbg) {
    // Before the machine's thread, so that it goes after it.
    sdlDebugPanel debugPanel(a, dbg);
    window w;
    const uint32_t flags =
        SDL_WINDOW_SHOWN | (options.fullscreen ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
    if (SDL_Init(SDL_INIT_VIDEO) != 0 || !videoDriverShowsWindows() ||
        SDL_CreateWindowAndRenderer(windowWidth, windowHeight, flags, &w.sdlWindow, &w.renderer) !=
            0) {
        std::fflush(stdout);
        std::fprintf(stderr, "Failed to create window\n");
        return 1;
    }
    SDL_SetWindowResizable(w.sdlWindow, SDL_TRUE);
    SDL_EventState(SDL_DROPFILE, SDL_ENABLE);
    // The title names the ROM files too: "vt-Apple //e (apple2e-enhanced.rom and 1 other ROM
    // file)"; no more than the model for the built-in firmware.
    const std::string titleName =
        a->firmwareDescription.empty() ? a->Name : a->Name + " (" + a->firmwareDescription + ")";
    w.setTitle(windowTitle(titleName, false));
    // Before the machine runs: it reads the drives.
    diskChanger disks(a);

    std::unique_ptr<sdlKeyboard> keyboard = newSDLKeyBoard(a);
    keyboard->lastStateFile = stateFile;
    keyboard->picture.scanlines = options.scanlines;
    bool fullscreen = options.fullscreen;
    std::unique_ptr<sdlSpeaker> speaker = newSDLSpeaker();
    // A Mockingboard plays through the same device, in stereo.
    speaker->useMockingboard(*a);
    speaker->start();
    a->SetSpeakerProvider(speaker.get());
    std::unique_ptr<sdlJoysticks> joysticks = newSDLJoysticks(true);
    a->SetJoysticksProvider(joysticks.get());
    sdlMouse mouse(mouseCardOf(*a));
    // Shift+F12's recordings; each is finished before the speaker goes.
    sdlRecording recording(a, speaker.get(), options.recording);

    std::promise<void> stopped;
    std::future<void> machineStopped = stopped.get_future();
    std::thread machine(runMachine, a, std::move(stopped));

    int status = 0;
    bool running = true;
    bool paused = false;
    bool pageView = false;
    // The drives' title of the last change, and until when it shows.
    std::string drivesTitle;
    auto drivesTitleUntil = std::chrono::steady_clock::time_point::min();
    while (running) {
        SDL_Event e;
        while (SDL_PollEvent(&e)) {
            if (mouse.putEvent(e)) continue;
            switch (e.type) {
                case SDL_QUIT:
                    if (running) keyboard->sendCommand(cmdStop);
                    running = false;
                    break;
                case SDL_KEYDOWN:
                case SDL_KEYUP:
                    // Ctrl+F12: the debugger.
                    if (e.key.keysym.sym == SDLK_F12 && (e.key.keysym.mod & KMOD_CTRL)) {
                        if (e.type == SDL_KEYDOWN && !e.key.repeat) debugPanel.key();
                        break;
                    }
                    // Shift+F12: a recording starts or ends.
                    if (e.key.keysym.sym == SDLK_F12 && (e.key.keysym.mod & KMOD_SHIFT)) {
                        if (e.type == SDL_KEYDOWN && !e.key.repeat)
                            keyboard->notice = recording.toggle();
                        break;
                    }
                    // The disk keys; a held key does not go on changing disks.
                    if (e.type == SDL_KEYDOWN && !e.key.repeat) {
                        if (e.key.keysym.sym == SDLK_F3) disks.nextDisk();
                        if (e.key.keysym.sym == SDLK_F4) disks.ejectDisk1();
                    }
                    keyboard->putKey(e.key);
                    joysticks->putKey(e.key);
                    break;
                case SDL_TEXTINPUT:
                    keyboard->putText(e.text);
                    break;
                case SDL_JOYAXISMOTION:
                    joysticks->putAxisEvent(e.jaxis);
                    break;
                case SDL_JOYBUTTONDOWN:
                case SDL_JOYBUTTONUP:
                    joysticks->putButtonEvent(e.jbutton);
                    break;
                case SDL_MOUSEMOTION: {
                    // The paddles span the picture, not the black around it.
                    int width = 0, height = 0;
                    SDL_GetWindowSize(w.sdlWindow, &width, &height);
                    SDL_Rect place = pictureRect(width, height, options);
                    SDL_MouseMotionEvent motion = e.motion;
                    motion.x = std::clamp(motion.x - place.x, 0, std::max(place.w - 1, 0));
                    motion.y = std::clamp(motion.y - place.y, 0, std::max(place.h - 1, 0));
                    joysticks->putMouseMotionEvent(motion, place.w, place.h);
                    break;
                }
                case SDL_WINDOWEVENT:
                    if (e.window.event == SDL_WINDOWEVENT_EXPOSED ||
                        e.window.event == SDL_WINDOWEVENT_SHOWN ||
                        e.window.event == SDL_WINDOWEVENT_RESTORED ||
                        e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED)
                        w.mustRedraw = true;
                    break;
                case SDL_MOUSEBUTTONDOWN:
                case SDL_MOUSEBUTTONUP:
                    joysticks->putMouseButtonEvent(e.button);
                    break;
                case SDL_DROPFILE:
                    if (e.drop.file) {
                        disks.drop(e.drop.file, (SDL_GetModState() & KMOD_SHIFT) != 0);
                        SDL_free(e.drop.file);
                    }
                    break;
                case SDL_DROPTEXT:
                    SDL_free(e.drop.file);
                    break;
                default:
                    break;
            }
        }

        keyboard->pumpPaste();
        if (keyboard->fullscreenToggle != (fullscreen != options.fullscreen)) {
            fullscreen = !fullscreen;
            if (SDL_SetWindowFullscreen(w.sdlWindow,
                                        fullscreen ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0) != 0) {
                std::fflush(stdout);
                std::fprintf(stderr, "Cannot switch the full screen: %s\n", SDL_GetError());
            }
            w.mustRedraw = true;
        }
        // A state restored may have changed the machine's colour flag: the monitor follows.
        if (isColourMonitor(keyboard->picture.monitor) != bool(a->isColor))
            keyboard->picture.monitor = machineMonitor(a);

        auto now = std::chrono::steady_clock::now();
        // A refused change shows its message the same way.
        for (const diskChangeResult& r : disks.takeResults()) {
            std::string title = changeTitle(a->Name, r);
            if (title.empty()) continue;
            drivesTitle = title;
            drivesTitleUntil = now + diskTitleTime;
        }
        // A state saved or restored shows its outcome the same way.
        std::string stateOutcome = a->TakeStateOutcome();
        if (!stateOutcome.empty()) {
            drivesTitle = windowTitle(a->Name, false) + " - " + stateOutcome;
            drivesTitleUntil = now + diskTitleTime;
        }
        // And the keys' notices: the monitor chosen, a screen shot, a paste.
        if (!keyboard->notice.empty()) {
            drivesTitle = windowTitle(a->Name, false) + " - " + keyboard->notice;
            drivesTitleUntil = now + noticeTime;
            keyboard->notice.clear();
        }
        // The drives' title stands for its time, then the title of the moment is back.
        const bool showDrives = now < drivesTitleUntil;
        const bool drivesOver = !showDrives && !drivesTitle.empty();
        if (drivesOver) drivesTitle.clear();

        bool nowPaused = a->IsPaused();
        // Leaving the page view gives the window its title back at once.
        if (nowPaused != paused || (pageView && !keyboard->showPages) || drivesOver) {
            paused = nowPaused;
            if (!showDrives) w.setTitle(windowTitle(titleName, paused));
        }
        pageView = keyboard->showPages;
        if (showDrives) w.setTitle(drivesTitle);

        if (debugPanel.used()) {
            for (const std::string& line : debugPanel.takeNotices()) {
                std::fputs((line + "\n").c_str(), stdout);
                std::fflush(stdout);
            }
        }

        if (!paused) {
            frameImage img;
            const monitorKind monitor = keyboard->picture.monitor;
            if (pageView) {
                img = snapshotPartsFor(a, monitor);
                if (!showDrives) {
                    std::string mode =
                        videoModeName(getCurrentVideoMode(a), monitor == monitorKind::ntsc);
                    w.setTitle(pageViewTitle(a->Name, mode, img.width, img.height));
                }
            } else {
                img = snapshotFor(a, keyboard->picture);
            }
            // The held machine's panel over its picture.
            if (debugPanel.shown())
                img = renderDebugPanel(a, debugPanel.lines(), img, monitorLight(monitor));
            const std::string recorded = recording.pass(&img);
            if (!recorded.empty()) keyboard->notice = recorded;
            if (!img.empty() && !w.draw(img, options)) {
                std::fflush(stdout);
                std::fprintf(stderr, "%s\n", SDL_GetError());
                if (running) keyboard->sendCommand(cmdStop);
                running = false;
                status = 1;
            }
        }
        if (paused) {
            const std::string notice = recording.pass(nullptr);
            if (!notice.empty()) keyboard->notice = notice;
        }
        SDL_Delay(passDelayMs);
    }

    // Wait for the run loop to save the disks; a machine that does not stop is left to the
    // end of the process.
    if (machineStopped.wait_for(machineStopLimit) != std::future_status::ready) {
        std::fflush(stdout);
        std::_Exit(status);
    }
    machine.join();
    // A recording running at the end is finished with what it has.
    recording.finish();
    if (recording.anyFailed() && status == 0) status = 1;
    w.close();
    // The run loop has written the disks back; what failed is tried again, and kept beside
    // its image when it still cannot be saved.
    if (!saveDisksAtExit(*a) && status == 0) status = 1;
    a->SetSpeakerProvider(nullptr);
    a->SetJoysticksProvider(nullptr);
    std::fflush(stdout);
    return status;
}
