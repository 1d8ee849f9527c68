// RunLogs.cpp - the logs of a stack test's run and what it added to them.
#include "RunLogs.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <fstream>
#include <utility>

#include "vkey/testing/stack_env.h"

// Collects what a test run added to a set of log files. The constructor stores each existing
// file's size, and the readers later seek to that offset and strip each line's header with
// MessageOf. Files is called anew for each reading, so a log created after the mark is found as
// well and, having no stored size, is read from its start.
RunLogs::RunLogs(std::string stackDir) : m_stackDir(std::move(stackDir))
{
    for (const std::string& path : Files(m_stackDir)) {
        struct stat st;
        if (stat(path.c_str(), &st) == 0) m_sizesAtMark[path] = st.st_size;
    }
}

std::vector<std::string> RunLogs::Files(const std::string& stackDir)
{
    std::vector<std::string> files;
    vkey::testing::FilesBelow("/tmp/~QXLOG", files);
    if (!stackDir.empty()) vkey::testing::FilesBelow(stackDir, files);
    files.push_back("/tmp/QXTokenServer.log");
    files.push_back("/tmp/QXAux.log");
    files.push_back("/tmp/uilog.txt");
    return files;
}

size_t RunLogs::ForEachNewLine(
    const std::function<void(const std::string& path, const std::string& message)>& line) const
{
    size_t read = 0;
    for (const std::string& path : Files(m_stackDir)) {
        std::ifstream in(path, std::ios::binary);
        // A log that does not exist is skipped and not counted in the result.
        if (!in) continue;
        auto mark = m_sizesAtMark.find(path);
        if (mark != m_sizesAtMark.end()) in.seekg(mark->second);
        ++read;
        std::string text;
        while (std::getline(in, text)) line(path, MessageOf(text));
    }
    return read;
}

std::string RunLogs::NewText() const
{
    std::string text;
    ForEachNewLine([&](const std::string&, const std::string& message) { text += message + "\n"; });
    return text;
}

std::string RunLogs::OwnText() const
{
    char mark[32];
    // The process ID is padded to eight digits as in the log header: pid 4321 gives "-[00004321:".
    snprintf(mark, sizeof mark, "-[%08d:", static_cast<int>(getpid()));
    std::string text;
    for (const std::string& path : Files(m_stackDir)) {
        std::ifstream in(path, std::ios::binary);
        if (!in) continue;
        auto at = m_sizesAtMark.find(path);
        if (at != m_sizesAtMark.end()) in.seekg(at->second);
        std::string line;
        while (std::getline(in, line))
            if (line.find(mark) != std::string::npos) text += MessageOf(line) + "\n";
    }
    return text;
}

std::string RunLogs::MessageOf(const std::string& line)
{
    if (!line.empty() && line[0] == '[') {
        // The first "]>" ends the header, so a later one inside the message is kept.
        const size_t end = line.find("]>");
        if (end != std::string::npos) return line.substr(end + 2);
    }
    if (!line.empty() && isdigit(static_cast<unsigned char>(line[0]))) {
        const size_t blank = line.find(' ');
        // A line that is only a numeric field has no message and gives an empty string.
        return blank == std::string::npos ? std::string() : line.substr(blank + 1);
    }
    return line;
}

std::string RunLogs::StandingAlone(const std::string& text, const std::string& secret)
{
    // Moves on by one character, so overlapping places are tried too. For the secret 1234, "51234"
    // is passed over because a hexadecimal digit stands before it, while "PIN 1234." matches.
    for (size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + 1)) {
        const bool before = at > 0 && isxdigit(static_cast<unsigned char>(text[at - 1]));
        const size_t end = at + secret.size();
        const bool after = end < text.size() && isxdigit(static_cast<unsigned char>(text[end]));
        // Up to 60 characters before the match, 120 in all.
        if (!before && !after) return text.substr(at > 60 ? at - 60 : 0, 120);
    }
    return "";
}
