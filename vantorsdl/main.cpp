// vantorsdl: the Apple II in a window. The machine is built from the command line, or from
// a machine state with -state; the options that only print something (-woz, -dumpChars)
// open no window.
#include <gperftools/profiler.h>
#include <signal.h>

#include <cstdio>

#include "common/errors.h"
#include "debugger/debugSession.h"
#include "machine/traceProDOS.h"
#include "system/machineState.h"
#include "system/mainApple.h"
#include "system/options.h"
#include "vantorsdl/sdlRun.h"

namespace {

const char* const profileFile = "vantorsdl.prof";

// The machine of the state in place of the one of the command line, with the command line's
// traces and profiling. Prints the message and returns nullptr when the state is refused.
std::unique_ptr<Apple2> restoredMachine(std::unique_ptr<Apple2> built, const std::string& file) {
    bool traceCpu = built->cpu->GetTrace();
    bool traceSS = built->io->trace;
    bool traceMLI = bool(built->traceMLI);
    bool profile = built->IsProfiling();
    // The command line's machine lets its image files go first.
    built.reset();
    std::unique_ptr<Apple2> a;
    try {
        a = LoadMachineState(file);
    } catch (const stateError& e) {
        std::fflush(stdout);
        std::fprintf(stderr, "%s\n", e.what());
        return nullptr;
    }
    a->cpu->SetTrace(traceCpu);
    a->io->setTrace(traceSS);
    if (traceMLI) a->traceMLI = std::make_unique<traceProDOS>(a.get());
    a->setProfiling(profile);
    return a;
}

}  // namespace

int main(int argc, char** argv) {
    // A file past the size limit fails its write (EFBIG), reported as for a full disk,
    // instead of ending the program with the disks unsaved.
    signal(SIGXFSZ, SIG_IGN);
    mainAppleExtension extension;
    extension.helpFooter = functionKeysHelp();
    // The option's value lives in the option table, which ends with MainApple.
    std::string* stateOption = nullptr;
    std::string stateFile;
    windowOptionTable windowTable;
    windowOptions window;
    recordFormatOption recordFormats;
    extension.addOptions = [&](optionSet& opts) {
        stateOption = &opts.addString(
            "state", "",
            "file of a machine state (saved with F8) to restore instead of powering on");
        windowTable.add(opts);
        recordFormats.add(opts);
    };
    extension.parsed = [&](optionSet& opts, const std::vector<std::string*>&) {
        stateFile = *stateOption;
        window = windowTable.parsed();
        window.recording = recordFormats.parsed(opts).value_or(recordFormat::mkv);
    };
    std::vector<std::string> args(argv + 1, argv + argc);
    std::unique_ptr<Apple2> a;
    int status = runMainApple(args, a, extension);
    if (!a) return status;
    const std::vector<std::string> symbolFiles = a->symbolFiles;
    const int debugPort = a->debugPort;
    if (!stateFile.empty()) {
        a = restoredMachine(std::move(a), stateFile);
        if (!a) return 1;
    }
    std::unique_ptr<debugSession> debugging;
    try {
        debugging = openDebugSession(*a, symbolFiles, debugPort);
    } catch (const startupError& e) {
        std::fflush(stdout);
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }

    // The profile covers the whole run, window set-up included.
    bool profiling = a->IsProfiling();
    if (profiling) ProfilerStart(profileFile);
    status = SDLRun(a.get(), stateFile, window, debugging ? debugging->dbg.get() : nullptr);
    if (profiling) ProfilerStop();
    return status;
}
