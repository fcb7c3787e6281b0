#include "debugger/debugSession.h"

#include <cstdio>

std::unique_ptr<debugSession> openDebugSession(Apple2& a,
                                               const std::vector<std::string>& symbolFiles,
                                               int port, bool always) {
    if (symbolFiles.empty() && port == 0 && !always) return nullptr;
    auto s = std::make_unique<debugSession>();
    s->dbg = std::make_unique<debugger>(a);
    for (const std::string& f : symbolFiles) s->dbg->symbols.load(f);
    if (port != 0) {
        debugger& d = *s->dbg;
        s->server = std::make_unique<debugServer>(
            port, [&a, &d](const std::string& line) { return applyOnMachine(a, d, line); });
        notifyStops(d, *s->server);
        std::printf("Debugger on 127.0.0.1:%d\n", s->server->port());
        std::fflush(stdout);
    }
    return s;
}
