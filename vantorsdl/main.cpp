// vantorsdl: the Apple II in a window. The machine is built from the command line; the
// options that only print something (-woz, -dumpChars) open no window.
#include <gperftools/profiler.h>

#include <cstdio>

#include "machine/mainApple.h"
#include "vantorsdl/sdlRun.h"

namespace {

const char* const profileFile = "vantorsdl.prof";

}  // namespace

int main(int argc, char** argv) {
    mainAppleExtension extension;
    extension.helpFooter = functionKeysHelp();
    std::vector<std::string> args(argv + 1, argv + argc);
    std::unique_ptr<Apple2> a;
    int status = runMainApple(args, a, extension);
    if (!a) return status;

    // The profile covers the whole run, window set-up included.
    bool profiling = a->IsProfiling();
    if (profiling) ProfilerStart(profileFile);
    status = SDLRun(a.get());
    if (profiling) ProfilerStop();
    return status;
}
