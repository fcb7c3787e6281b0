// The ProDOS MLI call tracer. ProDOS programs call the Machine Language Interface with
// JSR $BF00 followed by the call number and the parameter list address; the MLI returns
// to the byte after those three, carry clear on success, set with the error code in A.
// The tracer watches the program counter after every instruction for three moments: the
// entry at $BF00, the return past the inline bytes, and BASIC.SYSTEM's command entry at
// $BE03. It prints one line per call and only ever reads registers and memory.
#pragma once

#include <cstdint>
#include <string>

class Apple2;

constexpr uint16_t mliEntry = 0xBF00;
constexpr uint16_t basicSystemCommandEntry = 0xBE03;

class traceProDOS {
  public:
    explicit traceProDOS(Apple2* a);

    // After each instruction. The common path is three comparisons of PC.
    void inspect() {
        const uint16_t pc = pcNow();
        if (pc == mliEntry || (callPending && pc == returnAddress) || pc == basicSystemCommandEntry)
            [[unlikely]]
            seen(pc);
    }

    bool callPending = false;
    uint8_t functionCode = 0;
    uint16_t paramsAdddress = 0;
    uint16_t returnAddress = 0;

    uint8_t paramByte(uint16_t pos) const;
    uint16_t paramWord(uint16_t pos) const;
    uint32_t paramLen(uint16_t pos) const;
    std::string paramString(uint16_t pos) const;

  private:
    Apple2* a;
    uint16_t pcNow() const;
    void seen(uint16_t pc);
    void callEntry();
    void callReturn();
    void basicCommand();
    uint8_t peek(uint16_t address) const;
    // The text that follows the call line or the result, with its own line end.
    std::string description() const;
    std::string result() const;
    std::string volumeList() const;
};

// "All" for unit 0, else "S<slot>,D<drive>".
std::string parseUnit(uint8_t unit);
std::string getMliErrorText(uint8_t code);
