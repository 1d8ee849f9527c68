// ini_document.cpp - the INI parser (see ini_document.h for the syntax).
#include "ini_document.h"

#include "SecureBuffer.h"

namespace qxaux {
namespace {

// Parses INI text line by line into entries, section names and diagnostics, and answers lookups on
// them. Parse cuts the text into lines and hands them to ParseLine with the current section name,
// which a valid header replaces and later entries copy. The results own their strings, so the
// caller may wipe or free the text once Parse returns.
bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view Trim(std::string_view s) {
    while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
    return s;
}

bool IsComment(std::string_view s) { return !s.empty() && (s.front() == ';' || s.front() == '#'); }

}  // namespace

bool EqualsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// Wipes the values alone; section names, keys and diagnostics are not treated as secret. A
// document that was moved from by construction has no entries left to wipe.
IniDocument::~IniDocument() {
    for (IniEntry& e : entries_) qx::WipeString(e.value);
}

IniDocument IniDocument::Parse(std::string_view text) {
    IniDocument doc;
    static constexpr std::string_view kBom = "\xEF\xBB\xBF";
    if (text.substr(0, kBom.size()) == kBom) text.remove_prefix(kBom.size());

    std::string section;
    int number = 0;
    while (!text.empty()) {
        ++number;
        std::size_t end = text.find('\n');
        // On a last line without a newline end is npos: substr then takes the rest, and the next
        // statement empties text, which ends the loop.
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        doc.ParseLine(line, number, section);
    }
    return doc;
}

void IniDocument::ParseLine(std::string_view raw, int number, std::string& section) {
    // Checked before anything else, so keys and values contain no NUL and can later be used as C
    // strings without being cut short.
    if (raw.find('\0') != std::string_view::npos) {
        diagnostics_.push_back({number, "line holds a NUL byte"});
        return;
    }
    std::string_view line = Trim(raw);
    if (line.empty() || IsComment(line)) return;

    if (line.front() == '[') {
        std::size_t close = line.find(']');
        if (close == std::string_view::npos) {
            diagnostics_.push_back({number, "section header without ']'"});
            return;
        }
        std::string_view name = Trim(line.substr(1, close - 1));
        std::string_view rest = Trim(line.substr(close + 1));
        // The first ']' closes the header, so "[A[B]" yields the name "A[B" and is refused here.
        if (name.empty() || name.find('[') != std::string_view::npos) {
            diagnostics_.push_back({number, "empty or malformed section name"});
            return;
        }
        if (!rest.empty() && !IsComment(rest)) {
            diagnostics_.push_back({number, "text after section header"});
            return;
        }
        // Changes the caller's variable, which is how the section carries over to the following
        // lines. It is reached after every header check has passed.
        section.assign(name);
        sections_.push_back(section);
        return;
    }

    std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) {
        diagnostics_.push_back({number, "expected 'key = value'"});
        return;
    }
    std::string_view key = Trim(line.substr(0, eq));
    std::string_view value = Trim(line.substr(eq + 1));
    if (key.empty()) {
        diagnostics_.push_back({number, "empty key"});
        return;
    }
    // The length check keeps a lone quote character from counting as both the opening and the
    // closing one. Trimming came first, so blanks inside the quotes survive.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
        value = value.substr(1, value.size() - 2);
    }
    entries_.push_back({section, std::string(key), std::string(value), number});
}

const std::string* IniDocument::Find(std::string_view section, std::string_view key) const {
    // Searches backwards so that the last of several duplicate keys is found first, in line with
    // BuildConfig, where later entries overwrite earlier ones. The pointer is valid as long as the
    // document keeps its entries.
    for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
        if (EqualsNoCase(it->section, section) && EqualsNoCase(it->key, key)) return &it->value;
    }
    return nullptr;
}

bool IniDocument::HasSection(std::string_view section) const {
    for (const std::string& s : sections_) {
        if (EqualsNoCase(s, section)) return true;
    }
    return false;
}

}  // namespace qxaux
