#include "vantorsdl/sdlRun.h"

#include <pthread.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <thread>

#include "floppy/floppyStartup.h"
#include "vantorsdl/sdlDisks.h"
#include "vantorsdl/sdlJoysticks.h"
#include "vantorsdl/sdlKeyboard.h"
#include "vantorsdl/sdlSpeaker.h"
#include "video/screen.h"

namespace {

constexpr int windowWidth = 1120;
constexpr int windowHeight = 768;
constexpr uint32_t passDelayMs = 33;
// The run loop sees the stop command after its current batch, or after its 200 ms pause
// sleep; then it saves the written disk tracks.
constexpr auto machineStopLimit = std::chrono::seconds(5);

// The emulation thread. A condition the emulation cannot go on from ends the process with
// its message, once the written tracks are saved.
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

    // Shows the frame stretched over the whole window; false with SDL's error text set when
    // the frame cannot be uploaded. A frame equal to the one on show, in a window of the
    // same size, is not uploaded again: the window already shows it.
    bool draw(frameImage& img) {
        int w = 0, h = 0;
        SDL_GetWindowSize(sdlWindow, &w, &h);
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
        SDL_RenderClear(renderer);
        SDL_Rect whole{0, 0, w, h};
        SDL_RenderCopy(renderer, texture, nullptr, &whole);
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

std::string windowTitle(const std::string& name, bool paused) {
    return "vt-" + name + (paused ? " - PAUSED!" : "");
}

std::string pageViewTitle(const std::string& name, const std::string& mode, int width, int height) {
    return name + " " + mode + " " + std::to_string(width / 2) + "x" + std::to_string(height / 2);
}

std::string functionKeysHelp() {
    return "Keys:\n"
           "  Ctrl+F1      reset\n"
           "  F2           Delete\n"
           "  F3           drive 1: the next disk of the command line's and the dropped ones\n"
           "  F4           drive 1: eject the disk (written back first)\n"
           "  F5           full speed / normal speed; Ctrl+F5: show the speed\n"
           "  F6           colour / green monitor\n"
           "  F7           page view\n"
           "  F8           save the machine state to vantor-YYYYMMDD-HHMMSS.state in the\n"
           "               current folder; Shift+F8: restore the last state saved\n"
           "  F9           debugging dump\n"
           "  F10          next character generator page\n"
           "  F11          CPU trace on / off\n"
           "  F12          screen shot to snapshot.png\n"
           "  Pause        pause / resume\n"
           "  Drop a file  a floppy image goes to drive 1 (Shift held: drive 2), a block\n"
           "               image to the hard disk of slot 7\n";
}

int SDLRun(Apple2* a, const std::string& stateFile) {
    window w;
    if (SDL_Init(SDL_INIT_VIDEO) != 0 || !videoDriverShowsWindows() ||
        SDL_CreateWindowAndRenderer(windowWidth, windowHeight, SDL_WINDOW_SHOWN, &w.sdlWindow,
                                    &w.renderer) != 0) {
        std::fflush(stdout);
        std::fprintf(stderr, "Failed to create window\n");
        return 1;
    }
    SDL_SetWindowResizable(w.sdlWindow, SDL_TRUE);
    SDL_EventState(SDL_DROPFILE, SDL_ENABLE);
    w.setTitle(windowTitle(a->Name, false));
    // Before the machine runs: it reads the drives.
    diskChanger disks(a);

    std::unique_ptr<sdlKeyboard> keyboard = newSDLKeyBoard(a);
    keyboard->lastStateFile = stateFile;
    a->SetKeyboardProvider(keyboard.get());
    std::unique_ptr<sdlSpeaker> speaker = newSDLSpeaker();
    speaker->start();
    a->SetSpeakerProvider(speaker.get());
    std::unique_ptr<sdlJoysticks> joysticks = newSDLJoysticks(true);
    a->SetJoysticksProvider(joysticks.get());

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
            switch (e.type) {
                case SDL_QUIT:
                    if (running) keyboard->sendCommand(cmdStop);
                    running = false;
                    break;
                case SDL_KEYDOWN:
                case SDL_KEYUP:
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
                    int width = 0, height = 0;
                    SDL_GetWindowSize(w.sdlWindow, &width, &height);
                    joysticks->putMouseMotionEvent(e.motion, width, height);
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
        // The drives' title stands for its time, then the title of the moment is back.
        const bool showDrives = now < drivesTitleUntil;
        const bool drivesOver = !showDrives && !drivesTitle.empty();
        if (drivesOver) drivesTitle.clear();

        bool nowPaused = a->IsPaused();
        // Leaving the page view gives the window its title back at once.
        if (nowPaused != paused || (pageView && !keyboard->showPages) || drivesOver) {
            paused = nowPaused;
            if (!showDrives) w.setTitle(windowTitle(a->Name, paused));
        }
        pageView = keyboard->showPages;
        if (showDrives) w.setTitle(drivesTitle);

        if (!paused) {
            frameImage img;
            if (pageView) {
                img = SnapshotParts(*a);
                if (!showDrives)
                    w.setTitle(pageViewTitle(a->Name, VideoModeName(*a), img.width, img.height));
            } else {
                img = Snapshot(*a);
            }
            if (!img.empty() && !w.draw(img)) {
                std::fflush(stdout);
                std::fprintf(stderr, "%s\n", SDL_GetError());
                if (running) keyboard->sendCommand(cmdStop);
                running = false;
                status = 1;
            }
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
    w.close();
    // The run loop has written the disks back; what failed is tried again, and kept beside
    // its image when it still cannot be saved.
    if (!saveDisksAtExit(*a) && status == 0) status = 1;
    a->SetKeyboardProvider(nullptr);
    a->SetSpeakerProvider(nullptr);
    a->SetJoysticksProvider(nullptr);
    std::fflush(stdout);
    return status;
}
