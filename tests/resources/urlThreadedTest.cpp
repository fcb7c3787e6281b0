// URLs, against a tiny HTTP/1.0 server of our own on 127.0.0.1 run on a thread of the test.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "resources/resources.h"

namespace {

// Runs loadResource on http and https URLs against a small server inside the test process. The
// localHttpServer constructor fills the route table and then starts one thread, which takes
// connections one after another and lets respond() pick a handler by path. The table does not
// change once the thread runs, so it needs no lock. A byte in stopPipe ends both the accept loop
// and the handlers that wait on the client, which lets the destructor join the thread.
// ResourceUrlLimitsThreaded adds short limits so that stalls and oversized bodies show quickly.
const std::string romBody("\x00\x01\xff\xfe ROM bytes \r\n\x7f", 19);

bool sendAll(int connection, const std::string& bytes) {
    for (size_t sent = 0; sent < bytes.size();) {
        // send may take just part of the bytes, so the loop goes on from where it stopped.
        // MSG_NOSIGNAL turns a write to a client that has gone into an error; without it SIGPIPE
        // would end the whole test program.
        ssize_t n = send(connection, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

// A socket bound to 127.0.0.1 on a port of the kernel's choice.
int boundLoopbackSocket(uint16_t& port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The port in address is still 0 at bind, which asks the kernel to choose one. getsockname
    // then overwrites address with the real port.
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        close(fd);
        return -1;
    }
    port = ntohs(address.sin_port);
    return fd;
}

class localHttpServer {
public:
    localHttpServer() {
        listener = boundLoopbackSocket(port);
        // On failure the thread is not started, running() stays false and the fixture's SetUp
        // reports it. The destructor closes whatever was opened.
        if (listener < 0 || listen(listener, 8) != 0 || pipe(stopPipe) != 0) return;
        // The redirect targets need the real port, so this has to follow the bind.
        const std::string base = url("");
        std::map<std::string, std::string> answers = {
            {"/rom", answer("200 OK", romBody)},
            {"/empty", answer("200 OK", "")},
            {"/missing", answer("404 Not Found", "<html>no such page</html>")},
            {"/broken", answer("500 Internal Server Error", "oops")},
            {"/moved", answer("302 Found", "", "Location: " + base + "/rom\r\n")},
            {"/movedToMissing", answer("302 Found", "", "Location: " + base + "/missing\r\n")},
            {"/toFile", answer("302 Found", "", "Location: file:///etc/hostname\r\n")},
            // libcurl follows ftp by default; we must not.
            {"/toFtp", answer("302 Found", "",
                              "Location: ftp://127.0.0.1:" + std::to_string(port) + "/rom\r\n")},
            {"/loop", answer("302 Found", "", "Location: " + base + "/loop\r\n")},
        };
        for (const auto& [path, reply] : answers) {
            // The reply is captured by copy because answers ends with the constructor, while the
            // handlers run later on the server thread.
            routes[path] = [reply](int connection) { sendAll(connection, reply); };
        }
        // Reads the request and says nothing until the client gives up.
        routes["/silent"] = [this](int connection) { waitForClose(connection, -1); };
        // One byte every 50 ms.
        routes["/trickle"] = [this](int connection) {
            if (!sendAll(connection, "HTTP/1.0 200 OK\r\nContent-Length: 1000\r\n\r\n")) return;
            // waitForClose is also the delay: false after 50 ms means that the client is still
            // there. That gives about 20 bytes a second, far below the 256 that the limits fixture
            // demands.
            for (int i = 0; i < 1000 && !waitForClose(connection, 50); i++) {
                if (!sendAll(connection, "x")) return;
            }
        };
        // A body announced as 1 GiB: refused on its header.
        routes["/hugeLength"] = [](int connection) {
            if (!sendAll(connection, "HTTP/1.0 200 OK\r\nContent-Length: 1073741824\r\n\r\n"))
                return;
            const std::string block(65536, 'z');
            // 16384 blocks of 65536 bytes are exactly the announced 1 GiB. The loop normally ends
            // much earlier, when the client hangs up and sendAll fails.
            for (int i = 0; i < 16384 && sendAll(connection, block); i++) {
            }
        };
        // Chunked bodies of a given length, no length announced.
        for (const auto& [path, length] :
             {std::pair{"/chunkedAtLimit", testMaxSize}, {"/chunkedOverLimit", testMaxSize + 1},
              {"/chunkedEndless", size_t(1) << 30}}) {
            routes[path] = [length](int connection) {
                if (!sendAll(connection,
                             "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n"
                             "Connection: close\r\n\r\n"))
                    return;
                const size_t piece = 4096;
                // Chunk sizes are written in hexadecimal: 1000 is 4096, so this text and piece
                // must change together.
                const std::string chunk = "1000\r\n" + std::string(piece, 'c') + "\r\n";
                size_t left = length;
                for (; left >= piece; left -= piece) {
                    if (!sendAll(connection, chunk)) return;
                }
                // What is left after the whole pieces goes in one smaller chunk. For 100000 bytes,
                // 24 pieces make 98304 and leave 1696, sent as "6a0"; 1 GiB divides evenly and
                // leaves nothing.
                if (left > 0) {
                    char size[16];
                    snprintf(size, sizeof size, "%zx\r\n", left);
                    if (!sendAll(connection, size + std::string(left, 'c') + "\r\n")) return;
                }
                // A chunk of size zero marks the end of a chunked body.
                sendAll(connection, "0\r\n\r\n");
            };
        }
        // The same with a Content-Length.
        for (const auto& [path, length] :
             {std::pair{"/lengthAtLimit", testMaxSize}, {"/lengthOverLimit", testMaxSize + 1}}) {
            routes[path] = [length](int connection) {
                sendAll(connection, answer("200 OK", std::string(length, 'l')));
            };
        }
        // The thread starts last, once the socket, the pipe and the routes it uses are ready.
        server = std::thread([this] { serve(); });
    }
    ~localHttpServer() {
        // The thread has to be joined before the descriptors are closed, because it polls them
        // until it returns.
        if (server.joinable()) {
            char stop = 1;
            (void)!write(stopPipe[1], &stop, 1);
            server.join();
        }
        if (listener >= 0) close(listener);
        if (stopPipe[0] >= 0) close(stopPipe[0]);
        if (stopPipe[1] >= 0) close(stopPipe[1]);
    }
    bool running() const { return server.joinable(); }
    static constexpr size_t testMaxSize = 100000;
    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port) + path;
    }

private:
    // Each extra header must bring its own line end, since the blank line that closes the header
    // block follows directly.
    static std::string answer(const std::string& status, const std::string& body,
                              const std::string& headers = "") {
        return "HTTP/1.0 " + status + "\r\nContent-Length: " + std::to_string(body.size()) +
               "\r\nConnection: close\r\n" + headers + "\r\n" + body;
    }

    void serve() {
        for (;;) {
            pollfd waits[2] = {{listener, POLLIN, 0}, {stopPipe[0], POLLIN, 0}};
            if (poll(waits, 2, -1) < 0) continue;
            // The stop is looked at before accept, so a waiting connection cannot delay the end.
            if (waits[1].revents) return;
            int connection = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0) continue;
            // One thread serves all clients, so a client that neither sends nor reads may hold a
            // recv or send for at most 5 seconds.
            timeval limit{5, 0};
            setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
            setsockopt(connection, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
            respond(connection);
            close(connection);
        }
    }

    // Waits up to `ms` (-1: for ever) for the client to close or the server to stop; true
    // when it did.
    bool waitForClose(int connection, int ms) {
        pollfd waits[2] = {{connection, POLLIN, 0}, {stopPipe[0], POLLIN, 0}};
        for (;;) {
            int ready = poll(waits, 2, ms);
            if (ready < 0) continue;
            if (ready == 0) return false;
            if (waits[1].revents) return true;
            char byte;
            // Zero or an error means that the client has gone. A byte that does arrive is thrown
            // away, and the wait starts again with the full time.
            if (recv(connection, &byte, 1, MSG_DONTWAIT) <= 0) return true;
        }
    }

    void respond(int connection) {
        std::string request;
        char buffer[2048];
        while (request.find("\r\n\r\n") == std::string::npos && request.size() < 16384) {
            ssize_t got = recv(connection, buffer, sizeof buffer, 0);
            if (got <= 0) return;
            request.append(buffer, static_cast<size_t>(got));
            // Just as many characters are compared as have arrived, so a request cut after "GE"
            // keeps reading. Anything that is not a GET, such as a TLS handshake, leaves the loop
            // at once and is answered with 400 instead of being waited on.
            if (!request.starts_with(std::string("GET ").substr(0, request.size()))) break;
        }
        if (!request.starts_with("GET ")) {
            sendAll(connection, answer("400 Bad Request", ""));
        } else {
            // In "GET /rom HTTP/1.0" the second space is at index 8, so four characters from index
            // 4 give "/rom".
            std::string path = request.substr(4, request.find(' ', 4) - 4);
            auto route = routes.find(path);
            if (route != routes.end())
                route->second(connection);
            else
                sendAll(connection, answer("404 Not Found", ""));
        }
        // Closing the sending side tells the client that the reply is complete; serve() closes the
        // descriptor itself, so handlers must not.
        shutdown(connection, SHUT_WR);
    }

    int listener = -1;
    // The destructor writes to the second end and the server thread polls the first. The byte is
    // not read out, so the pipe stays readable: a waiting handler sees it and returns, and then
    // serve() sees it too.
    int stopPipe[2] = {-1, -1};
    uint16_t port = 0;
    std::map<std::string, std::function<void(int)>> routes;
    std::thread server;
};

// An unexpected success is returned as text with its size, so the failed comparison shows what was
// loaded.
std::string errorOf(const std::string& url) {
    try {
        std::vector<uint8_t> content = loadResource(url);
        return "no error, " + std::to_string(content.size()) + " bytes";
    } catch (const resourceError& e) {
        return e.what();
    }
}

class ResourceUrlThreaded : public testing::Test {
protected:
    // A fatal failure in SetUp keeps the test body from running, so no test requests a URL from a
    // server that did not start.
    void SetUp() override { ASSERT_TRUE(http.running()) << "cannot serve on 127.0.0.1"; }
    localHttpServer http;
};

TEST_F(ResourceUrlThreaded, BodyIsTheContent) {
    // romBody starts and ends with a zero byte and holds a CR LF pair, so treating the body as
    // text would change or shorten it.
    EXPECT_EQ(loadResource(http.url("/rom")), std::vector<uint8_t>(romBody.begin(), romBody.end()));
    EXPECT_TRUE(loadResource(http.url("/empty")).empty());
}

TEST_F(ResourceUrlThreaded, RedirectToHttpIsFollowed) {
    EXPECT_EQ(loadResource(http.url("/moved")),
              std::vector<uint8_t>(romBody.begin(), romBody.end()));
}

TEST_F(ResourceUrlThreaded, ErrorStatusIsAnErrorNamingStatusAndUrl) {
    EXPECT_EQ(errorOf(http.url("/missing")),
              "Get \"" + http.url("/missing") + "\": HTTP status 404 Not Found");
    EXPECT_EQ(errorOf(http.url("/broken")),
              "Get \"" + http.url("/broken") + "\": HTTP status 500 Internal Server Error");
    // After a redirect the message names the URL that was asked for first and the one that gave
    // the status last.
    EXPECT_EQ(errorOf(http.url("/movedToMissing")), "Get \"" + http.url("/movedToMissing") +
                                                        "\": HTTP status 404 Not Found from \"" +
                                                        http.url("/missing") + "\"");
}

TEST_F(ResourceUrlThreaded, RedirectToAnotherSchemeFails) {
    for (const auto& [path, scheme] : {std::pair{"/toFile", "\"file\""}, {"/toFtp", "\"ftp\""}}) {
        const std::string message = errorOf(http.url(path));
        EXPECT_TRUE(message.starts_with("Get \"" + http.url(path) + "\": ")) << message;
        // The scheme is looked for with its quotes, so a URL quoted in the message cannot match by
        // chance.
        EXPECT_NE(message.find(scheme), std::string::npos) << message;
    }
}

TEST_F(ResourceUrlThreaded, EndlessRedirectsFail) {
    const std::string message = errorOf(http.url("/loop"));
    EXPECT_TRUE(message.starts_with("Get \"" + http.url("/loop") + "\": ")) << message;
    // The route's name does not contain "redirect", so the word has to come from the error text,
    // not from the URL.
    EXPECT_NE(message.find("redirect"), std::string::npos) << message;
}

TEST_F(ResourceUrlThreaded, HttpsSpeaksTls) {
    // Our server speaks plain HTTP, so the TLS handshake must fail rather than fall back.
    std::string url = "https";
    url += http.url("/rom").substr(4);
    const std::string message = errorOf(url);
    EXPECT_TRUE(message.starts_with("Get \"" + url + "\": ")) << message;
}

TEST(ResourceUrlThreadedRefused, ConnectionRefusedIsTheClientsError) {
    // A bound socket that does not listen refuses connections.
    uint16_t port = 0;
    // The socket stays open until the request is over, so no other program can take the port and
    // answer.
    int fd = boundLoopbackSocket(port);
    ASSERT_GE(fd, 0);
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/rom";
    const std::string message = errorOf(url);
    close(fd);
    EXPECT_TRUE(message.starts_with("Get \"" + url + "\": ")) << message;
    // Leaving out the first letter lets both "Connect" and "connect" match.
    EXPECT_NE(message.find("onnect"), std::string::npos) << message;
}

// Short limits for the tests; restored afterwards.
class ResourceUrlLimitsThreaded : public ResourceUrlThreaded {
protected:
    void SetUp() override {
        // A failed assertion in there leaves that function, not this one, so the limits are still
        // set and saved, and TearDown has proper values to put back.
        ResourceUrlThreaded::SetUp();
        urlLimits quick;
        quick.connectTimeoutMs = 300;
        quick.stallSeconds = 1;
        quick.stallBytesPerSecond = 256;
        quick.maxSize = localHttpServer::testMaxSize;
        // setUrlLimits hands back the limits that were in force, which TearDown needs to restore
        // them for later tests.
        saved = setUrlLimits(quick);
    }
    void TearDown() override { setUrlLimits(saved); }
    urlLimits saved;
};

TEST_F(ResourceUrlLimitsThreaded, SilentAndTricklingServersStall) {
    for (const char* path : {"/silent", "/trickle"}) {
        EXPECT_EQ(errorOf(http.url(path)),
                  "Get \"" + http.url(path) + "\": stalled: less than 256 bytes a second for 1 s");
    }
}

TEST_F(ResourceUrlLimitsThreaded, BodyAtTheLimitIsTheContent) {
    for (const char* path : {"/chunkedAtLimit", "/lengthAtLimit"}) {
        // The limit is inclusive: exactly 100000 bytes must load, whether the length is announced
        // or the body comes in chunks.
        EXPECT_EQ(loadResource(http.url(path)).size(), localHttpServer::testMaxSize) << path;
    }
}

TEST_F(ResourceUrlLimitsThreaded, BodyOverTheLimitIsRefused) {
    // The chunked bodies announce no length, so they have to be counted as they arrive; the
    // endless one must be given up long before its 1 GiB.
    for (const char* path : {"/chunkedOverLimit", "/lengthOverLimit", "/chunkedEndless"}) {
        EXPECT_EQ(errorOf(http.url(path)),
                  "Get \"" + http.url(path) + "\": too large (more than 100000 bytes)");
    }
}

TEST_F(ResourceUrlLimitsThreaded, ServerThatNeverAcceptsTimesOut) {
    // A listener with no room in its queue: further connection requests go unanswered.
    uint16_t port = 0;
    int listener = boundLoopbackSocket(port);
    ASSERT_GE(listener, 0);
    ASSERT_EQ(listen(listener, 0), 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    std::vector<int> fillers;
    for (int i = 0; i < 4; i++) {
        // The sockets are non-blocking, so connect returns at once even when the queue is already
        // full.
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        fillers.push_back(fd);
    }
    // Gives the kernel time to settle the filler connections before the real request competes for
    // the queue.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/rom";
    EXPECT_EQ(errorOf(url), "Get \"" + url + "\": no connection after 0.3 s");
    // The fillers stay open until the check is done, since closing them earlier could free room in
    // the queue.
    for (int fd : fillers) close(fd);
    close(listener);
}

// This uses the plain fixture on purpose of its default bound; under the short limits the message
// would name 100000 bytes instead.
TEST_F(ResourceUrlThreaded, HugeContentLengthIsRefusedBeforeTheBody) {
    // The default bound: 32 MiB and a 2MG header.
    EXPECT_EQ(errorOf(http.url("/hugeLength")),
              "Get \"" + http.url("/hugeLength") + "\": too large (more than 33554496 bytes)");
}

}  // namespace
