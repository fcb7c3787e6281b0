// Labels and source lines of a program built with cc65: ld65's label file (-Ln, one
// "al 00C000 .label" a line) and its debug file (--dbgfile), for the debugger's addresses.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

class symbolTable {
  public:
    // Loads a label file or a debug file (told apart by the first line, "version" for a
    // debug file); throws startupError "Cannot read the symbols FILE line N: cause".
    void load(const std::string& fileName);
    // The same from text, `fileName` naming it in the messages.
    void loadText(const std::string& fileName, const std::string& text);

    void add(const std::string& name, uint16_t address);
    std::optional<uint16_t> find(const std::string& name) const;
    // "LABEL" or "LABEL+N" for the nearest label at or below address within 256 bytes, or "".
    std::string describe(uint16_t address) const;
    // "file.s:12" of the source line at address, or "".
    std::string sourceLine(uint16_t address) const;
    bool empty() const { return byName.empty(); }

  private:
    void loadLabels(const std::string& fileName, const std::string& text);
    void loadDebugInfo(const std::string& fileName, const std::string& text);
    std::map<std::string, uint16_t> byName;
    std::map<uint16_t, std::string> byAddress;  // the first name given for each address
    std::map<uint16_t, std::string> lines;
};
