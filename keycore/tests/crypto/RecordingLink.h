// RecordingLink.h - an ApduLink that keeps every command and answers from a
// script (status word and data per command; 9000 and an echo of the data
// when the script has run out).
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "commands/ApduLink.h"

namespace keycore_test {

struct ScriptedAnswer {
    unsigned long sw;
    std::vector<unsigned char> data;
    bool echo = false;  // answer the command's data field
};

class RecordingLink : public keycore::ApduLink {
public:
    std::vector<std::vector<unsigned char>> commands;
    std::deque<ScriptedAnswer> script;

    unsigned long Exchange(keycore::Command& cmd, keycore::Response& resp) override
    {
        commands.emplace_back(cmd.bytes, cmd.bytes + cmd.len);
        ScriptedAnswer a{0x9000, {}, true};
        if (!script.empty()) {
            a = script.front();
            script.pop_front();
        }
        std::vector<unsigned char> data = a.data;
        if (a.echo) data = DataField(commands.back());
        if (!data.empty()) memcpy(resp.data, data.data(), data.size());
        resp.len = data.size();
        return a.sw;
    }

    // The data field of a command (after a one- or three-byte P3).
    static std::vector<unsigned char> DataField(const std::vector<unsigned char>& c)
    {
        if (c.size() <= 5) return {};
        const std::size_t at = c[4] == 0 && c.size() > 7 ? 7 : 5;
        return std::vector<unsigned char>(c.begin() + static_cast<long>(at), c.end());
    }
};

inline std::string HexOf(const std::vector<unsigned char>& v, std::size_t n)
{
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (std::size_t i = 0; i < v.size() && i < n; ++i) {
        s += digits[v[i] >> 4];
        s += digits[v[i] & 15];
    }
    return s;
}

}  // namespace keycore_test
