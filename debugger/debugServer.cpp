#include "debugger/debugServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <future>
#include <memory>

#include "common/errors.h"
#include "debugger/debugger.h"
#include "machine/apple2.h"

namespace {

// Longest command line; a longer one is refused whole.
constexpr size_t maxLine = 4096;

}  // namespace

debugServer::debugServer(int port, applyFn applyCommand) : apply(std::move(applyCommand)) {
    listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenFd < 0)
        throw startupError(std::string("Cannot open the debugger's port: ") + std::strerror(errno));
    int yes = 1;
    ::setsockopt(listenFd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(port));
    // The loopback address only: the debugger reads and writes the whole machine.
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listenFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listenFd, 2) != 0) {
        int err = errno;
        ::close(listenFd);
        throw startupError(strprintf("Cannot open the debugger's port 127.0.0.1:%d: %s", port,
                                     std::strerror(err)));
    }
    socklen_t length = sizeof address;
    ::getsockname(listenFd, reinterpret_cast<sockaddr*>(&address), &length);
    boundPort = ntohs(address.sin_port);
    thread = std::thread([this] { serve(); });
}

debugServer::~debugServer() {
    ending = true;
    if (thread.joinable()) thread.join();
    ::close(listenFd);
}

void debugServer::sendAll(int fd, const std::string& text) {
    size_t sent = 0;
    while (sent < text.size()) {
        ssize_t n = ::send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        sent += size_t(n);
    }
}

void debugServer::notify(const std::string& line) {
    std::lock_guard<std::mutex> lock(clientMutex);
    if (clientFd < 0) return;
    // Never waits for the client: a notice that does not fit its socket is dropped.
    std::string text = line + "\n";
    ::send(clientFd, text.data(), text.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
}

void debugServer::serve() {
    int client = -1;
    std::string pending;
    bool overlong = false;
    while (!ending) {
        pollfd fds[2] = {{listenFd, POLLIN, 0}, {client, POLLIN, 0}};
        int ready = ::poll(fds, client >= 0 ? 2 : 1, 100);
        if (ready <= 0) continue;
        if (fds[0].revents & POLLIN) {
            int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) {
                if (client >= 0) {
                    sendAll(fd, "error: another client is connected\n");
                    ::close(fd);
                } else {
                    client = fd;
                    pending.clear();
                    overlong = false;
                    std::lock_guard<std::mutex> lock(clientMutex);
                    clientFd = fd;
                }
            }
        }
        if (client < 0 || !(fds[1].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        char block[4096];
        ssize_t n = ::recv(client, block, sizeof block, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            std::lock_guard<std::mutex> lock(clientMutex);
            ::close(client);
            clientFd = client = -1;
            continue;
        }
        pending.append(block, size_t(n));
        size_t end;
        while ((end = pending.find('\n')) != std::string::npos) {
            std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            std::string answer;
            if (overlong || line.size() > maxLine) {
                overlong = false;
                answer = strprintf("error: a line longer than %zu bytes\n", maxLine);
            } else {
                answer = apply(line);
            }
            std::lock_guard<std::mutex> lock(clientMutex);
            sendAll(client, answer);
        }
        if (pending.size() > maxLine) {
            overlong = true;
            pending.clear();
        }
    }
    std::lock_guard<std::mutex> lock(clientMutex);
    if (client >= 0) ::close(client);
    clientFd = -1;
}

std::string applyOnMachine(Apple2& machine, debugger& d, const std::string& line) {
    auto answer = std::make_shared<std::promise<std::string>>();
    std::future<std::string> result = answer->get_future();
    if (!machine.PostTask([answer, &d, line](Apple2&) { answer->set_value(d.execute(line)); }))
        return "error: the machine is busy: try again\n";
    if (result.wait_for(std::chrono::seconds(10)) != std::future_status::ready)
        return "error: the machine did not answer\n";
    return result.get();
}

void notifyStops(debugger& d, debugServer& server) {
    d.onStop = [&server](const std::string& line) { server.notify(line); };
}
