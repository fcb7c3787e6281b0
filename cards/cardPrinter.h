// A parallel printer card in the manner of the Apple Parallel Interface: a byte written to
// $C080 + 16 x slot goes to the printer, which is never busy, and our firmware in the $Cn00
// page prints through PR#n. The printer is a file: each byte is appended with its high bit
// cleared, a return as a new line (a line feed right after a return adds nothing). The
// file's buffer is written out when the machine stops (flush).
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "machine/cardBase.h"

class cardPrinter : public cardBase {
  public:
    cardPrinter() = default;
    ~cardPrinter() override;
    cardPrinter(const cardPrinter&) = delete;
    cardPrinter& operator=(const cardPrinter&) = delete;

    // Opens the file for appending; throws startupError naming it.
    void open(const std::string& fileName);
    void assign(const cardSlot& slot) override;
    void flush() override;
    void saveState(stateWriter& w) const override;
    stateCommit loadState(stateReader& r) override;

    // The byte the processor writes to the card.
    void print(uint8_t value);

    // The data latch: the last byte written.
    uint8_t latch = 0;
    // The last byte printed was a return.
    bool afterReturn = false;

  private:
    std::FILE* file = nullptr;
    std::string fileName;
    int failed = 0;  // the errno of a byte that could not be written
};
