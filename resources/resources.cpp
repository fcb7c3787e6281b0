// loadResource: one way in for every ROM, character generator and disk image, whether it
// comes from the embedded store, a host file or the web.
#include "resources/resources.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "common/errors.h"
#include "resources/assets.h"

namespace {

// The step by which the asset and host file readers grow their buffers.
constexpr size_t chunkSize = 16384;

// Each round adds room for a chunk, reads into it and cuts the vector back to what came. Content
// of 20000 bytes arrives as 16384, then 3616, then 0, which ends the loop. If Read throws, the
// file's destructor still closes it.
std::vector<uint8_t> readAsset(const assetStore& store, std::string_view path) {
    std::unique_ptr<assetFile> file = store.Open(path);
    std::vector<uint8_t> content;
    for (;;) {
        size_t used = content.size();
        content.resize(used + chunkSize);
        size_t got = file->Read(content.data() + used, chunkSize);
        content.resize(used + got);
        if (got == 0) break;
    }
    file->Close();
    return content;
}

// Guards currentLimits, which one thread may replace while another starts a download.
std::mutex limitsLock;
urlLimits currentLimits;

// Returns a copy, so a transfer keeps one consistent set of limits even when setUrlLimits runs
// meanwhile.
urlLimits limitsNow() {
    std::lock_guard<std::mutex> hold(limitsLock);
    return currentLimits;
}

// Words for the refusal message. There is no case for symbolic links because stat and fstat report
// on what a link leads to.
const char* fileKind(mode_t mode) {
    if (S_ISDIR(mode)) return "a directory";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    return "of an unknown kind";
}

// Only regular files have a size worth trusting; a FIFO or a device could be endless.
void checkHostFile(const std::string& name, const struct stat& info) {
    if (!S_ISREG(info.st_mode)) {
        throw resourceError("read " + name + ": not a regular file (" + fileKind(info.st_mode) +
                            ")");
    }
    // A file of exactly 33554496 bytes passes, one byte more is refused. The cast would turn a
    // negative size into a huge one, which is refused too.
    if (uint64_t(info.st_size) > maxResourceSize) {
        throw resourceError(strprintf("read %s: too large (%lld bytes, at most %llu)",
                                      name.c_str(), static_cast<long long>(info.st_size),
                                      static_cast<unsigned long long>(maxResourceSize)));
    }
}

// Owns the descriptor, so that every way out of readHostFile, exceptions included, closes it. A
// copy would close it twice, hence none is allowed.
class hostFile {
public:
    // O_NONBLOCK: should the name become a FIFO between the check and the open, the open
    // does not wait for a writer (the check on the open file then refuses it).
    explicit hostFile(const std::string& name)
        : fd(::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)) {
        // A constructor that throws runs no destructor, so close is never called with -1.
        if (fd < 0) throw resourceError("open " + name + ": " + systemMessage(errno));
    }
    ~hostFile() { ::close(fd); }
    hostFile(const hostFile&) = delete;
    hostFile& operator=(const hostFile&) = delete;
    int fd;
};

// The name is checked before the open, so that a device or FIFO is normally not opened at all, and
// the open file is checked again, since the name may by then lead to another file. The size found
// only reserves memory; the loop reads until read returns 0.
std::vector<uint8_t> readHostFile(const std::string& name) {
    struct stat info;
    if (::stat(name.c_str(), &info) != 0) {
        throw resourceError("open " + name + ": " + systemMessage(errno));
    }
    checkHostFile(name, info);
    hostFile file(name);
    if (fstat(file.fd, &info) != 0) {
        throw resourceError("read " + name + ": " + systemMessage(errno));
    }
    checkHostFile(name, info);
    std::vector<uint8_t> content;
    content.reserve(static_cast<size_t>(info.st_size));
    for (;;) {
        size_t used = content.size();
        // Content of exactly the maximum goes round once more to find the end. An excess is
        // noticed one round late, so the buffer outgrows the bound by no more than about two
        // chunks.
        if (used > maxResourceSize) {
            // The file grew while it was read.
            throw resourceError(strprintf("read %s: too large (more than %llu bytes)",
                                          name.c_str(),
                                          static_cast<unsigned long long>(maxResourceSize)));
        }
        content.resize(used + chunkSize);
        ssize_t got = ::read(file.fd, content.data() + used, chunkSize);
        if (got < 0) {
            // errno is saved before resize, which could change it. Cutting the buffer back lets a
            // read interrupted by a signal start again at the same place.
            int error = errno;
            content.resize(used);
            if (error == EINTR) continue;
            throw resourceError("read " + name + ": " + systemMessage(error));
        }
        content.resize(used + static_cast<size_t>(got));
        if (got == 0) break;
    }
    return content;
}

// What the transfer callbacks collect. They must not throw through libcurl.
struct download {
    std::vector<uint8_t> body;
    std::string statusLine;
    uint64_t maxSize = maxResourceSize;
    // This flag and the next record why collectBody stopped the transfer, as libcurl itself
    // reports just a failed write.
    bool outOfMemory = false;
    bool tooLarge = false;
};

// libcurl takes a return value other than the number of bytes offered as an error and ends the
// transfer. Exceptions are turned into a flag and a 0 for that reason.
size_t collectBody(char* data, size_t size, size_t count, void* userdata) {
    auto* into = static_cast<download*>(userdata);
    // A chunked body has no length to check beforehand: count it as it comes.
    if (into->body.size() + size * count > into->maxSize) {
        into->tooLarge = true;
        return 0;
    }
    try {
        into->body.insert(into->body.end(), data, data + size * count);
    } catch (const std::bad_alloc&) {
        into->outOfMemory = true;
        return 0;
    }
    return size * count;
}

// Keeps the status line of the last response (a redirect starts a new one).
size_t collectHeader(char* data, size_t size, size_t count, void* userdata) {
    auto* into = static_cast<download*>(userdata);
    // The header line is not null-terminated, so its length comes from the arguments.
    std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
        // HTTP/2 has no reason phrase and its line can end in a space: "HTTP/2 404 " is kept as
        // "HTTP/2 404".
        while (!line.empty() &&
               (line.back() == '\r' || line.back() == '\n' || line.back() == ' ')) {
            line.remove_suffix(1);
        }
        try {
            into->statusLine = line;
        } catch (const std::bad_alloc&) {
            return 0;
        }
    }
    return size * count;
}

// Frees the libcurl handle on every way out of readUrl. The handle is null when libcurl could not
// create one, which the user of this type must check.
struct curlHandle {
    curlHandle() : handle(curl_easy_init()) {}
    ~curlHandle() {
        if (handle) curl_easy_cleanup(handle);
    }
    curlHandle(const curlHandle&) = delete;
    curlHandle& operator=(const curlHandle&) = delete;
    CURL* handle;
};

// A plain GET. Only http and https are followed, redirects included, so a server cannot
// send us to a local file; an answer other than 2xx is an error, not content.
std::vector<uint8_t> readUrl(const std::string& url) {
    // The global set-up must come before the first handle and run once, even when several threads
    // load URLs at the same time.
    static std::once_flag curlStarted;
    std::call_once(curlStarted, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

    const std::string failure = "Get \"" + url + "\": ";
    curlHandle curl;
    if (!curl.handle) throw resourceError(failure + "cannot start the HTTP client");
    const urlLimits limits = limitsNow();
    download result;
    result.maxSize = limits.maxSize;
    // Starts empty, so that a failure for which libcurl wrote no text can be told apart and gets
    // the general message for its code.
    char errorText[CURL_ERROR_SIZE] = "";
    CURL* h = curl.handle;
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
    // Keeps libcurl from using signals for its timeouts, which would be unsafe in a program with
    // several threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collectBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &result);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, collectHeader);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &result);
    // A Content-Length above the bound ends the transfer before the body.
    curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.maxSize));
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, limits.connectTimeoutMs);
    // There is no limit on the total time: a slow download goes on as long as it stays above this
    // rate. With the defaults it is given up after 20 s below 256 bytes a second.
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, limits.stallBytesPerSecond);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, limits.stallSeconds);

    CURLcode code = curl_easy_perform(h);
    // The flags are looked at before the code, which for both would give only the general write
    // error.
    if (result.outOfMemory) throw resourceError(failure + "out of memory");
    if (result.tooLarge || code == CURLE_FILESIZE_EXCEEDED) {
        throw resourceError(failure + strprintf("too large (more than %llu bytes)",
                                                static_cast<unsigned long long>(limits.maxSize)));
    }
    if (code == CURLE_OPERATION_TIMEDOUT) {
        // Both timeouts end with the same code. A connect time of 0 means that no connection was
        // made; otherwise the transfer stalled. The default of 10000 ms is shown as "10 s".
        curl_off_t connected = 0;
        curl_easy_getinfo(h, CURLINFO_CONNECT_TIME_T, &connected);
        if (connected == 0) {
            throw resourceError(failure + strprintf("no connection after %g s",
                                                    double(limits.connectTimeoutMs) / 1000));
        }
        throw resourceError(failure + strprintf("stalled: less than %ld bytes a second for %ld s",
                                                limits.stallBytesPerSecond, limits.stallSeconds));
    }
    if (code != CURLE_OK) {
        throw resourceError(failure + (errorText[0] ? errorText : curl_easy_strerror(code)));
    }
    long status = 0;
    // To libcurl an answer such as 404 is a successful transfer, so the status is checked here.
    // After redirects it is that of the last response.
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    if (status < 200 || status > 299) {
        // "HTTP/1.1 404 Not Found" -> "404 Not Found"
        std::string reason = std::to_string(status);
        // Without a space in the status line the bare number stays as the reason.
        size_t space = result.statusLine.find(' ');
        if (space != std::string::npos) reason = result.statusLine.substr(space + 1);
        std::string message = failure + "HTTP status " + reason;
        char* finalUrl = nullptr;
        curl_easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &finalUrl);
        // The address is added when it differs from the one asked for, as after a redirect. The
        // text belongs to the handle and is copied into the message while that still exists.
        if (finalUrl && url != finalUrl) message += std::string(" from \"") + finalUrl + "\"";
        throw resourceError(message);
    }
    // A member of a local is not moved by a plain return; without the move the whole body would be
    // copied.
    return std::move(result.body);
}

}  // namespace

std::vector<uint8_t> loadResourceFrom(const assetStore& store, const std::string& filename) {
    std::string_view name = filename;
    if (name.starts_with(internalResourcePrefix)) {
        std::string assetName(1, '/');
        assetName.append(name.substr(internalResourcePrefix.size()));
        return readAsset(store, assetName);
    }
    if (name.starts_with("http://") || name.starts_with("https://")) return readUrl(filename);
    return readHostFile(filename);
}

// A download already running has its own copy of the limits and is not affected.
urlLimits setUrlLimits(const urlLimits& limits) {
    std::lock_guard<std::mutex> hold(limitsLock);
    urlLimits previous = currentLimits;
    currentLimits = limits;
    return previous;
}

// The name is not examined for prefixes, so "<internal>/a.rom" or a URL is taken as a path here.
std::vector<uint8_t> loadHostFile(const std::string& filename) {
    return readHostFile(filename);
}

std::vector<uint8_t> loadResource(const std::string& filename) {
    return loadResourceFrom(Assets, filename);
}
