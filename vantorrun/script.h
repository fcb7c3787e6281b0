// The script of vantorrun: one step a line, read in full before the machine starts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

enum class stepKind {
    type,
    waitText,
    wait,
    reset,
    screenshot,
    text,
    expectMem,
    saveState,
    loadState,
    breakAt,
    runTo,
    expectReg,
    waitMem,
    load,
    call,
    jump,
    paddle,
    button,
    expectScreenshot,
    debug,
    exit,
    mouse,
    mouseButton
};

// Whether steps of this kind need the debugger.
bool needsDebugger(stepKind k);

struct step {
    stepKind kind = stepKind::wait;
    std::string where;   // "script.txt line 3" or "step 2"
    std::string source;  // the line as written
    // keys of type, text of wait-text, file of screenshot, text, save-state and load-state
    std::string text;
    double seconds = 0;  // wait, wait-text
    uint16_t address = 0;
    // An address written as a label, looked up in the symbols when the run starts.
    std::string label;
    uint8_t value = 0;
    // expect-reg's register, paddle's and button's number
    std::string reg;
    int number = 0;
    int status = 0;
    bool cold = false;  // reset cold
    int mouseX = 0, mouseY = 0;  // mouse
    bool down = false;           // mouse-button
};

// Thrown for a line that is no step, with "where: message".
class scriptError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Default time limit of wait-text, in emulated seconds.
constexpr double defaultWaitTextSeconds = 10;
// Longest wait of one step, in emulated seconds.
constexpr double maxStepSeconds = 24 * 3600;

// One step of the language: its name, its arguments as -help shows them and what it does.
struct stepInfo {
    const char* name;
    stepKind kind;
    const char* arguments;
    const char* does;
};

// Every step, in the order of -help; the parser knows the steps of this table only.
std::span<const stepInfo> stepTable();
// The step list of -help, two lines a step.
std::string stepsHelp();

// Longest script file, in bytes: a script is a few lines, more is a mistake of the name.
constexpr size_t maxScriptBytes = 4 << 20;

// The text of the script file `name`, "-" for standard input. Only a regular file (or
// standard input) of at most maxScriptBytes is read; throws scriptError "cannot read the
// script NAME: cause" otherwise.
std::string readScriptFile(const std::string& name);

// The step of one line; blank lines and lines starting with '#' give false.
bool parseStep(const std::string& line, const std::string& where, step& out);
// The lines of a script file, then the -step arguments, each numbered from 1.
std::vector<step> parseScript(const std::string& fileName, const std::string& fileText,
                              const std::vector<std::string>& stepArgs);

// The keys of a type step: \r Return, \e Escape, \t Tab, \xHH any key code below $80, ^A..^Z
// the control letters, \\ and \^ themselves. Throws scriptError (without `where`) for
// anything else.
std::string parseKeys(const std::string& text);
