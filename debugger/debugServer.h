// The debugger's TCP port: one client at a time on 127.0.0.1, one command a line, each
// answer ending with a line "ok" or "error: ...", and "stopped at ..." lines when the
// machine stops by itself.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

class Apple2;
class debugger;

class debugServer {
  public:
    // Runs a command line where the machine runs and returns its answer.
    using applyFn = std::function<std::string(const std::string&)>;
    // Listens on 127.0.0.1:port (0: a free port, see port()); throws startupError when the
    // port cannot be had.
    debugServer(int port, applyFn apply);
    ~debugServer();
    debugServer(const debugServer&) = delete;
    debugServer& operator=(const debugServer&) = delete;

    int port() const { return boundPort; }
    // Sends a line to the client, if one is connected; from any thread, never waiting for
    // the client: the line is queued for the server's thread.
    void notify(const std::string& line);

  private:
    void serve();
    void sendAll(int fd, const std::string& text);
    applyFn apply;
    int listenFd = -1;
    int boundPort = 0;
    std::atomic<bool> ending{false};
    // The notices waiting for the server's thread, which wakeFd (an eventfd) wakes.
    std::mutex noticeMutex;
    std::string notices;
    int wakeFd = -1;
    std::thread thread;
};

// The answer of a command applied on the emulation thread of a running machine: posted as a
// task, waited for (at most 10 seconds of wall-clock time).
std::string applyOnMachine(Apple2& machine, debugger& d, const std::string& line);

// Attaches d's stop notices to the server.
void notifyStops(debugger& d, debugServer& server);
