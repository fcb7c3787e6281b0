/*
 * Cuts a run into frames of 17030 cycles and hands each one, a snapshot with the sound up to its
 * cycle, to a worker thread that encodes it. advance() makes the mixer render into pending through
 * its sink, then queues both; encodeLoop() takes them out in order. The queue, closing and failure
 * are shared under the lock, with one condition variable for both directions. start() has to come
 * before advance(), since only the worker makes room in the queue.
 */
#include "recorder/videoRecorder.h"

#include <algorithm>

#include "common/errors.h"
#include "machine/apple2.h"
#include "recorder/wavRecorder.h"
#include "video/screen.h"

videoRecorder::videoRecorder(std::string fileName, recordFormat format, wavRecorder& mixer)
    : name(std::move(fileName)),
      sound(mixer),
      enc(std::make_unique<mediaWriter>(name, format, true)) {
    sound.sink = [this](const int16_t* s, size_t frames) {
        pending.insert(pending.end(), s, s + 2 * frames);
    };
}

videoRecorder::~videoRecorder() {
    if (worker.joinable()) finish(frameCycle - cyclesPerFrame);
    sound.sink = nullptr;
}

void videoRecorder::start(Apple2& a) {
    frameCycle = a.cpu->GetCycles();
    worker = std::thread([this] { encodeLoop(); });
}

void videoRecorder::restart(uint64_t cycle) {
    sound.restart(cycle);
    frameCycle = cycle + cyclesPerFrame;
}

bool videoRecorder::failed() {
    std::lock_guard<std::mutex> hold(lock);
    return !failure.empty();
}

void videoRecorder::advance(Apple2& a) {
    const uint64_t now = a.cpu->GetCycles();
    // After a call the next frame is at most 17030 cycles ahead, so a greater distance means time
    // went back: with a frame due at 50000, a count of 32969 restarts and 32970 does not.
    if (now + cyclesPerFrame < frameCycle) restart(now);  // a state restored, back in time
    while (now >= frameCycle) {
        if (failed()) {
            frameCycle = now + cyclesPerFrame;
            return;
        }
        sound.advance(frameCycle);
        item next{Snapshot(a), std::move(pending)};
        pending.clear();
        frameCycle += cyclesPerFrame;
        std::unique_lock<std::mutex> hold(lock);
        changed.wait(hold, [&] { return queue.size() < queueLimit || !failure.empty(); });
        if (!failure.empty()) return;
        queue.push_back(std::move(next));
        changed.notify_all();
    }
}

void videoRecorder::encodeLoop() {
    for (;;) {
        item next;
        {
            std::unique_lock<std::mutex> hold(lock);
            changed.wait(hold, [&] { return !queue.empty() || closing; });
            // closing ends the loop only once the queue is empty, so frames already queued still
            // reach the encoder.
            if (queue.empty()) break;
            next = std::move(queue.front());
            queue.pop_front();
            changed.notify_all();
            if (!failure.empty()) continue;
        }
        std::string cause = enc->addSamples(next.samples.data(), next.samples.size() / 2);
        if (cause.empty()) cause = enc->addFrame(next.frame, enc->framesWritten());
        if (!cause.empty()) {
            std::lock_guard<std::mutex> hold(lock);
            failure = cause;
            changed.notify_all();
        }
    }
}

std::string videoRecorder::finish(uint64_t cycle) {
    if (!failed()) sound.advance(cycle);
    if (worker.joinable()) {
        {
            std::lock_guard<std::mutex> hold(lock);
            closing = true;
            changed.notify_all();
        }
        worker.join();
    }
    sound.sink = nullptr;
    std::string cause = failure;
    if (enc) {
        // The sound after the last frame never went through the queue. The worker has been joined,
        // so the writer can be called from here.
        if (cause.empty()) cause = enc->addSamples(pending.data(), pending.size() / 2);
        // The trailer even after a failure, so that what was written plays.
        const std::string last = enc->finish();
        if (cause.empty()) cause = last;
    }
    pending.clear();
    if (!cause.empty()) return "cannot write " + name + ": " + cause;
    return "";
}
