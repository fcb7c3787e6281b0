#include "vantorsdl/sdlKeyboard.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

namespace {

// How long a command waits for room in a full command queue before it is dropped. The run
// loop drains the queue after every batch, and every 200 ms while paused.
constexpr auto commandWaitLimit = std::chrono::milliseconds(500);
// A paste fills the key queue up to here, leaving room for the keys typed meanwhile.
constexpr size_t pasteQueueFill = 64;
// Screen shots numbered past this are refused: the folder is full of them.
constexpr int maxSnapshotNumber = 9999;

// Key-down results of the keys that are not letters with Ctrl: a key code to queue, or 0.
uint8_t keyCode(SDL_Keycode key) {
    switch (key) {
        case SDLK_BACKSPACE:
        case SDLK_LEFT:
            return 8;
        case SDLK_TAB:
            return 9;
        case SDLK_RETURN:
        case SDLK_RETURN2:
            return 13;
        case SDLK_ESCAPE:
            return 27;
        case SDLK_DELETE:
        case SDLK_F2:
            return 127;
        case SDLK_RIGHT:
            return 21;
        case SDLK_DOWN:
            return 10;
        case SDLK_UP:
            return 11;
        default:
            return 0;
    }
}

// Decodes one UTF-8 sequence at text[i] and advances i past it; returns -1 for a malformed
// one (skipping one byte).
int32_t nextCodePoint(const char* text, size_t& i) {
    auto byte = [&](size_t k) { return uint8_t(text[k]); };
    uint8_t lead = byte(i);
    int extra;
    int32_t cp;
    if (lead < 0x80) {
        i++;
        return lead;
    } else if ((lead & 0xE0) == 0xC0) {
        extra = 1;
        cp = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        extra = 2;
        cp = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        extra = 3;
        cp = lead & 0x07;
    } else {
        i++;
        return -1;
    }
    for (int k = 1; k <= extra; k++) {
        if ((byte(i + size_t(k)) & 0xC0) != 0x80) {
            i++;
            return -1;
        }
        cp = (cp << 6) | (byte(i + size_t(k)) & 0x3F);
    }
    i += size_t(extra) + 1;
    return cp;
}

}  // namespace

std::unique_ptr<sdlKeyboard> newSDLKeyBoard(Apple2* a) {
    return std::make_unique<sdlKeyboard>(a);
}

bool sdlKeyboard::putChar(uint8_t ch) {
    return a->keyboard().push(ch);
}

void sdlKeyboard::putText(const SDL_TextInputEvent& event) {
    // The text is NUL-terminated within its fixed-size field.
    size_t i = 0;
    while (i < sizeof(event.text) && event.text[i] != 0) {
        int32_t cp = nextCodePoint(event.text, i);
        if (cp >= 32 && cp <= 126) putChar(uint8_t(cp));
    }
}

void sdlKeyboard::sendCommand(int command) {
    // A bounded wait: a machine that keeps the queue full must not freeze the window.
    auto deadline = std::chrono::steady_clock::now() + commandWaitLimit;
    while (!a->commandChannel->tryPut(command)) {
        if (std::chrono::steady_clock::now() >= deadline) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

std::optional<std::string> sdlKeyboard::saveSnapshot() {
    const frameImage frame = snapshotFor(a, picture);
    std::printf("%d\n", squarishFactor(frame.width));
    std::string error;
    for (int n = 1; n <= maxSnapshotNumber && error.empty(); n++) {
        std::string name = n == 1 ? "snapshot.png" : "snapshot-" + std::to_string(n) + ".png";
        // The name is taken here and now: a file found there, or a link, is left alone.
        int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0) {
            if (errno != EEXIST) error = "open " + name + ": " + std::strerror(errno);
            continue;
        }
        ::close(fd);
        if (std::optional<std::string> failed = writeSnapshot(frame, name)) {
            ::unlink(name.c_str());
            error = *failed;
            continue;
        }
        say("Saving snapshot to " + name);
        return name;
    }
    if (error.empty())
        error = "no free name up to snapshot-" + std::to_string(maxSnapshotNumber) + ".png";
    std::printf("Error saving snapshoot: %s.\n.", error.c_str());
    std::fflush(stdout);
    return std::nullopt;
}

void sdlKeyboard::say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
    notice = line;
}

void sdlKeyboard::paste(const std::string& text) {
    if (text.size() > maxPasteBytes) {
        say("Paste refused: the clipboard holds " + std::to_string(text.size()) +
            " bytes, more than 64 KB");
        return;
    }
    // The ][+ and the Base 64A have no lower case, nor the keys of ` { | } ~.
    const bool lowerCase = a->isApple2e;
    size_t dropped = 0;
    bool afterReturn = false;
    size_t i = 0;
    while (i < text.size()) {
        const int32_t cp = nextCodePoint(text.c_str(), i);
        // CR LF is one line end.
        if (cp == '\n' && afterReturn) {
            afterReturn = false;
            continue;
        }
        afterReturn = cp == '\r';
        int key = -1;
        if (cp == '\r' || cp == '\n') {
            key = 13;
        } else if (cp == '\t') {
            key = 9;
        } else if (cp >= 32 && cp <= 126) {
            key = cp;
            if (!lowerCase && key >= 'a' && key <= 'z') key -= 'a' - 'A';
            if (!lowerCase && (key == '`' || key >= '{')) key = -1;
        }
        if (key < 0) {
            dropped++;
            continue;
        }
        pasteKeys.push_back(uint8_t(key));
    }
    if (dropped > 0) {
        say(std::to_string(dropped) + (dropped == 1 ? " character" : " characters") +
            " of the paste left out: no key of the " + a->Name + " types " +
            (dropped == 1 ? "it" : "them"));
    }
    pumpPaste();
}

void sdlKeyboard::pumpPaste() {
    while (!pasteKeys.empty() && a->keyboard().waiting() < pasteQueueFill &&
           a->keyboard().push(pasteKeys.front()))
        pasteKeys.pop_front();
}

namespace {

std::string clipboardText() {
    char* text = SDL_GetClipboardText();
    std::string out = text ? text : "";
    SDL_free(text);
    return out;
}

}  // namespace

std::string stateFileName(std::time_t t) {
    std::tm local{};
    localtime_r(&t, &local);
    char name[64];
    std::strftime(name, sizeof name, "vantor-%Y%m%d-%H%M%S.state", &local);
    return name;
}

// The run loop saves or restores between two batches and prints the outcome.
void sdlKeyboard::machineState(bool restore) {
    if (restore && lastStateFile.empty()) {
        std::printf("No machine state saved yet: F8 saves one\n");
        std::fflush(stdout);
        return;
    }
    std::string file = restore ? lastStateFile : stateFileName(std::time(nullptr));
    // The same bounded wait as the other commands.
    auto deadline = std::chrono::steady_clock::now() + commandWaitLimit;
    while (!(restore ? a->RequestLoadState(file) : a->RequestSaveState(file))) {
        if (std::chrono::steady_clock::now() >= deadline) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (!restore) lastStateFile = file;
}

void sdlKeyboard::putKey(const SDL_KeyboardEvent& event) {
    if (event.type != SDL_KEYDOWN) return;
    SDL_Keycode key = event.keysym.sym;
    bool ctrl = (event.keysym.mod & KMOD_CTRL) != 0;
    bool shift = (event.keysym.mod & KMOD_SHIFT) != 0;
    bool alt = (event.keysym.mod & KMOD_ALT) != 0;

    // The clipboard and the full screen; a held key does not repeat them.
    if ((ctrl && shift && key == SDLK_v) || (shift && !ctrl && key == SDLK_INSERT)) {
        if (event.repeat) return;
        std::string text = clipboardText();
        if (text.empty()) {
            say("Nothing to paste: the clipboard holds no text");
        } else {
            paste(text);
        }
        return;
    }
    if (ctrl && shift && key == SDLK_c) {
        if (event.repeat) return;
        std::vector<std::string> lines = screenLines(*a);
        while (!lines.empty() && lines.back().empty()) lines.pop_back();
        std::string text;
        for (const std::string& l : lines) text += l + "\n";
        if (SDL_SetClipboardText(text.c_str()) == 0) {
            say("Text screen copied to the clipboard");
        } else {
            say(std::string("Cannot copy to the clipboard: ") + SDL_GetError());
        }
        return;
    }
    if (alt && (key == SDLK_RETURN || key == SDLK_RETURN2)) {
        if (!event.repeat) fullscreenToggle = !fullscreenToggle;
        return;
    }

    // Ctrl with a letter gives 1 to 26 whatever Shift says: the key code is the small letter.
    if (ctrl && key >= SDLK_a && key <= SDLK_z) {
        putChar(uint8_t(key - SDLK_a + 1));
        return;
    }
    if (uint8_t code = keyCode(key)) {
        putChar(code);
        return;
    }
    switch (key) {
        case SDLK_F1:
            if (ctrl) sendCommand(shift ? cmdColdReset : cmdReset);
            break;
        case SDLK_F5:
            sendCommand(ctrl ? cmdToggleSpeedDisplay : cmdToggleSpeed);
            break;
        case SDLK_F6:
            if (shift) {
                picture.scanlines = !picture.scanlines;
                say(std::string("Scan lines ") + (picture.scanlines ? "on" : "off"));
            } else {
                picture.monitor = nextMonitor(picture.monitor);
                // The machine's colour flag follows: vantorrun's pictures and the states.
                a->isColor = isColourMonitor(picture.monitor);
                say("Monitor: " + monitorName(picture.monitor));
            }
            break;
        case SDLK_F7:
            showPages = !showPages;
            break;
        case SDLK_F8:
            machineState((event.keysym.mod & KMOD_SHIFT) != 0);
            break;
        case SDLK_F9:
            sendCommand(cmdDumpDebugInfo);
            break;
        case SDLK_F10:
            sendCommand(cmdNextCharGenPage);
            break;
        case SDLK_F11:
            sendCommand(cmdToggleCpuTrace);
            break;
        case SDLK_F12:
            saveSnapshot();
            break;
        case SDLK_PAUSE:
            sendCommand(cmdTogglePause);
            break;
        default:
            break;
    }
}
