// The terminal front end of the console program: the 40-column text page drawn with ANSI
// escape sequences inside a frame of '#', and the bytes of standard input typed on the
// emulated keyboard.
//
// Threads: the reader task only pushes the bytes it reads into the machine's keyboard latch,
// which hands them to the program at the pace of its strobe, and counts the cursor steps the
// line feeds owe the refresh; the refresh task reads the text page and status bytes without a
// lock and takes those steps; the terminal writer alone writes the screen, so a terminal that
// stops taking output holds up neither the refresh nor the machine: frames it could not take
// are replaced by newer ones.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

class Apple2;
class keyboardLatch;

// ESC [ steps A: moves the terminal cursor up.
std::string ansiCursorUp(int steps);
// One text-screen byte as ANSI text: inverse, flashing or plain.
std::string textMemoryByteToString(uint8_t value, bool isAltCharSet);
// The visible text page, framed: 27 lines (an empty one, the top border, 24 rows, the bottom
// border). Safe to call from a thread other than the emulation thread.
std::string DumpTextModeAnsi(Apple2& a);

// The text page as one instant of the machine shows it: the 1 KB page of main RAM in view
// and the alternate character set switch. Taken from another thread without a lock.
struct textPageImage {
    std::array<uint8_t, 1024> bytes{};
    bool altCharSet = false;
    bool operator==(const textPageImage&) const = default;
};
textPageImage captureTextPage(Apple2& a);
// The framed page of DumpTextModeAnsi, from a captured image.
std::string dumpTextPage(const textPageImage& page);

// Writes to the terminal on a thread of its own, from a mailbox of one frame. Text posted
// with postLines is always written, in order, before the frame; a frame not yet started
// when a newer one is posted is dropped, but the cursor steps it carried go with the newer
// one, so the cursor still ends where the next frame expects it.
class terminalWriter {
  public:
    explicit terminalWriter(int fd);
    // Stops the thread; output not yet written is dropped.
    ~terminalWriter();
    terminalWriter(const terminalWriter&) = delete;
    terminalWriter& operator=(const terminalWriter&) = delete;

    void postLines(const std::string& text);
    // A frame written as head + steps + body. Returns whether the writer was idle, that is
    // whether the terminal took everything before.
    bool postFrame(const std::string& head, const std::string& steps, const std::string& body);
    // Waits at most `limit` for everything posted to be written; true when it was.
    bool waitIdle(std::chrono::milliseconds limit);
    // Frames dropped because the terminal had not taken the one before.
    uint64_t droppedFrames() const;

  private:
    void run();
    // Writes the text unless stopped; false when the terminal is gone or we are stopping.
    bool writeText(const std::string& text);

    int fd;
    mutable std::mutex lock;
    std::condition_variable wake;
    std::condition_variable idle;
    std::string lines;
    std::string head, steps, body;
    bool framePending = false;
    bool writing = false;
    bool stopping = false;
    bool gone = false;  // the terminal refused output for good: nothing more is written
    uint64_t dropped = 0;
    std::thread thread;
};

class ansiConsoleFrontend {
  public:
    // Keys are read from inputFd and the screen is written to outputFd.
    explicit ansiConsoleFrontend(int inputFd = 0, int outputFd = 1);
    // Stops the refresh task and waits for it and for the reader task, then gives the
    // terminal a moment for what is left to write. The reader task ends when its input ends
    // or fails, or here if it is waiting for room in the keyboard's queue.
    ~ansiConsoleFrontend();

    ansiConsoleFrontend(const ansiConsoleFrontend&) = delete;
    ansiConsoleFrontend& operator=(const ansiConsoleFrontend&) = delete;

    // Starts the reader task (once): the bytes of the input, in order and unchanged but for
    // a line feed, which is Return (13), are pushed into `keys`. While its queue is full the
    // reader keeps up to 4 KB more, then reads nothing more until there is room: the rest of
    // a long paste waits in the terminal's (or the pipe's) own buffer and no key is lost. At
    // the end of the input the line "EOF" (or the read error) goes to the screen, in order
    // with the frames. `keys` must outlive the front end.
    void startInput(keyboardLatch& keys);

    // Cursor-up steps owed to the terminal: one for each line feed read once the refresh
    // began, since the terminal echoed that line and moved its cursor one line down, whether
    // or not the program has taken the Return yet. Fed by the reader task, taken by the
    // refresh task.
    size_t owedSteps() const { return stepsOwed.load(std::memory_order_relaxed); }
    // Last text written by the refresh task, and the page it was built from when it owed no
    // steps; touched by that task only. That page unchanged, with no steps owed, is not
    // built again.
    std::string lastContent;
    std::optional<textPageImage> lastPage;

    // Starts textModeRefresh on a thread of its own.
    void startRefresh(Apple2& a);
    // The refresh task: 27 line feeds, then a refresh every 100 ms until stopRefresh.
    void textModeRefresh(Apple2& a);
    // Writes the 27 line feeds that make room for the frame; line feeds read from now on owe
    // a step.
    void beginRefresh();
    // One refresh step; returns true when something was handed to the terminal writer. It
    // waits a little for the terminal to take it, never longer.
    bool refreshOnce(Apple2& a);
    void stopRefresh();

    terminalWriter& screen() { return *writer; }

  private:
    // The reader task.
    void readInput(keyboardLatch& keys);

    int inputFd;
    std::unique_ptr<terminalWriter> writer;
    std::atomic<bool> refreshBegun{false};
    std::atomic<size_t> stepsOwed{0};
    std::atomic<bool> inputStopped{false};
    std::thread reader;
    std::thread refresher;
    std::atomic<bool> refreshStopped{false};
};
