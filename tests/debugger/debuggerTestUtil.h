// The program the debugger's tests run: built with cc65 at $6000, with its label file and
// its debug file.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "harness/testUtil.h"

namespace dbgtest {

inline const char* programSource =
    "start:  ldx #0\n"
    "loop:   inx\n"
    "        stx $24\n"
    "        cpx #5\n"
    "        bne loop\n"
    "        jsr sub\n"
    "        sta $0300\n"
    "done:   rts\n"
    "sub:    lda #$42\n"
    "        rts\n";

inline bool haveCc65() {
    return std::system("command -v cl65 > /dev/null 2>&1") == 0;
}

// prog.bin, prog.lbl and prog.dbg in dir; false when cl65 failed.
inline bool buildProgram(const testutil::tempFolder& dir) {
    std::string src(programSource);
    dir.write("prog.s", std::vector<uint8_t>(src.begin(), src.end()));
    std::string command = "cd '" + dir.path.string() +
                          "' && cl65 -t none -g --start-addr 0x6000 -o prog.bin -Ln prog.lbl "
                          "-Wl --dbgfile,prog.dbg prog.s";
    return std::system(command.c_str()) == 0;
}

}  // namespace dbgtest

#define REQUIRE_CC65() \
    if (!dbgtest::haveCc65()) GTEST_SKIP() << "cc65 (cl65) is not installed"
