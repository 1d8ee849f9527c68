// Parser of the scripted prompt service's scripts.
#include "prompt_script.h"

#include <cerrno>
#include <cstdlib>
#include <sstream>

namespace qxprompt_test {
namespace {

// Turns script text into a list of steps. ParsePromptScript drops comments, splits the rest into
// lines and words, and gives each line's words to ParseStep, which checks the arguments of the
// verb and fills the fields that verb uses. Steps gather in a local list and reach the caller's
// list only when the whole script is good. StepName maps a kind back to its verb for messages.
bool ParseNumber(const std::string& word, long long lo, long long hi, long long* out) {
    if (word.empty()) return false;
    // strtoll reports overflow through errno, so an older value must be cleared first. A nonzero
    // *end means leftover characters, as in "5x".
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(word.c_str(), &end, 10);
    if (errno || *end || v < lo || v > hi) return false;
    *out = v;
    return true;
}

bool ParseHex(const std::string& text, std::vector<uint8_t>* out) {
    // Each byte takes two digits: "0aff" gives 10 and 255, while "0a1" cannot be split.
    if (text.size() % 2) return false;
    for (size_t i = 0; i < text.size(); i += 2) {
        char* end = nullptr;
        const std::string byte = text.substr(i, 2);
        const long v = std::strtol(byte.c_str(), &end, 16);
        if (*end) return false;
        // Bytes before a bad pair stay in out; that does no harm because ParsePromptScript drops
        // the whole step on failure.
        out->push_back(static_cast<uint8_t>(v));
    }
    return true;
}

std::string PinWord(const std::string& w) { return w == "-" ? std::string() : w; }

bool ParseStep(const std::vector<std::string>& words, ScriptStep* step, std::string* error) {
    using Kind = ScriptStep::Kind;
    // Needs at least one word; ParsePromptScript skips blank lines before calling.
    const std::string& verb = words[0];
    const size_t args = words.size() - 1;
    long long n = 0;
    auto bad = [&](const char* why) {
        *error = "bad step '" + verb + "': " + why;
        return false;
    };
    if (verb == "pin") {
        if (args < 1 || args > 2) return bad("needs one or two PINs");
        step->kind = Kind::Pin;
        step->pin1 = PinWord(words[1]);
        step->pin2 = args == 2 ? PinWord(words[2]) : std::string();
    } else if (verb == "cancel" || verb == "ok") {
        if (args) return bad("takes no argument");
        step->kind = verb == "cancel" ? Kind::Cancel : Kind::Ok;
    } else if (verb == "removed" || verb == "hang" || verb == "drop") {
        if (args > 1) return bad("takes at most a request code");
        // Without an argument n stays 0, which matches any request.
        if (args && !ParseNumber(words[1], 1, 31, &n)) return bad("request code must be 1..31");
        step->kind = verb == "removed" ? Kind::Removed : verb == "hang" ? Kind::Hang : Kind::Drop;
        step->onRequest = static_cast<uint32_t>(n);
    } else if (verb == "notready" || verb == "waitclose") {
        if (args > 1) return bad("takes at most one count");
        // The defaults differ: a bare "notready" holds off one poll, a bare "waitclose" closes at
        // the first.
        n = verb == "notready" ? 1 : 0;
        if (args && !ParseNumber(words[1], 0, 1000000, &n)) return bad("count must be 0..1000000");
        step->kind = verb == "notready" ? Kind::NotReady : Kind::WaitClose;
        step->count = static_cast<uint32_t>(n);
    } else if (verb == "select") {
        if (args != 1 || !ParseNumber(words[1], INT32_MIN, INT32_MAX, &n)) return bad("needs an index");
        step->kind = Kind::Select;
        step->index = static_cast<int32_t>(n);
    } else if (verb == "raw") {
        if (args < 1 || args > 2 || !ParseHex(words[1], &step->raw)) return bad("needs hexadecimal bytes");
        if (args == 2 && !ParseNumber(words[2], 1, 31, &n)) return bad("request code must be 1..31");
        step->kind = Kind::Raw;
        step->onRequest = static_cast<uint32_t>(n);
    } else {
        *error = "unknown step '" + verb + "'";
        return false;
    }
    return true;
}

}  // namespace

bool ParsePromptScript(const std::string& text, std::vector<ScriptStep>* steps, std::string* error) {
    std::vector<ScriptStep> parsed;
    std::string cleaned;
    bool comment = false;
    for (char c : text) {
        // Tested before the comment flag so that the newline itself survives and ends the step. A
        // ";" inside a comment is dropped: "ok # a; b" is just "ok".
        if (c == '\n') comment = false;
        if (c == '#') comment = true;
        if (comment) continue;
        cleaned += (c == ';' || c == '\n') ? '\n' : c;
    }
    std::istringstream lines(cleaned);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream wordsIn(line);
        std::vector<std::string> words;
        for (std::string w; wordsIn >> w;) words.push_back(w);
        if (words.empty()) continue;
        // kind has no initialiser in the struct, so the braces are what give it a defined value.
        ScriptStep step{};
        std::string why;
        if (!ParseStep(words, &step, &why)) {
            // error may be null here, which is why ParseStep writes to a local string.
            if (error) *error = why;
            return false;
        }
        parsed.push_back(std::move(step));
    }
    // Appends, so steps already in the caller's list stay ahead of these.
    steps->insert(steps->end(), parsed.begin(), parsed.end());
    return true;
}

std::string StepName(const ScriptStep& step) {
    using Kind = ScriptStep::Kind;
    switch (step.kind) {
    case Kind::Pin: return "pin";
    case Kind::Cancel: return "cancel";
    case Kind::NotReady: return "notready";
    case Kind::Ok: return "ok";
    case Kind::Select: return "select";
    case Kind::WaitClose: return "waitclose";
    case Kind::Removed: return "removed";
    case Kind::Hang: return "hang";
    case Kind::Drop: return "drop";
    case Kind::Raw: return "raw";
    }
    return "?";
}

}  // namespace qxprompt_test
