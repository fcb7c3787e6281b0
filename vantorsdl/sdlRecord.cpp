#include "vantorsdl/sdlRecord.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "common/errors.h"
#include "vantorsdl/sdlSpeaker.h"

namespace {

// Names numbered past this are refused: the folder is full of recordings of that second.
constexpr int maxNameNumber = 9999;
// How long the window waits for room in the machine's task queue.
constexpr auto taskWaitLimit = std::chrono::milliseconds(500);

bool postTask(Apple2* a, const Apple2::machineTask& task) {
    auto deadline = std::chrono::steady_clock::now() + taskWaitLimit;
    while (!a->PostTask(task)) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace

std::string recordingFileName(std::time_t t, recordFormat format) {
    std::tm local{};
    localtime_r(&t, &local);
    char name[64];
    std::strftime(name, sizeof name, "vantor-%Y%m%d-%H%M%S", &local);
    return std::string(name) + "." + recordFormatName(format);
}

std::string claimFreeName(const std::string& name, std::string& error) {
    const size_t dot = name.rfind('.');
    const std::string stem = dot == std::string::npos ? name : name.substr(0, dot);
    const std::string ext = dot == std::string::npos ? "" : name.substr(dot);
    for (int n = 1; n <= maxNameNumber; n++) {
        std::string candidate = n == 1 ? name : stem + "-" + std::to_string(n) + ext;
        // The name is taken here and now: a file found there, or a link, is left alone.
        int fd =
            ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            error = "cannot create " + candidate + ": " + std::strerror(errno);
            return "";
        }
        ::close(fd);
        return candidate;
    }
    error = "no free name up to " + stem + "-" + std::to_string(maxNameNumber) + ext;
    return "";
}

sdlRecording::~sdlRecording() {
    // The machine has stopped by now (SDLRun finishes first); this is the last resort.
    if (rec) finish();
}

std::string sdlRecording::toggle() {
    if (rec) {
        if (!ending) requestEnd();
        return "Recording ends: " + rec->file();
    }
    std::string error;
    const std::string file = claimFreeName(recordingFileName(std::time(nullptr), format), error);
    if (file.empty()) {
        failedOnce = true;
        std::fflush(stdout);
        std::fprintf(stderr, "Cannot record: %s\n", error.c_str());
        return "Cannot record: " + error;
    }
    try {
        rec = std::make_unique<liveRecorder>(file, format);
    } catch (const startupError& e) {
        failedOnce = true;
        ::unlink(file.c_str());
        std::fflush(stdout);
        std::fprintf(stderr, "%s\n", e.what());
        return e.what();
    }
    liveRecorder* r = rec.get();
    SpeakerProvider* out = speaker;
    cardSoundFeed* feed = speaker ? speaker->cardFeed.get() : nullptr;
    if (!postTask(a, [r, out, feed](Apple2& m) {
            r->begin(m, out, feed);
            if (feed) feed->recording = r;
        })) {
        rec.reset();
        failedOnce = true;
        ::unlink(file.c_str());
        std::fflush(stdout);
        std::fprintf(stderr, "Cannot record: the machine takes no task\n");
        return "Cannot record: the machine takes no task";
    }
    ending = false;
    const std::string line = "Recording to " + file;
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
    return line;
}

void sdlRecording::requestEnd() {
    liveRecorder* r = rec.get();
    cardSoundFeed* feed = speaker ? speaker->cardFeed.get() : nullptr;
    // Without room for the task now, the next pass asks again.
    ending = postTask(a, [r, feed](Apple2& m) {
        if (feed && feed->recording == r) feed->recording = nullptr;
        r->end(m);
    });
}

std::string sdlRecording::pass(const frameImage* shown) {
    if (!rec) return "";
    if (shown && !ending) rec->offer(*shown);
    // A file that cannot be written ends the recording.
    if (!ending && rec->failed()) requestEnd();
    if (ending && rec->finished()) return ended();
    return "";
}

std::string sdlRecording::finish() {
    if (!rec) return "";
    // The machine no longer runs: its thread's part is done here.
    cardSoundFeed* feed = speaker ? speaker->cardFeed.get() : nullptr;
    if (feed && feed->recording == rec.get()) feed->recording = nullptr;
    rec->end(*a);
    while (!rec->finished()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return ended();
}

std::string sdlRecording::ended() {
    const std::string file = rec->file();
    const std::string failure = rec->outcome();
    const uint64_t written = rec->framesWritten();
    const uint64_t dropped = rec->framesDropped();
    rec.reset();
    ending = false;
    std::fflush(stdout);
    if (dropped > 0) {
        std::fprintf(stderr, "Recording %s: %llu frames dropped (the encoder fell behind)\n",
                     file.c_str(), static_cast<unsigned long long>(dropped));
    }
    if (!failure.empty()) {
        failedOnce = true;
        std::fprintf(stderr, "Recording stopped: %s\n", failure.c_str());
        return "Recording stopped: " + failure;
    }
    const std::string line = "Recording saved to " + file + ": " + std::to_string(written) +
                             " frames, " + std::to_string(dropped) + " dropped";
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
    return line;
}
