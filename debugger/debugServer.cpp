#include "debugger/debugServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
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
    wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd < 0) {
        int err = errno;
        ::close(listenFd);
        throw startupError(std::string("Cannot open the debugger's port: ") + std::strerror(err));
    }
    thread = std::thread([this] { serve(); });
}

debugServer::~debugServer() {
    ending = true;
    if (thread.joinable()) thread.join();
    ::close(listenFd);
    ::close(wakeFd);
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
    {
        std::lock_guard<std::mutex> lock(noticeMutex);
        // A client that reads nothing lets them pile up to a bound, then loses the oldest.
        if (notices.size() > (1 << 20)) notices.clear();
        notices += line + "\n";
    }
    const uint64_t one = 1;
    ssize_t written = ::write(wakeFd, &one, sizeof one);
    (void)written;  // a full counter still wakes the server
}

void debugServer::serve() {
    int client = -1;
    std::string pending;
    bool overlong = false;
    auto sendNotices = [&] {
        std::string text;
        {
            std::lock_guard<std::mutex> lock(noticeMutex);
            text.swap(notices);
        }
        if (client >= 0) sendAll(client, text);
    };
    while (!ending) {
        pollfd fds[3] = {{wakeFd, POLLIN, 0}, {listenFd, POLLIN, 0}, {client, POLLIN, 0}};
        int ready = ::poll(fds, client >= 0 ? 3 : 2, 100);
        if (ready <= 0) continue;
        if (fds[0].revents & POLLIN) {
            uint64_t count = 0;
            ssize_t got = ::read(wakeFd, &count, sizeof count);
            (void)got;
            sendNotices();
        }
        if (fds[1].revents & POLLIN) {
            int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) {
                if (client >= 0) {
                    sendAll(fd, "error: another client is connected\n");
                    ::close(fd);
                } else {
                    client = fd;
                    pending.clear();
                    overlong = false;
                    // Notices from before the client came are not its own.
                    std::lock_guard<std::mutex> lock(noticeMutex);
                    notices.clear();
                }
            }
        }
        if (client < 0 || !(fds[2].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        char block[4096];
        ssize_t n = ::recv(client, block, sizeof block, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ::close(client);
            client = -1;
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
            sendAll(client, answer);
        }
        if (pending.size() > maxLine) {
            overlong = true;
            pending.clear();
        }
    }
    if (client >= 0) ::close(client);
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
