// The terminal front end of the console program: the 40-column text page drawn with ANSI
// escape sequences inside a frame of '#', and the bytes of standard input fed to the
// emulated keyboard.
//
// Threads: GetKey runs on the emulation thread (inside the $C000 soft switch); the reader
// task only puts bytes into keyChannel; the refresh task reads the text page and status
// bytes without a lock and drains extraLineFeeds.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "machine/boundedQueue.h"
#include "machine/ioC0Page.h"

class Apple2;

// ESC [ steps A: moves the terminal cursor up.
std::string ansiCursorUp(int steps);
// One text-screen byte as ANSI text: inverse, flashing or plain.
std::string textMemoryByteToString(uint8_t value, bool isAltCharSet);
// The visible text page, framed: 27 lines (an empty one, the top border, 24 rows, the bottom
// border). Safe to call from a thread other than the emulation thread.
std::string DumpTextModeAnsi(Apple2& a);

class ansiConsoleFrontend : public KeyboardProvider {
  public:
    // Keys are read from inputFd and the screen is written to outputFd.
    explicit ansiConsoleFrontend(int inputFd = 0, int outputFd = 1);
    // Stops the refresh task and waits for it and for the reader task. The reader task ends
    // only when its input ends or fails.
    ~ansiConsoleFrontend() override;

    ansiConsoleFrontend(const ansiConsoleFrontend&) = delete;
    ansiConsoleFrontend& operator=(const ansiConsoleFrontend&) = delete;

    bool GetKey(bool strobed, uint8_t& key) override;

    // Bytes from the input, created with the reader task on the first GetKey.
    std::shared_ptr<boundedQueue<uint8_t>> keyChannel;
    // Extra cursor-up steps owed to the terminal; published by the refresh task when it
    // starts, only tested and fed by GetKey.
    std::atomic<boundedQueue<int>*> extraLineFeeds{nullptr};
    // Last text written by the refresh task; touched by that task only.
    std::string lastContent;

    // Starts textModeRefresh on a thread of its own.
    void startRefresh(Apple2& a);
    // The refresh task: 27 line feeds, then a refresh every 100 ms until stopRefresh.
    void textModeRefresh(Apple2& a);
    // Creates extraLineFeeds (once) and writes the 27 line feeds that make room for the frame.
    void beginRefresh();
    // One refresh step; returns true when something was written.
    bool refreshOnce(Apple2& a);
    void stopRefresh();

  private:
    void writeOut(const std::string& text);

    int inputFd;
    int outputFd;
    std::unique_ptr<boundedQueue<int>> extraLineFeedsOwner;
    std::thread reader;
    std::thread refresher;
    std::atomic<bool> refreshStopped{false};
};
