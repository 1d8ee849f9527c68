// ini_document.h - a small INI parser: sections, key = value lines, comments.
//
// Syntax (one item a line; CR LF or LF line ends; a UTF-8 byte-order mark at
// the start is skipped):
//   [Section]          a section header; a comment may follow the ']'
//   key = value        blanks around key and value are dropped; a value
//                      wrapped in double quotes loses the quotes (to keep
//                      blanks at its ends); everything after the first '='
//                      belongs to the value, ';' and '#' included
//   ; comment, # comment, blank lines
// Section and key names compare without regard to ASCII case. Keys before the
// first section belong to the section "". Lines that fit none of these forms
// are skipped and reported as diagnostics with their line numbers.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qxaux {

struct IniEntry {
    std::string section;
    std::string key;
    std::string value;
    int line = 0;
};

struct IniDiagnostic {
    int line = 0;
    std::string message;
};

class IniDocument {
public:
    static IniDocument Parse(std::string_view text);

    IniDocument() = default;
    IniDocument(const IniDocument&) = delete;
    IniDocument& operator=(const IniDocument&) = delete;
    IniDocument(IniDocument&&) = default;
    IniDocument& operator=(IniDocument&&) = default;
    // Values may hold secrets: they are wiped on destruction.
    ~IniDocument();

    // Entries in file order; a key given twice appears twice.
    const std::vector<IniEntry>& Entries() const { return entries_; }
    const std::vector<IniDiagnostic>& Diagnostics() const { return diagnostics_; }

    // The last value given for section/key, or null.
    const std::string* Find(std::string_view section, std::string_view key) const;
    // True when a header for the section appeared (even with no keys).
    bool HasSection(std::string_view section) const;

private:
    void ParseLine(std::string_view line, int number, std::string& section);

    std::vector<IniEntry> entries_;
    std::vector<std::string> sections_;
    std::vector<IniDiagnostic> diagnostics_;
};

// ASCII case-insensitive equality of two names.
bool EqualsNoCase(std::string_view a, std::string_view b);

}  // namespace qxaux
