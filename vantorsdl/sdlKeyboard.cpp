#include "vantorsdl/sdlKeyboard.h"

#include <chrono>
#include <cstdio>
#include <thread>

#include "video/screen.h"

namespace {

// How long a command waits for room in a full command queue before it is dropped. The run
// loop drains the queue after every batch, and every 200 ms while paused.
constexpr auto commandWaitLimit = std::chrono::milliseconds(500);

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
    return keyChannel.tryPut(ch);
}

bool sdlKeyboard::GetKey(bool strobed, uint8_t& key) {
    // A key waits in the queue until the program has cleared the strobe of the one before:
    // handed out on every read of $C000, keys typed faster than the program takes them
    // would overwrite each other in the latch.
    std::optional<uint8_t> k;
    if (strobed) k = keyChannel.tryTake();
    if (!k) {
        key = 0;
        return false;
    }
    key = *k;
    return true;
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

void sdlKeyboard::saveSnapshot() {
    std::optional<std::string> error = SaveSnapshot(a, "snapshot.png");
    if (error) {
        std::printf("Error saving snapshoot: %s.\n.", error->c_str());
    } else {
        std::printf("Saving snapshot\n");
    }
    std::fflush(stdout);
}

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
            if (ctrl) sendCommand(cmdReset);
            break;
        case SDLK_F5:
            sendCommand(ctrl ? cmdToggleSpeedDisplay : cmdToggleSpeed);
            break;
        case SDLK_F6:
            sendCommand(cmdToggleColor);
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
