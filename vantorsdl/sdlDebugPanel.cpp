#include "vantorsdl/sdlDebugPanel.h"

#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <future>
#include <sstream>

#include "common/errors.h"
#include "debugger/debugger.h"
#include "video/textModes.h"

namespace {

// A command line longer than this is refused whole.
constexpr size_t maxLine = 4096;
// How long the terminal waits for the emulation thread's answer.
constexpr auto answerLimit = std::chrono::seconds(10);
constexpr int codeRows = 11;
constexpr int memoryBytes = 64;

// The answer's lines without its closing "ok".
std::vector<std::string> answerLines(const std::string& answer) {
    std::vector<std::string> out;
    std::istringstream in(answer);
    std::string line;
    while (std::getline(in, line))
        if (line != "ok") out.push_back(line);
    return out;
}

std::string fitted(std::string s, size_t width) {
    if (s.size() > width) s.resize(width);
    return s;
}

// The first address of the instructions before pc: the earliest start within 12 bytes whose
// instructions run into pc, kept to three instructions.
uint16_t codeStart(const debugger& d, uint16_t pc) {
    for (int back = 12; back > 0; back--) {
        std::vector<uint16_t> starts;
        uint16_t at = uint16_t(pc - back);
        while (at != pc && uint16_t(pc - at) <= uint16_t(back)) {
            starts.push_back(at);
            int bytes = 1;
            d.instructionText(at, bytes);
            at = uint16_t(at + std::max(bytes, 1));
        }
        if (at == pc) return starts.size() > 3 ? starts[starts.size() - 3] : uint16_t(pc - back);
    }
    return pc;
}

// Walks a line-oriented text into rows of `width`, breaking at spaces.
std::vector<std::string> wrapped(const std::vector<std::string>& lines, size_t width) {
    std::vector<std::string> rows;
    for (const std::string& line : lines) {
        std::string row;
        std::istringstream words(line);
        std::string w;
        while (words >> w) {
            if (!row.empty() && row.size() + 1 + w.size() > width) {
                rows.push_back(row);
                row.clear();
            }
            row += (row.empty() ? "" : " ") + w;
        }
        if (!row.empty()) rows.push_back(fitted(row, width));
    }
    return rows;
}

}  // namespace

std::vector<std::string> debugPanelLines(debugger& d, uint16_t memory) {
    std::vector<std::string> rows(panelRows);
    // The registers on two lines, broken after a comma, then the last stop.
    const std::string registers = d.registersLine();
    size_t cut = registers.size() <= size_t(panelColumns)
                     ? std::string::npos
                     : registers.rfind(", ", size_t(panelColumns - 2));
    rows[0] = registers.substr(0, cut);
    rows[1] = cut == std::string::npos ? "" : registers.substr(cut + 2) + "   ";
    rows[1] += d.lastStop().empty() ? std::string("stopped") : d.lastStop();

    // The code around PC, left; the stack, right.
    rows[2] = "-- code";
    rows[2].resize(40, ' ');
    rows[2] += "-- stack";
    const uint16_t pc = uint16_t(d.registerValue("PC"));
    uint16_t at = codeStart(d, pc);
    std::vector<std::string> stack = wrapped(answerLines(d.execute("stack")), 39);
    for (int i = 0; i < codeRows; i++) {
        int bytes = 1;
        std::string text = d.instructionText(at, bytes);
        std::string row = (at == pc ? "> " : "  ") + d.addressText(at);
        row.resize(std::max<size_t>(row.size() + 1, 16), ' ');
        row = fitted(row + text, 39);
        row.resize(40, ' ');
        if (size_t(i) < stack.size()) row += stack[size_t(i)];
        rows[size_t(3 + i)] = row;
        at = uint16_t(at + std::max(bytes, 1));
    }

    rows[14] = "-- soft switches";
    std::vector<std::string> switches = wrapped(answerLines(d.execute("switches")), 80);
    for (size_t i = 0; i < 3 && i < switches.size(); i++) rows[15 + i] = switches[i];

    char title[40];
    std::snprintf(title, sizeof title, "-- memory $%04X", unsigned(memory));
    rows[18] = title;
    std::vector<std::string> bytes =
        answerLines(d.execute(strprintf("mem $%04X %d", unsigned(memory), memoryBytes)));
    for (size_t i = 0; i < 4 && i < bytes.size(); i++) rows[19 + i] = fitted(bytes[i], 80);
    rows[23] = "commands on the terminal; continue: back to the picture";
    for (std::string& r : rows) r = fitted(r, panelColumns);
    return rows;
}

frameImage renderDebugPanel(Apple2* a, const std::vector<std::string>& lines,
                            const frameImage& picture, rgba light) {
    std::vector<uint8_t> text(size_t(panelColumns) * panelRows, 0xA0);
    for (size_t row = 0; row < lines.size() && row < size_t(panelRows); row++) {
        const std::string& line = lines[row];
        for (size_t col = 0; col < line.size() && col < size_t(panelColumns); col++) {
            unsigned char ch = static_cast<unsigned char>(line[col]);
            if (ch < 0x20 || ch > 0x7E) ch = '?';
            // The ][+ characters have no small letters.
            if (!a->isApple2e && ch >= 'a' && ch <= 'z') ch = uint8_t(ch - 0x20);
            text[row * panelColumns + col] = uint8_t(ch | 0x80);
        }
    }
    frameImage img = renderTextModeAt(a, text, {}, light, false);
    const rgba lit = light;
    for (int y = 0; y < img.height; y++) {
        const int py = picture.empty() ? 0 : y * picture.height / img.height;
        for (int x = 0; x < img.width; x++) {
            if (img.get(x, y) == lit) continue;
            rgba p = picture.empty() ? colorBlack : picture.get(x * picture.width / img.width, py);
            img.set(x, y, rgba{uint8_t(p.r / 8), uint8_t(p.g / 8), uint8_t(p.b / 8), 255});
        }
    }
    return img;
}

sdlDebugPanel::sdlDebugPanel(Apple2* machine, debugger* existing, int in, std::FILE* out)
    : a(machine), dbg(existing), input(in), output(out) {}

sdlDebugPanel::~sdlDebugPanel() {
    ending = true;
    if (reader.joinable()) reader.join();
}

void sdlDebugPanel::key() {
    if (!reader.joinable()) reader = std::thread([this] { readTerminal(); });
    a->PostTask([this](Apple2&) {
        attach();
        if (dbg->isStopped()) {
            // Again: the machine goes on, as after `continue` (a window without a terminal).
            dbg->resume();
        } else {
            dbg->hold();
            std::lock_guard<std::mutex> lock(linesMutex);
            notices.push_back("stopped at " + dbg->addressText(uint16_t(dbg->registerValue("PC"))) +
                              ": Ctrl+F12");
        }
        refresh();
    });
}

void sdlDebugPanel::attach() {
    if (!dbg) {
        owned = std::make_unique<debugger>(*a);
        dbg = owned.get();
    }
    if (hooked) return;
    hooked = true;
    // A stop while running shows the panel too; the port's client still hears of it.
    auto before = dbg->onStop;
    dbg->onStop = [this, before](const std::string& line) {
        if (before) before(line);
        {
            std::lock_guard<std::mutex> lock(linesMutex);
            notices.push_back(line);
        }
        refresh();
    };
}

void sdlDebugPanel::refresh() {
    const bool stopped = dbg->isStopped();
    std::vector<std::string> rows;
    if (stopped) rows = debugPanelLines(*dbg, memoryView);
    std::lock_guard<std::mutex> lock(linesMutex);
    if (stopped) panel = std::move(rows);
    visible.store(stopped, std::memory_order_release);
}

std::vector<std::string> sdlDebugPanel::lines() {
    std::lock_guard<std::mutex> lock(linesMutex);
    return panel;
}

std::vector<std::string> sdlDebugPanel::takeNotices() {
    std::lock_guard<std::mutex> lock(linesMutex);
    std::vector<std::string> out;
    out.swap(notices);
    return out;
}

std::string sdlDebugPanel::apply(const std::string& line) {
    auto answer = std::make_shared<std::promise<std::string>>();
    std::future<std::string> result = answer->get_future();
    if (!a->PostTask([this, answer, line](Apple2&) {
            attach();
            std::string reply = dbg->execute(line);
            // `mem ADDR` moves the panel's memory view there.
            std::istringstream words(line);
            std::string name, where;
            words >> name >> where;
            uint16_t address = 0;
            if ((name == "mem" || name == "m") && reply.rfind("error", 0) != 0 &&
                where.find(':') == std::string::npos && dbg->parseAddress(where, address))
                memoryView = address;
            refresh();
            answer->set_value(reply);
        }))
        return "error: the machine is busy: try again\n";
    const auto deadline = std::chrono::steady_clock::now() + answerLimit;
    while (result.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
        if (ending || std::chrono::steady_clock::now() >= deadline)
            return "error: the machine did not answer\n";
    }
    return result.get();
}

void sdlDebugPanel::readTerminal() {
    pthread_setname_np(pthread_self(), "debugger input");
    std::string pending;
    bool tooLong = false;
    char buffer[512];
    while (!ending) {
        pollfd p{input, POLLIN, 0};
        const int ready = ::poll(&p, 1, 100);
        if (ready < 0 && errno != EINTR) return;
        if (ready <= 0) continue;
        const ssize_t n = ::read(input, buffer, sizeof buffer);
        if (n <= 0) {
            if (n < 0 && errno == EINTR) continue;
            return;  // the end of the input: no more commands
        }
        for (ssize_t i = 0; i < n; i++) {
            const char c = buffer[i];
            if (c != '\n') {
                if (pending.size() < maxLine) {
                    pending += c;
                } else {
                    tooLong = true;
                }
                continue;
            }
            if (!pending.empty() && pending.back() == '\r') pending.pop_back();
            if (pending.empty() && !tooLong) continue;
            std::string reply =
                tooLong ? "error: the line is longer than 4096 characters\n" : apply(pending);
            pending.clear();
            tooLong = false;
            std::fputs(reply.c_str(), output);
            std::fflush(output);
        }
    }
}
