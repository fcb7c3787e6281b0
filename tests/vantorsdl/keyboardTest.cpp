// The keyboard provider: SDL key and text events in, Apple key codes and machine commands
// out, as the window loop hands them over.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "harness/testUtil.h"
#include "system/mainApple.h"
#include "vantorsdl/sdlKeyboard.h"

namespace {

// The program's read of $C000 with the strobe of the last key cleared or still set: true and
// the code when a key came into the latch.
bool readKey(Apple2& a, bool strobed, uint8_t& k) {
    const uint8_t before = strobed ? 0x00 : 0x80;
    relaxedByte latch = before;
    const uint8_t now = a.keyboard().read(latch);
    k = now == before ? 0 : uint8_t(now & 0x7f);
    return now != before;
}

SDL_KeyboardEvent keyEvent(SDL_Keycode sym, uint16_t mod = KMOD_NONE, uint32_t type = SDL_KEYDOWN) {
    SDL_KeyboardEvent e{};
    e.type = type;
    e.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
    e.keysym.sym = sym;
    e.keysym.mod = mod;
    return e;
}

SDL_TextInputEvent textEvent(const char* utf8) {
    SDL_TextInputEvent e{};
    e.type = SDL_TEXTINPUT;
    std::strncpy(e.text, utf8, sizeof(e.text) - 1);
    return e;
}

class SdlKeyboard : public testing::Test {
  protected:
    void SetUp() override {
        machine = MainApple({"-disk2Slot", "-1"});
        ASSERT_TRUE(machine);
        keyboard = newSDLKeyBoard(machine.get());
    }
    std::vector<int> keys() {
        std::vector<int> got;
        uint8_t k;
        while (readKey(*machine, true, k)) got.push_back(k);
        return got;
    }
    std::vector<int> commands() {
        std::vector<int> got;
        while (auto c = machine->commandChannel->tryTake()) got.push_back(*c);
        return got;
    }
    std::unique_ptr<Apple2> machine;
    std::unique_ptr<sdlKeyboard> keyboard;
};

struct keyCase {
    const char* label;
    SDL_Keycode sym;
    uint16_t mod;
    std::vector<int> keys;
    std::vector<int> commands;
};

class SdlKeyboardKeys : public SdlKeyboard, public testing::WithParamInterface<keyCase> {};

TEST_P(SdlKeyboardKeys, KeyDownGivesCodeOrCommand) {
    keyboard->putKey(keyEvent(GetParam().sym, GetParam().mod));
    EXPECT_EQ(keys(), GetParam().keys);
    EXPECT_EQ(commands(), GetParam().commands);
    EXPECT_FALSE(keyboard->showPages);
}

TEST_P(SdlKeyboardKeys, KeyUpDoesNothing) {
    keyboard->putKey(keyEvent(GetParam().sym, GetParam().mod, SDL_KEYUP));
    EXPECT_TRUE(keys().empty());
    EXPECT_TRUE(commands().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Table, SdlKeyboardKeys,
    testing::Values(keyCase{"CtrlA", SDLK_a, KMOD_LCTRL, {1}, {}},
                    keyCase{"CtrlC", SDLK_c, KMOD_LCTRL, {3}, {}},
                    // Ctrl+Shift+C and V are the clipboard's, Alt+Enter the full screen's.
                    keyCase{"CtrlShiftC", SDLK_c, KMOD_RCTRL | KMOD_LSHIFT, {}, {}},
                    keyCase{"CtrlShiftV", SDLK_v, KMOD_LCTRL | KMOD_RSHIFT, {}, {}},
                    keyCase{"ShiftInsert", SDLK_INSERT, KMOD_LSHIFT, {}, {}},
                    keyCase{"AltReturn", SDLK_RETURN, KMOD_LALT, {}, {}},
                    keyCase{"CtrlZ", SDLK_z, KMOD_RCTRL, {26}, {}},
                    // Letters without Ctrl come through text input only.
                    keyCase{"LetterAlone", SDLK_a, KMOD_NONE, {}, {}},
                    keyCase{"ShiftLetter", SDLK_q, KMOD_LSHIFT, {}, {}},
                    keyCase{"Backspace", SDLK_BACKSPACE, KMOD_NONE, {8}, {}},
                    keyCase{"Left", SDLK_LEFT, KMOD_NONE, {8}, {}},
                    keyCase{"Tab", SDLK_TAB, KMOD_NONE, {9}, {}},
                    keyCase{"Return", SDLK_RETURN, KMOD_NONE, {13}, {}},
                    keyCase{"CtrlReturn", SDLK_RETURN, KMOD_LCTRL, {13}, {}},
                    keyCase{"Return2", SDLK_RETURN2, KMOD_NONE, {13}, {}},
                    keyCase{"Escape", SDLK_ESCAPE, KMOD_NONE, {27}, {}},
                    keyCase{"Delete", SDLK_DELETE, KMOD_NONE, {127}, {}},
                    keyCase{"F2", SDLK_F2, KMOD_NONE, {127}, {}},
                    keyCase{"Right", SDLK_RIGHT, KMOD_NONE, {21}, {}},
                    keyCase{"Down", SDLK_DOWN, KMOD_NONE, {10}, {}},
                    keyCase{"Up", SDLK_UP, KMOD_NONE, {11}, {}},
                    keyCase{"F1", SDLK_F1, KMOD_NONE, {}, {}},
                    keyCase{"CtrlF1", SDLK_F1, KMOD_LCTRL, {}, {cmdReset}},
                    keyCase{"CtrlShiftF1", SDLK_F1, KMOD_LCTRL | KMOD_LSHIFT, {}, {cmdColdReset}},
                    keyCase{"F5", SDLK_F5, KMOD_NONE, {}, {cmdToggleSpeed}},
                    keyCase{"CtrlF5", SDLK_F5, KMOD_RCTRL, {}, {cmdToggleSpeedDisplay}},
                    keyCase{"F9", SDLK_F9, KMOD_NONE, {}, {cmdDumpDebugInfo}},
                    keyCase{"F10", SDLK_F10, KMOD_NONE, {}, {cmdNextCharGenPage}},
                    keyCase{"F11", SDLK_F11, KMOD_NONE, {}, {cmdToggleCpuTrace}},
                    keyCase{"Pause", SDLK_PAUSE, KMOD_NONE, {}, {cmdTogglePause}},
                    keyCase{"F3", SDLK_F3, KMOD_NONE, {}, {}},
                    keyCase{"F4", SDLK_F4, KMOD_NONE, {}, {}},
                    keyCase{"F8", SDLK_F8, KMOD_NONE, {}, {cmdSaveState}},
                    keyCase{"ShiftF8BeforeAnySave", SDLK_F8, KMOD_LSHIFT, {}, {}},
                    keyCase{"KeypadEnter", SDLK_KP_ENTER, KMOD_NONE, {}, {}},
                    keyCase{"Shift", SDLK_LSHIFT, KMOD_LSHIFT, {}, {}},
                    keyCase{"CtrlDigit", SDLK_1, KMOD_LCTRL, {}, {}}),
    [](const testing::TestParamInfo<keyCase>& info) { return std::string(info.param.label); });

struct textCase {
    const char* label;
    const char* utf8;
    std::vector<int> keys;
};

class SdlKeyboardText : public SdlKeyboard, public testing::WithParamInterface<textCase> {};

TEST_P(SdlKeyboardText, PrintableAsciiOnly) {
    keyboard->putText(textEvent(GetParam().utf8));
    EXPECT_EQ(keys(), GetParam().keys);
}

INSTANTIATE_TEST_SUITE_P(
    Utf8, SdlKeyboardText,
    testing::Values(textCase{"CapitalA", "A", {65}}, textCase{"SmallA", "a", {97}},
                    textCase{"Space", " ", {32}}, textCase{"Tilde", "~", {126}},
                    textCase{"SeveralInOrder", "P*7", {80, 42, 55}},
                    textCase{"AccentedLetterDropped", "\xC3\xA9", {}},
                    textCase{"AccentsAmongAscii",
                             "a\xC3\xA9"
                             "b\xE2\x82\xAC"
                             "c",
                             {97, 98, 99}},
                    textCase{"FourByteCharacter", "\xF0\x9F\x8D\x8E!", {33}},
                    textCase{"ControlCharacterDropped",
                             "\t\x7F"
                             "x",
                             {120}},
                    textCase{"MalformedSequence",
                             "\xC3"
                             "A\x80"
                             "B",
                             {65, 66}}),
    [](const testing::TestParamInfo<textCase>& info) { return std::string(info.param.label); });

TEST_F(SdlKeyboard, EmptyQueueGivesNoKey) {
    uint8_t k = 99;
    EXPECT_FALSE(readKey(*machine, true, k));
    EXPECT_EQ(k, 0);
}

// The latch still holds a key the program has not taken: the next one waits for the strobe.
TEST_F(SdlKeyboard, NextKeyWaitsForTheStrobe) {
    keyboard->putText(textEvent("AB"));
    uint8_t k = 0;
    ASSERT_TRUE(readKey(*machine, true, k));
    EXPECT_EQ(k, 'A');
    EXPECT_FALSE(readKey(*machine, false, k));
    EXPECT_FALSE(readKey(*machine, false, k));
    ASSERT_TRUE(readKey(*machine, true, k));
    EXPECT_EQ(k, 'B');
}

TEST_F(SdlKeyboard, RepeatedKeyDownQueuesEachRepeat) {
    for (int i = 0; i < 3; i++) keyboard->putKey(keyEvent(SDLK_RIGHT));
    EXPECT_EQ(keys(), (std::vector<int>{21, 21, 21}));
}

TEST_F(SdlKeyboard, KeysAndTextKeepTheirOrder) {
    keyboard->putText(textEvent("AB"));
    keyboard->putKey(keyEvent(SDLK_RETURN));
    keyboard->putKey(keyEvent(SDLK_g, KMOD_LCTRL));
    keyboard->putText(textEvent("c"));
    EXPECT_EQ(keys(), (std::vector<int>{65, 66, 13, 7, 99}));
}

// The Apple keyboard holds one key; with a machine that reads none (paused, say) the queue
// keeps the first 100 and the window never waits.
TEST_F(SdlKeyboard, FullQueueDropsTheExcess) {
    for (int i = 0; i < 150; i++) keyboard->putText(textEvent("x"));
    EXPECT_FALSE(keyboard->putChar('y'));
    EXPECT_EQ(keys().size(), 100u);
    EXPECT_TRUE(keyboard->putChar('z'));
}

// A key typed while the machine sleeps off its lead ends the sleep: the first key of an
// empty queue wakes the machine (the next ones wait behind it anyway).
TEST_F(SdlKeyboard, AKeyWakesTheMachine) {
    const uint64_t wakes = machine->wake.count();
    EXPECT_TRUE(keyboard->putChar('A'));
    EXPECT_EQ(machine->wake.count(), wakes + 1);
    EXPECT_TRUE(machine->wake.sleepFor(int64_t(3600) * 1'000'000'000));
    EXPECT_TRUE(keyboard->putChar('B'));
    EXPECT_EQ(machine->wake.count(), wakes + 1);
}

TEST_F(SdlKeyboard, FullCommandQueueDoesNotHoldTheWindow) {
    for (int i = 0; i < 100; i++) machine->SendCommand(cmdToggleColor);
    keyboard->putKey(keyEvent(SDLK_F9));
    EXPECT_EQ(commands().size(), 100u);
}

TEST_F(SdlKeyboard, F7TogglesThePageView) {
    keyboard->putKey(keyEvent(SDLK_F7));
    EXPECT_TRUE(keyboard->showPages);
    keyboard->putKey(keyEvent(SDLK_F7, KMOD_LCTRL));
    EXPECT_FALSE(keyboard->showPages);
    EXPECT_TRUE(keys().empty());
    EXPECT_TRUE(commands().empty());
}

TEST_F(SdlKeyboard, CommandsKeepTheOrderOfTheirKeys) {
    keyboard->putKey(keyEvent(SDLK_PAUSE));
    keyboard->putKey(keyEvent(SDLK_F9));
    keyboard->putKey(keyEvent(SDLK_F1, KMOD_LCTRL));
    keyboard->putKey(keyEvent(SDLK_PAUSE));
    EXPECT_EQ(commands(),
              (std::vector<int>{cmdTogglePause, cmdDumpDebugInfo, cmdReset, cmdTogglePause}));
}

// F6 goes round the monitors, the machine's colour flag following; Shift+F6 switches the
// scan lines. Each says what it chose, for the title.
TEST_F(SdlKeyboard, F6GoesRoundTheMonitorsAndShiftF6SwitchesTheScanLines) {
    EXPECT_EQ(keyboard->picture.monitor, monitorKind::ntsc);
    const std::pair<monitorKind, const char*> round[] = {
        {monitorKind::crisp, "Monitor: crisp colour"},
        {monitorKind::green, "Monitor: green monitor"},
        {monitorKind::amber, "Monitor: amber monitor"},
        {monitorKind::white, "Monitor: white monitor"},
        {monitorKind::ntsc, "Monitor: NTSC colour"}};
    testing::internal::CaptureStdout();
    for (auto [monitor, notice] : round) {
        keyboard->putKey(keyEvent(SDLK_F6));
        EXPECT_EQ(keyboard->picture.monitor, monitor);
        EXPECT_EQ(bool(machine->isColor), isColourMonitor(monitor));
        EXPECT_EQ(keyboard->notice, notice);
    }
    EXPECT_TRUE(keyboard->picture.scanlines);
    keyboard->putKey(keyEvent(SDLK_F6, KMOD_LSHIFT));
    EXPECT_FALSE(keyboard->picture.scanlines);
    EXPECT_EQ(keyboard->notice, "Scan lines off");
    EXPECT_EQ(keyboard->picture.monitor, monitorKind::ntsc);
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(commands().empty());
    EXPECT_TRUE(keys().empty());
}

struct pasteCase {
    const char* label;
    std::vector<std::string> machine;
    std::string text;
    std::string keys;
    const char* notice;
};

class SdlKeyboardPaste : public testing::TestWithParam<pasteCase> {};

// Line ends become Return (CR LF one), lower case folds to capitals where the keyboard has
// none, and what no key types is left out with one notice.
TEST_P(SdlKeyboardPaste, TypesWhatTheKeyboardTypes) {
    auto machine = MainApple(GetParam().machine);
    ASSERT_TRUE(machine);
    auto keyboard = newSDLKeyBoard(machine.get());
    testing::internal::CaptureStdout();
    keyboard->paste(GetParam().text);
    std::string out = testing::internal::GetCapturedStdout();
    std::string got;
    uint8_t k;
    while (readKey(*machine, true, k)) got += char(k);
    EXPECT_EQ(got, GetParam().keys);
    EXPECT_EQ(keyboard->notice, GetParam().notice);
    EXPECT_EQ(out, *GetParam().notice ? std::string(GetParam().notice) + "\n" : "");
}

INSTANTIATE_TEST_SUITE_P(
    Texts, SdlKeyboardPaste,
    testing::Values(
        pasteCase{"EnhancedKeepsLowerCase",
                  {"-disk2Slot", "-1"},
                  "10 print \"hi\"\r\n20 goto 10\n\tend\r",
                  "10 print \"hi\"\r20 goto 10\r\tend\r",
                  ""},
        pasteCase{"PlusFoldsLowerCase",
                  {"-disk2Slot", "-1", "-model", "2plus"},
                  "10 print \"hi\"\n",
                  "10 PRINT \"HI\"\r",
                  ""},
        pasteCase{"PlusLeavesOutWhatItHasNoKeyFor",
                  {"-disk2Slot", "-1", "-model", "2plus"},
                  "a{b}~c\xc3\xa9\x01",
                  "ABC",
                  "5 characters of the paste left out: no key of the Apple ][+ types them"},
        pasteCase{"OneLeftOut",
                  {"-disk2Slot", "-1"},
                  "x\xe2\x82\xacy",
                  "xy",
                  "1 character of the paste left out: no key of the Apple //e types it"},
        pasteCase{"LongerThan64KIsRefused",
                  {"-disk2Slot", "-1"},
                  std::string(maxPasteBytes + 1, 'A'),
                  "",
                  "Paste refused: the clipboard holds 65537 bytes, more than 64 KB"}),
    [](const testing::TestParamInfo<pasteCase>& info) { return std::string(info.param.label); });

// A paste longer than the key queue goes in as the program takes its keys: one key each time
// the strobe is cleared, none while it is not.
TEST_F(SdlKeyboard, PasteGoesAtThePaceOfTheProgram) {
    std::string text;
    for (int i = 0; i < 1000; i++) text += char('A' + i % 26);
    keyboard->paste(text);
    EXPECT_GT(keyboard->pasteWaiting(), 0u);
    uint8_t k;
    EXPECT_FALSE(readKey(*machine, false, k));
    std::string got;
    for (int pass = 0; pass < 2000 && got.size() < text.size(); pass++) {
        while (readKey(*machine, true, k)) got += char(k);
        keyboard->pumpPaste();
    }
    EXPECT_EQ(got, text);
    EXPECT_EQ(keyboard->pasteWaiting(), 0u);
}

// The screen shot goes to snapshot.png in the current folder, or to the first name of
// snapshot-2.png, snapshot-3.png, ... that no file has.
class SdlKeyboardSnapshot : public SdlKeyboard {
  protected:
    void SetUp() override {
        SdlKeyboard::SetUp();
        previous = std::filesystem::current_path();
        std::filesystem::current_path(folder.path);
    }
    void TearDown() override { std::filesystem::current_path(previous); }
    std::string pressF12() {
        testing::internal::CaptureStdout();
        keyboard->putKey(keyEvent(SDLK_F12));
        return testing::internal::GetCapturedStdout();
    }
    testutil::tempFolder folder;
    std::filesystem::path previous;
};

// A 40-column text screen makes a 1120 x 768 picture (each dot four pixels wide).
TEST_F(SdlKeyboardSnapshot, F12SavesThePicture) {
    machine->mmu->Peek(0xC051);  // TEXT on
    std::string out = pressF12();
    EXPECT_EQ(out, "4\nSaving snapshot to snapshot.png\n");
    std::vector<uint8_t> png = testutil::readFile(folder.file("snapshot.png"));
    ASSERT_GE(png.size(), 24u);
    EXPECT_EQ(std::memcmp(png.data(), "\x89PNG\r\n\x1a\n", 8), 0);
    auto be32 = [&](size_t at) {
        return uint32_t(png[at]) << 24 | uint32_t(png[at + 1]) << 16 | uint32_t(png[at + 2]) << 8 |
               uint32_t(png[at + 3]);
    };
    EXPECT_EQ(be32(16), 1120u);
    EXPECT_EQ(be32(20), 768u);
    EXPECT_TRUE(keys().empty());
    EXPECT_TRUE(commands().empty());
}

// Whatever holds a name (a file, a folder, a link to nowhere) keeps it.
TEST_F(SdlKeyboardSnapshot, F12NeverReplacesAFile) {
    machine->mmu->Peek(0xC051);  // TEXT on
    testutil::writeFile(folder.file("snapshot.png"), {'m', 'i', 'n', 'e'});
    std::filesystem::create_directory(folder.file("snapshot-2.png"));
    std::filesystem::create_symlink(folder.file("nowhere"), folder.file("snapshot-3.png"));
    EXPECT_EQ(pressF12(), "4\nSaving snapshot to snapshot-4.png\n");
    EXPECT_EQ(pressF12(), "4\nSaving snapshot to snapshot-5.png\n");
    EXPECT_EQ(keyboard->notice, "Saving snapshot to snapshot-5.png");
    EXPECT_EQ(testutil::readFile(folder.file("snapshot.png")),
              (std::vector<uint8_t>{'m', 'i', 'n', 'e'}));
    EXPECT_TRUE(std::filesystem::is_directory(folder.file("snapshot-2.png")));
    EXPECT_FALSE(std::filesystem::exists(folder.file("nowhere")));
    EXPECT_GT(std::filesystem::file_size(folder.file("snapshot-4.png")), 1000u);
}

TEST_F(SdlKeyboardSnapshot, F12ReportsAFileThatCannotBeWritten) {
    // The current folder is gone: no name can be made in it.
    std::filesystem::path gone = folder.path / "gone";
    std::filesystem::create_directory(gone);
    std::filesystem::current_path(gone);
    std::filesystem::remove(gone);
    std::string out = pressF12();
    ASSERT_NE(out.find("Error saving snapshoot: open snapshot.png: No such file or directory"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.substr(out.size() - 3), ".\n.") << out;
    EXPECT_EQ(out.find("Saving snapshot"), std::string::npos) << out;
}

}  // namespace
