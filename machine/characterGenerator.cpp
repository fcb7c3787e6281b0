#include "machine/characterGenerator.h"

#include <cstdio>

#include "common/errors.h"
#include "resources/resources.h"

namespace {
constexpr size_t charGenPageSize = 2048;
constexpr int charGenBytesPerChar = 8;
}  // namespace

// The ][+ character ROM holds the leftmost dot in bit 6.
int charGenColumnsMap2Plus(int column) {
    return 6 - column;
}

// The IIe video ROMs hold the leftmost dot in bit 0.
int charGenColumnsMap2e(int column) {
    return column;
}

// The Base 64A ROM is wired with its dots in bits 1, 3, 4, 5, 6, 7, 2, left to right.
int charGenColumnsMapBase64a(int column) {
    if (column == 0) return 1;
    if (column == 6) return 2;
    return column + 2;
}

std::unique_ptr<CharacterGenerator> newCharacterGenerator(const std::string& filename,
                                                          charColumnMap order) {
    auto cg = std::make_unique<CharacterGenerator>();
    cg->load(filename);
    cg->columnMap = order;
    return cg;
}

void CharacterGenerator::load(const std::string& filename) {
    std::vector<uint8_t> bytes = loadResource(filename);
    if (bytes.size() < charGenPageSize) throw startupError("Character ROM size not supported");
    data = std::move(bytes);
    page = 0;
}

bool CharacterGenerator::getPixel(uint8_t ch, int row, int column) const {
    size_t index = size_t(ch) * charGenBytesPerChar + size_t(row) + size_t(page) * charGenPageSize;
    uint8_t bits = data[index];
    int bit = columnMap(column);
    return bit >= 0 && bit < 8 && ((bits >> bit) & 1) == 1;
}

void CharacterGenerator::nextPage() {
    page = (page + 1) % pageCount();
}

void CharacterGenerator::setPage(int p) {
    int count = pageCount();
    int m = p % count;
    page = m < 0 ? m + count : m;
}

void CharacterGenerator::dumpChar(uint8_t ch) {
    std::printf("Char: %d\n---------\n", int(ch));
    for (int row = 0; row < 8; row++) {
        char line[10];
        line[0] = '|';
        for (int column = 0; column < 7; column++) {
            line[1 + column] = getPixel(ch, row, column) ? '#' : ' ';
        }
        line[8] = '|';
        line[9] = '\0';
        std::printf("%s\n", line);
    }
    std::printf("---------\n");
}

void CharacterGenerator::Dump() {
    int count = pageCount();
    for (int p = 0; p < count; p++) {
        page = p;
        for (int ch = 0; ch < 256; ch++) dumpChar(uint8_t(ch));
    }
    std::fflush(stdout);
}
