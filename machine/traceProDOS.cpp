#include "machine/traceProDOS.h"

#include <cstdio>

#include "common/errors.h"
#include "machine/apple2.h"

namespace {

enum : uint8_t {
    mliQuit = 0x65,
    mliReadBlock = 0x80,
    mliWriteBlock = 0x81,
    mliGetTime = 0x82,
    mliOnline = 0xC5,
    mliGetPrefix = 0xC7,
    mliOpen = 0xC8,
    mliRead = 0xCA,
    mliWrite = 0xCB,
    mliGetMark = 0xCF,
    mliGetEof = 0xD1,
};

// The global page's date and time.
enum : uint16_t { dateWord = 0xBF90, timeMinute = 0xBF92, timeHour = 0xBF93 };

struct errorText {
    uint8_t code;
    const char* text;
};

const errorText mliErrors[] = {
    {0x00, "No error"},
    {0x01, "Bad system call number"},
    {0x04, "Bad system call parameter count"},
    {0x25, "Interrupt table full"},
    {0x27, "I/O error"},
    {0x28, "No device connected"},
    {0x2B, "Disk write protected"},
    {0x2E, "Disk switched"},
    {0x40, "Invalid pathname"},
    {0x42, "Maximum number of files open"},
    {0x43, "Invalid reference number"},
    {0x44, "Directory not found"},
    {0x45, "Volume not found"},
    {0x46, "File not found"},
    {0x47, "Duplicate filename"},
    {0x48, "Volume full"},
    {0x49, "Volume directory full"},
    {0x4A, "Incompatible file format, also a ProDOS directory"},
    {0x4B, "Unsupported storage_type"},
    {0x4C, "End of file encountered"},
    {0x4D, "Position out of range"},
    {0x4E, "File access error, also file locked"},
    {0x50, "File is open"},
    {0x51, "Directory structure damaged"},
    {0x52, "Not a ProDOS volume"},
    {0x53, "Invalid system call parameter"},
    {0x55, "Volume Control Block table full"},
    {0x56, "Bad buffer address"},
    {0x57, "Duplicate volume"},
    {0x5A, "File structure damaged"},
};

}  // namespace

std::string parseUnit(uint8_t unit) {
    if (unit == 0) return "All";
    return strprintf("S%d,D%d", (unit >> 4) & 7, (unit >> 7) + 1);
}

std::string getMliErrorText(uint8_t code) {
    for (const errorText& e : mliErrors)
        if (e.code == code) return e.text;
    return "Unknown error";
}

traceProDOS::traceProDOS(Apple2* machine) : a(machine) {}

uint16_t traceProDOS::pcNow() const {
    // A machine not yet given its processor has run nothing; $0000 is no trigger point.
    return a->cpu ? a->cpu->reg.getPC() : 0;
}

uint8_t traceProDOS::peek(uint16_t address) const {
    return a->mmu->Peek(address);
}

uint8_t traceProDOS::paramByte(uint16_t pos) const {
    return peek(uint16_t(paramsAdddress + pos));
}

uint16_t traceProDOS::paramWord(uint16_t pos) const {
    return uint16_t(paramByte(pos) | (paramByte(uint16_t(pos + 1)) << 8));
}

uint32_t traceProDOS::paramLen(uint16_t pos) const {
    return uint32_t(paramWord(pos)) | uint32_t(paramByte(uint16_t(pos + 2))) << 16;
}

std::string traceProDOS::paramString(uint16_t pos) const {
    const uint16_t address = paramWord(pos);
    const uint8_t length = peek(address);
    std::string s;
    for (uint16_t i = 1; i <= length; i++) s += char(peek(uint16_t(address + i)) & 0x7F);
    return s;
}

void traceProDOS::seen(uint16_t pc) {
    if (pc == mliEntry)
        callEntry();
    else if (callPending && pc == returnAddress)
        callReturn();
    else
        basicCommand();
    std::fflush(stdout);
}

void traceProDOS::callEntry() {
    if (callPending)
        std::fputs(functionCode == mliQuit ? "Ok \n" : "<there was a call pending>\n", stdout);
    const uint8_t sp = a->cpu->reg.getSP();
    const uint16_t r = uint16_t(peek(uint16_t(0x100 + uint8_t(sp + 1))) |
                                (peek(uint16_t(0x100 + uint8_t(sp + 2))) << 8));
    functionCode = peek(uint16_t(r + 1));
    paramsAdddress = uint16_t(peek(uint16_t(r + 2)) | (peek(uint16_t(r + 3)) << 8));
    returnAddress = uint16_t(r + 4);
    std::printf("MLI call $%02x from $%04x%s => ", functionCode, uint16_t(r - 2),
                description().c_str());
    callPending = true;
}

void traceProDOS::callReturn() {
    const registers& reg = a->cpu->reg;
    if (reg.getFlag(flagC)) {
        std::printf("error $%02x: %s\n", reg.getA(), getMliErrorText(reg.getA()).c_str());
    } else {
        std::fputs(result().c_str(), stdout);
    }
    callPending = false;
}

void traceProDOS::basicCommand() {
    std::string text;
    for (uint16_t address = 0x201; address <= 0x2FF; address++) {
        const uint8_t b = peek(address);
        if (b == 0 || b == 0x8D) break;
        text += char(b & 0x7F);
    }
    std::printf("Prodos BI exec: \"%s\".\n", text.c_str());
}

std::string traceProDOS::description() const {
    switch (functionCode) {
        case 0x40:
            return " ALLOC_INTERRUPT()";
        case 0x41:
            return " DEALLOC_INTERRUPT()";
        case mliQuit:
            return " QUIT()";
        case mliReadBlock:
            return strprintf(" READ_BLOCK(unit=%s, block=$%04x)", parseUnit(paramByte(1)).c_str(),
                             paramWord(4));
        case mliWriteBlock:
            return strprintf(" WRITE_BLOCK(unit=%s, block=$%04x)", parseUnit(paramByte(1)).c_str(),
                             paramWord(4));
        case mliGetTime:
            return " GET_TIME()";
        case 0xC0:
            return " CREATE(\"" + paramString(1) + "\")";
        case 0xC1:
            return " DESTROY(\"" + paramString(1) + "\")";
        case 0xC2:
            return " RENAME(old=\"" + paramString(1) + "\", new=\"" + paramString(3) + "\")";
        case 0xC3:
            return " SET_FILE_INFO(\"" + paramString(1) + "\")";
        case 0xC4:
            return " GET_FILE_INFO(\"" + paramString(1) + "\")";
        case mliOnline:
            return " ONLINE(unit=" + parseUnit(paramByte(1)) + ")";
        case 0xC6:
            return " SET_PREFIX(\"" + paramString(1) + "\")";
        case mliGetPrefix:
            return " GET_PREFIX()";
        case mliOpen:
            return " OPEN(\"" + paramString(1) + "\")";
        case 0xC9:
            return strprintf(" NEWLINE(ref=%u, mask=$%02x, char=$%02x)", paramByte(1), paramByte(2),
                             paramByte(3));
        case mliRead:
            return strprintf(" READ(ref=%u, len=%u)", paramByte(1), paramWord(4));
        case mliWrite:
            return strprintf(" WRITE(ref=%u, len=%u)", paramByte(1), paramWord(4));
        case 0xCC:
            return strprintf(" CLOSE(ref=%u)", paramByte(1));
        case 0xCD:
            return strprintf(" FLUSH(ref=%u)", paramByte(1));
        case 0xCE:
            return strprintf(" SET_MARK(ref=%u, pos=%u)", paramByte(1), paramLen(2));
        case mliGetMark:
            return strprintf(" GET_MARK(ref=%u)", paramByte(1));
        case mliGetEof:
            return strprintf(" GET_EOF(ref=%u)", paramByte(1));
        case 0xD2:
            return strprintf(" SET_BUF(ref=%u)", paramByte(1));
        case 0xD3:
            return strprintf(" GET_BUF(ref=%u)", paramByte(1));
        default:
            return "";
    }
}

std::string traceProDOS::result() const {
    switch (functionCode) {
        case mliGetTime: {
            const uint16_t d = uint16_t(peek(dateWord) | (peek(dateWord + 1) << 8));
            return strprintf("%04d-%02d-%02d %02d:%02d\n", (d >> 9) + 1900, (d >> 5) & 0x0F,
                             d & 0x1F, peek(timeHour), peek(timeMinute));
        }
        case mliOnline:
            return volumeList();
        case mliGetPrefix:
            return strprintf("\"%s\"\n", paramString(1).c_str());
        case mliOpen:
            return strprintf("ref: %u\n", paramByte(5));
        case mliRead:
            return strprintf("%u bytes read \n", paramWord(6));
        case mliWrite:
            return strprintf("%u bytes written \n", paramWord(6));
        case mliGetMark:
            return strprintf("%u\n", paramLen(2));
        case mliGetEof:
            return strprintf("%u bytes\n", paramLen(2));
        default:
            return "Ok\n";
    }
}

std::string traceProDOS::volumeList() const {
    std::string out;
    // Records of 16 bytes; a full list of 14 volumes ends within 256 bytes, and the walk
    // stops at the end of memory even without a terminating record.
    for (uint32_t record = paramWord(2); record <= 0xFFF0; record += 16) {
        const uint8_t b = peek(uint16_t(record));
        if (b == 0) break;
        const std::string u = parseUnit(b);
        const int length = b & 0x0F;
        if (length != 0) {
            std::string name;
            for (int i = 1; i <= length; i++) name += char(peek(uint16_t(record + i)) & 0x7F);
            out += strprintf("%s: \"%s\" ", u.c_str(), name.c_str());
        } else {
            out += strprintf("%s: error $%02x ", u.c_str(), peek(uint16_t(record + 1)));
        }
        if (paramByte(1) != 0) break;
    }
    return out + "\n";
}
