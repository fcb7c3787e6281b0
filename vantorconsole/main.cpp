// vantorconsole: an Apple ][+ (or a IIe with a 16 KB ROM) on an ANSI terminal. The machine
// runs on the main thread until the process is killed.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/errors.h"
#include "machine/apple2.h"
#include "machine/options.h"
#include "vantorconsole/ansiConsoleFrontend.h"
#include "vantorconsole/consoleMachine.h"

namespace {

[[noreturn]] void fail(const std::string& message) {
    std::fflush(stdout);
    std::fputs(message.c_str(), stderr);
    if (message.empty() || message.back() != '\n') std::fputc('\n', stderr);
    std::fflush(stderr);
    // Other threads may still be drawing: end at once, without running destructors.
    std::_Exit(1);
}

}  // namespace

int main(int argc, char** argv) {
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
    a->SetKeyboardProvider(frontend);
    frontend->wakeOnKey(&a->wake);
    frontend->startRefresh(*a);
    try {
        runConsoleApple(*a);
    } catch (const std::exception& e) {
        fail(e.what());
    }
}
