// The character generator ROM: 8 bytes per character, 256 characters per 2 KB page, with
// the model's order of pixel columns within a byte.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/relaxed.h"

using charColumnMap = int (*)(int column);

int charGenColumnsMap2Plus(int column);
int charGenColumnsMap2e(int column);
int charGenColumnsMapBase64a(int column);

class CharacterGenerator {
public:
    std::vector<uint8_t> data;
    charColumnMap columnMap = nullptr;
    relaxed<int> page = 0;  // changed by the emulation thread, read by renderers

    void load(const std::string& filename);  // throws startupError
    bool getPixel(uint8_t ch, int row, int column) const;
    void nextPage();
    void setPage(int page);
    int pageCount() const { return int(data.size() / 2048); }
    void dumpChar(uint8_t ch);
    void Dump();
};

std::unique_ptr<CharacterGenerator> newCharacterGenerator(const std::string& filename,
                                                          charColumnMap order);
