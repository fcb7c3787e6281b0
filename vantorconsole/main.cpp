// vantorconsole: an Apple ][+ (or a IIe with a 16 KB ROM) on an ANSI terminal. The machine
// runs on the main thread until an interrupt, hang-up or termination signal; then the disks
// are written back, and the exit status says whether everything written reached its file.
#include <signal.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/errors.h"
#include "floppy/floppyStartup.h"
#include "machine/apple2.h"
#include "system/options.h"
#include "vantorconsole/ansiConsoleFrontend.h"
#include "vantorconsole/consoleMachine.h"

namespace {

std::atomic<bool> stopRequested{false};

void requestStop(int) {
    stopRequested.store(true, std::memory_order_relaxed);
}

// The first of these signals stops the machine; a second one ends the process at once.
void stopOnSignals() {
    struct sigaction action = {};
    action.sa_handler = requestStop;
    action.sa_flags = SA_RESETHAND | SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaction(s, &action, nullptr);
}

// With a machine, its disks are written back after the message.
[[noreturn]] void fail(const std::string& message, Apple2* a = nullptr) {
    std::fflush(stdout);
    std::fputs(message.c_str(), stderr);
    if (message.empty() || message.back() != '\n') std::fputc('\n', stderr);
    std::fflush(stderr);
    if (a) saveDisksAtExit(*a);
    // Other threads may still be drawing: end at once, without running destructors.
    std::_Exit(1);
}

}  // namespace

int main(int argc, char** argv) {
    // A file past the size limit fails its write (EFBIG), reported as for a full disk,
    // instead of ending the program with the disks unsaved.
    signal(SIGXFSZ, SIG_IGN);
    std::unique_ptr<Apple2> machine;
    try {
        consoleOptions options =
            parseConsoleOptions(std::vector<std::string>(argv + 1, argv + argc));
        machine = buildConsoleApple(options);
    } catch (const optionExit& e) {
        std::FILE* out = e.status == 0 ? stdout : stderr;
        std::fputs(e.what(), out);
        return e.status;
    } catch (const std::exception& e) {
        fail(e.what());
    }
    if (!machine) return 0;  // the character map was printed
    // Start-up notices are printed through stdio; the screen is written straight to the
    // terminal, so let them out first.
    std::fflush(stdout);

    // The machine and the front end live until the process ends.
    Apple2* a = machine.release();
    auto* frontend = new ansiConsoleFrontend(0, 1);
    frontend->startRefresh(*a);
    // The keys go into the machine's keyboard latch, whose pushes wake its sleep.
    frontend->startInput(a->keyboard());
    stopOnSignals();
    try {
        runConsoleApple(*a, &stopRequested);
    } catch (const std::exception& e) {
        fail(e.what(), a);
    }
    frontend->stopRefresh();
    frontend->screen().waitIdle(std::chrono::milliseconds(200));
    const bool saved = saveDisksAtExit(*a);
    std::fflush(stdout);
    std::fflush(stderr);
    // The reader may still wait for input: end without destructors.
    std::_Exit(saved ? 0 : 1);
}
