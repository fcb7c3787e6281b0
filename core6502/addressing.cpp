#include "core6502/addressing.h"

#include <cstdio>

#include "common/errors.h"

void missingAddressingMode() {
    stopProgram("Assert failed. Missing addressing mode");
}

namespace {

// Calls f.template operator()<M>() for the mode of the record.
template <class F>
auto withMode(int mode, F&& f) {
    switch (mode) {
        case amRegisterX:
            return f.template operator()<amRegisterX>();
        case amRegisterY:
            return f.template operator()<amRegisterY>();
        case amAccumulator:
            return f.template operator()<amAccumulator>();
        case amImmediate:
            return f.template operator()<amImmediate>();
        case amZeroPage:
            return f.template operator()<amZeroPage>();
        case amZeroPageX:
            return f.template operator()<amZeroPageX>();
        case amZeroPageY:
            return f.template operator()<amZeroPageY>();
        case amRelative:
            return f.template operator()<amRelative>();
        case amAbsolute:
            return f.template operator()<amAbsolute>();
        case amAbsoluteX:
            return f.template operator()<amAbsoluteX>();
        case amAbsoluteY:
            return f.template operator()<amAbsoluteY>();
        case amIndirect:
            return f.template operator()<amIndirect>();
        case amZeroPageIndexedIndirect:
            return f.template operator()<amZeroPageIndexedIndirect>();
        case amZeroPageIndirectIndexed:
            return f.template operator()<amZeroPageIndirectIndexed>();
        case amZeroPageIndirect:
            return f.template operator()<amZeroPageIndirect>();
        case amAbsoluteIndexedIndirect:
            return f.template operator()<amAbsoluteIndexedIndirect>();
        case amZeroPageRelative:
            return f.template operator()<amZeroPageRelative>();
        default:
            return f.template operator()<amImplied>();
    }
}

}  // namespace

uint16_t resolveAddress(State& s, const uint8_t* line, const opcode& op) {
    return withMode(op.addressMode, [&]<int M>() { return resolveAddress<M>(s, line); });
}

uint8_t resolveValue(State& s, const uint8_t* line, const opcode& op) {
    return withMode(op.addressMode, [&]<int M>() { return resolveValue<M>(s, line); });
}

void resolveSetValue(State& s, const uint8_t* line, const opcode& op, uint8_t value) {
    withMode(op.addressMode, [&]<int M>() { resolveSetValue<M>(s, line, value); });
}

namespace {

// A signed offset in hexadecimal with its sign: +10, -5, -80.
int signedHex(char* out, size_t size, const char* prefix, uint8_t b) {
    int v = int8_t(b);
    return std::snprintf(out, size, "%s%c%x", prefix, v < 0 ? '-' : '+', v < 0 ? -v : v);
}

}  // namespace

std::string lineString(const uint8_t* line, const opcode& op) {
    const uint8_t b1 = line[1];
    const uint8_t b2 = line[2];
    const unsigned w = getWordInLine(line);
    char t[32];
    t[0] = '\0';
    switch (op.addressMode) {
        case amImplied:
        case amRegisterX:
        case amRegisterY:
            break;
        case amAccumulator:
            std::snprintf(t, sizeof t, " A");
            break;
        case amImmediate:
            std::snprintf(t, sizeof t, " #$%02x", b1);
            break;
        case amZeroPage:
            std::snprintf(t, sizeof t, " $%02x", b1);
            break;
        case amZeroPageX:
            std::snprintf(t, sizeof t, " $%02x,X", b1);
            break;
        case amZeroPageY:
            std::snprintf(t, sizeof t, " $%02x,Y", b1);
            break;
        case amRelative:
            signedHex(t, sizeof t, " *", b1);
            break;
        case amAbsolute:
            std::snprintf(t, sizeof t, " $%04x", w);
            break;
        case amAbsoluteX:
            std::snprintf(t, sizeof t, " $%04x,X", w);
            break;
        case amAbsoluteY:
            std::snprintf(t, sizeof t, " $%04x,Y", w);
            break;
        case amIndirect:
            std::snprintf(t, sizeof t, " ($%04x)", w);
            break;
        case amZeroPageIndexedIndirect:
            std::snprintf(t, sizeof t, " ($%02x,X)", b1);
            break;
        case amZeroPageIndirectIndexed:
            std::snprintf(t, sizeof t, " ($%02x),Y", b1);
            break;
        case amZeroPageIndirect:
            std::snprintf(t, sizeof t, " ($%02x)", b1);
            break;
        case amAbsoluteIndexedIndirect:
            std::snprintf(t, sizeof t, " ($%04x,X)", w);
            break;
        case amZeroPageRelative: {
            char prefix[8];
            std::snprintf(prefix, sizeof prefix, " $%02x ", b1);
            signedHex(t, sizeof t, prefix, b2);
            break;
        }
        default:
            std::snprintf(t, sizeof t, "UNKNOWN MODE");
            break;
    }
    return std::string(op.name) + t;
}
