// The character a text-page byte shows, as the console, the scripted program and the tests
// read the screen.
#include <gtest/gtest.h>

#include "video/textModes.h"

namespace {

struct byteCase {
    uint8_t value;
    bool lowerCase;
    bool altCharSet;
    char shows;
};

class TextByteChar : public testing::TestWithParam<byteCase> {};

TEST_P(TextByteChar, ShowsItsCharacter) {
    const byteCase& c = GetParam();
    EXPECT_EQ(textByteChar(c.value, c.lowerCase, c.altCharSet), c.shows)
        << "byte $" << std::hex << int(c.value);
}

INSTANTIATE_TEST_SUITE_P(Bytes, TextByteChar,
                         testing::Values(
                             // Inverse $00-$3F: @ A-Z [\]^_ then the symbols.
                             byteCase{0x00, false, false, '@'}, byteCase{0x01, true, false, 'A'},
                             byteCase{0x20, false, false, ' '}, byteCase{0x3F, true, true, '?'},
                             // Flashing $40-$7F repeat those 64 characters.
                             byteCase{0x41, true, false, 'A'}, byteCase{0x61, true, false, '!'},
                             // The alternate set shows $40-$7F at their own codes.
                             byteCase{0x41, true, true, 'A'}, byteCase{0x61, true, true, 'a'},
                             // Normal $80-$FF; $80-$9F are the upper-case letters again.
                             byteCase{0x81, false, false, 'A'}, byteCase{0xA0, false, false, ' '},
                             byteCase{0xC1, false, false, 'A'}, byteCase{0xDF, false, false, '_'},
                             // $E0-$FF: lower case, or the symbols of $A0-$BF without it.
                             byteCase{0xE1, true, false, 'a'}, byteCase{0xE1, false, false, '!'},
                             byteCase{0xFA, true, false, 'z'}, byteCase{0xFF, false, false, '?'}));

}  // namespace
