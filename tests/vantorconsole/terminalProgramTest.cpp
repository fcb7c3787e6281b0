// The built vantorconsole on a terminal that echoes what is typed (a tmux pane): keys typed
// and pasted reach the program, and the frame stays where it was drawn.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "consoleTestUtil.h"

namespace {

using namespace std::chrono_literals;

const std::string programPath = std::string(VANTOR_BINARY_DIR) + "/vantorconsole";
const std::string border(44, '#');

// The output of a shell command.
std::string run(const std::string& command) {
    std::string out;
    if (std::FILE* p = popen(command.c_str(), "r")) {
        char buffer[4096];
        while (size_t n = std::fread(buffer, 1, sizeof(buffer), p)) out.append(buffer, n);
        pclose(p);
    }
    return out;
}

std::string shellQuoted(const std::string& s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// The program in a detached tmux pane of 80 by 40 on a server of its own.
class tmuxPane {
  public:
    explicit tmuxPane(const std::vector<std::string>& args)
        : tmux("tmux -L vantor-console-test-" + std::to_string(getpid()) + " ") {
        std::string command = shellQuoted(programPath);
        for (const std::string& a : args) command += " " + shellQuoted(a);
        started = std::system((tmux + "new-session -d -s pane -x 80 -y 40 " + shellQuoted(command) +
                               " >/dev/null 2>&1")
                                  .c_str()) == 0;
    }
    ~tmuxPane() { std::system((tmux + "kill-server >/dev/null 2>&1").c_str()); }

    bool started = false;

    // The pane's rows as plain text.
    std::vector<std::string> rows() const {
        std::string text = run(tmux + "capture-pane -p -t pane");
        std::vector<std::string> out;
        size_t start = 0;
        for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
            out.push_back(text.substr(start, end - start));
        return out;
    }
    // Waits at most 20 s for the rows to satisfy `done`.
    template <typename predicate>
    bool waitFor(predicate done) const {
        for (auto limit = std::chrono::steady_clock::now() + 20s;
             std::chrono::steady_clock::now() < limit;) {
            if (done(rows())) return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }
    // Types the text as keys, one after the other.
    void type(const std::string& text) const {
        std::system((tmux + "send-keys -t pane -l " + shellQuoted(text)).c_str());
    }
    void pressEnter() const { std::system((tmux + "send-keys -t pane Enter").c_str()); }
    // Hands the text to the program at once, as a terminal's paste does.
    void paste(const std::string& text) const {
        std::string file = testing::TempDir() + "vantorconsole_paste_" + std::to_string(getpid());
        if (std::FILE* f = std::fopen(file.c_str(), "w")) {
            std::fwrite(text.data(), 1, text.size(), f);
            std::fclose(f);
        }
        std::system((tmux + "load-buffer -b paste " + shellQuoted(file) + " && " + tmux +
                     "paste-buffer -d -b paste -t pane")
                        .c_str());
        std::remove(file.c_str());
    }

  private:
    std::string tmux;
};

bool haveTmux() {
    return std::system("tmux -V >/dev/null 2>&1") == 0;
}

// The frame as the first refresh draws it: an empty row, the top border, 24 rows, the bottom
// border and the line "Line:".
bool frameInPlace(const std::vector<std::string>& rows) {
    if (rows.size() < 28 || rows[1] != border || rows[26] != border) return false;
    for (size_t r = 2; r < 26; r++) {
        if (rows[r].rfind("# ", 0) != 0) return false;
    }
    return rows[27].rfind("Line:", 0) == 0;
}

bool shows(const std::vector<std::string>& rows, const std::string& text) {
    for (const std::string& row : rows) {
        if (row.find(text) != std::string::npos) return true;
    }
    return false;
}

// A program that never reads the keyboard and changes the screen all the time:
//   D000 EE 00 04  INC $0400
//   D003 4C 00 D0  JMP $D000
TEST(ConsoleOnTerminal, AReturnTypedAheadLeavesTheFrameInPlace) {
    if (!haveTmux()) GTEST_SKIP() << "tmux is not installed";
    const std::string rom = consoleTest::writeScratchFile(
        "busy.rom", consoleTest::makeRom(12288, 0xD000, {0xEE, 0x00, 0x04, 0x4C, 0x00, 0xD0}));
    tmuxPane pane({"-rom", rom, "-charRom", "", "-disk2Slot", "-1"});
    ASSERT_TRUE(pane.started);
    ASSERT_TRUE(pane.waitFor(frameInPlace));
    // The terminal echoes the line and moves its cursor down one line at once; the program
    // never takes the Return.
    pane.type("TYPED AHEAD");
    pane.pressEnter();
    // A frame drawn since then has put its last line over the echo.
    ASSERT_TRUE(pane.waitFor(
        [](const std::vector<std::string>& rows) { return !shows(rows, "TYPED AHEAD"); }));
    std::vector<std::string> rows = pane.rows();
    std::string screen;
    for (const std::string& row : rows) screen += row + "\n";
    EXPECT_TRUE(frameInPlace(rows)) << screen;
    unlink(rom.c_str());
}

// Takes every key and shows it on the text page, each at the next address from $0401:
//   D000 AD 00 C0  LDA $C000
//   D003 10 FB     BPL $D000
//   D005 8D 10 C0  STA $C010
//   D008 E8        INX
//   D009 9D 00 04  STA $0400,X
//   D00C 4C 00 D0  JMP $D000
TEST(ConsoleOnTerminal, APasteLongerThanTheKeyQueueArrivesWhole) {
    if (!haveTmux()) GTEST_SKIP() << "tmux is not installed";
    const std::string rom = consoleTest::writeScratchFile(
        "keys.rom", consoleTest::makeRom(12288, 0xD000,
                                         {0xAD, 0x00, 0xC0, 0x10, 0xFB, 0x8D, 0x10, 0xC0, 0xE8,
                                          0x9D, 0x00, 0x04, 0x4C, 0x00, 0xD0}));
    tmuxPane pane({"-rom", rom, "-charRom", "", "-disk2Slot", "-1"});
    ASSERT_TRUE(pane.started);
    ASSERT_TRUE(pane.waitFor(frameInPlace));
    // Three lines of 39 keys, each with its Return: 120 keys, more than the keyboard's queue
    // holds. The first fills row 0 after $0400, the others rows 8 and 16 after the Returns
    // before them. Each line is shorter than the pane, whose echo takes one row a line.
    std::vector<std::string> lines(3);
    std::string text;
    for (size_t l = 0; l < lines.size(); l++) {
        for (int i = 0; i < 39; i++) lines[l] += char('A' + (int(l) * 39 + i) % 26);
        text += lines[l] + "\n";
    }
    pane.paste(text);
    bool whole = pane.waitFor([&](const std::vector<std::string>& rows) {
        return frameInPlace(rows) && rows[2].ends_with(lines[0] + " #") &&
               rows[10].ends_with(lines[1] + " #") && rows[18].ends_with(lines[2] + " #");
    });
    std::string screen;
    for (const std::string& row : pane.rows()) screen += row + "\n";
    EXPECT_TRUE(whole) << screen;
    unlink(rom.c_str());
}

}  // namespace
