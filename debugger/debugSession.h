// The debugger a program attaches for -symbols and -debugPort.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "debugger/debugServer.h"
#include "debugger/debugger.h"

struct debugSession {
    // The server goes first: no command may reach the debugger once it is gone.
    ~debugSession() { server.reset(); }
    std::unique_ptr<debugger> dbg;
    std::unique_ptr<debugServer> server;
};

// The debugger of the machine with the label files and the port (0: none), or nullptr when
// there are neither (unless `always`). The port's commands are posted to the machine as tasks: the
// run loop, or the caller between its batches, runs them. Throws startupError for a symbol file
// that cannot be read or a port that cannot be opened.
std::unique_ptr<debugSession> openDebugSession(Apple2& a,
                                               const std::vector<std::string>& symbolFiles,
                                               int port, bool always = false);
