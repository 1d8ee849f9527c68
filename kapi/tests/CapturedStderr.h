// CapturedStderr.h - what the process writes to standard error while the
// object lives (the library's messages to a command-line user).
#pragma once

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include <unistd.h>

class CapturedStderr {
public:
    CapturedStderr()
    {
        char path[] = "/tmp/qxkapi-stderr-XXXXXX";
        const int fd = mkstemp(path);
        m_path = path;
        std::fflush(stderr);
        m_saved = dup(2);
        if (fd >= 0) {
            dup2(fd, 2);
            close(fd);
        }
    }
    ~CapturedStderr()
    {
        Restore();
        unlink(m_path.c_str());
    }
    CapturedStderr(const CapturedStderr&) = delete;
    CapturedStderr& operator=(const CapturedStderr&) = delete;

    // Everything written so far.
    std::string Text() const
    {
        std::fflush(stderr);
        std::ifstream in(m_path);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }

    // How often `what` stands in the text so far.
    size_t Count(const std::string& what) const
    {
        const std::string text = Text();
        size_t n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
            ++n;
        return n;
    }

private:
    void Restore()
    {
        if (m_saved >= 0) {
            std::fflush(stderr);
            dup2(m_saved, 2);
            close(m_saved);
            m_saved = -1;
        }
    }

    std::string m_path;
    int m_saved = -1;
};
