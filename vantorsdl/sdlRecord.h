// Shift+F12's recording of the window: the pictures the window shows and the sound of the
// speaker and the Mockingboard, at the machine's 60 Hz of emulated time, into
// vantor-YYYYMMDD-HHMMSS.mkv (or .mp4, .webm by -recordFormat) in the current folder. The
// recorder (liveRecorder) takes the frames on the emulation thread, where a task of the run
// loop starts and ends it, and encodes them on its own thread.
#pragma once

#include <ctime>
#include <memory>
#include <string>

#include "machine/apple2.h"
#include "recorder/liveRecorder.h"

class sdlSpeaker;

// "vantor-YYYYMMDD-HHMMSS.<ext>" of the local time `t`.
std::string recordingFileName(std::time_t t, recordFormat format);

// The first of `name`, then name-2, name-3, ... (before the extension) that names no file,
// created empty so that nobody else takes it; "" with the cause in `error` when none can be.
std::string claimFreeName(const std::string& name, std::string& error);

// Window thread only.
class sdlRecording {
  public:
    sdlRecording(Apple2* a, sdlSpeaker* speaker, recordFormat format)
        : a(a), speaker(speaker), format(format) {}
    ~sdlRecording();

    // Shift+F12: starts a recording, or ends the one running. Returns the title's notice.
    std::string toggle();
    // Each pass of the window: the picture shown (or none while paused). Returns a notice when
    // a recording has ended (saved, or stopped by a write that failed), else "".
    std::string pass(const frameImage* shown);
    // With the machine stopped: the recording running ends and its file is finished. Returns
    // the notice, or "" with none running.
    std::string finish();

    bool recording() const { return bool(rec); }
    // A recording of this session could not be started or written whole.
    bool anyFailed() const { return failedOnce; }

  private:
    void requestEnd();
    std::string ended();

    Apple2* a;
    sdlSpeaker* speaker;
    recordFormat format;
    std::unique_ptr<liveRecorder> rec;
    bool ending = false;
    bool failedOnce = false;
};
