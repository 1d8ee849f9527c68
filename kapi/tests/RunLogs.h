// RunLogs.h - the logs a stack test's run may write, and what the run adds
// to them: the shared day logs (/tmp/~QXLOG), the stack's own logs (the
// keys' state files left out), the token server's, libaux's and the prompt
// library's. The day logs are machine-wide and may hold earlier runs, so
// only what was added after Mark is read, and each line without its time
// and process header, whose digits could match a numeric PIN by chance.
//
//   RunLogs logs(stack.dir());            // where every log stands now
//   ... the run ...
//   std::string added = logs.NewText();   // scan it for secrets
//   EXPECT_EQ("", RunLogs::StandingAlone(added, pin));
#pragma once

#include <sys/types.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

class RunLogs {
public:
    RunLogs() = default;
    // Marks where each log of a run on the stack in `stackDir` stands now.
    explicit RunLogs(std::string stackDir);

    // Every log file the run may write ("" stack folder: the fixed ones only).
    static std::vector<std::string> Files(const std::string& stackDir);

    // Calls `line` with each line added since the mark (its header removed)
    // and the file it stands in; the number of log files that could be read.
    size_t ForEachNewLine(const std::function<void(const std::string& path, const std::string& message)>& line) const;
    // What the run added, one message a line.
    std::string NewText() const;
    // The same, of the lines this process wrote to the shared day log only
    // (other processes write their lines there at the same time).
    std::string OwnText() const;

    // A log line without its time and process header: the shared log's
    // "[hh:mm:ss:uuuuuu]-[pid:tid]     [tag]>" and the numeric first field
    // of pcscd's and the token server's lines.
    static std::string MessageOf(const std::string& line);
    // A place where `secret` stands on its own in `text` (not inside a longer
    // run of hexadecimal digits), with some context; "" when there is none.
    static std::string StandingAlone(const std::string& text, const std::string& secret);

private:
    std::string m_stackDir;
    std::map<std::string, off_t> m_sizesAtMark;
};
