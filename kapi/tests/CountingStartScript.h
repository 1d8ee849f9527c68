// CountingStartScript.h - a token server start script that starts nothing and
// counts its runs, put in place of the library's start script for the life
// of the object (the earlier script is put back at its end).
#pragma once

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <fstream>
#include <iterator>
#include <string>

class CountingStartScript {
public:
    CountingStartScript()
    {
        const char* earlier = getenv("QX_TOKENSERVER_START_SCRIPT");
        m_hadEarlier = earlier != nullptr;
        m_earlier = earlier ? earlier : "";
        char dir[] = "/tmp/qxkapitestXXXXXX";
        if (mkdtemp(dir) == nullptr)
            return;
        m_dir = dir;
        m_script = m_dir + "/start.sh";
        m_runs = m_dir + "/runs";
        std::ofstream(m_script) << "#!/bin/sh\necho run >> " << m_runs << "\n";
        chmod(m_script.c_str(), 0700);
        setenv("QX_TOKENSERVER_START_SCRIPT", m_script.c_str(), 1);
    }
    ~CountingStartScript()
    {
        if (m_hadEarlier)
            setenv("QX_TOKENSERVER_START_SCRIPT", m_earlier.c_str(), 1);
        else
            unsetenv("QX_TOKENSERVER_START_SCRIPT");
        unlink(m_runs.c_str());
        unlink(m_script.c_str());
        rmdir(m_dir.c_str());
    }
    CountingStartScript(const CountingStartScript&) = delete;
    CountingStartScript& operator=(const CountingStartScript&) = delete;

    bool ok() const { return !m_dir.empty(); }
    // Each run appends "run\n".
    size_t Runs() const
    {
        std::ifstream in(m_runs);
        const std::string ran((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        return ran.size() / 4;
    }

private:
    bool m_hadEarlier = false;
    std::string m_earlier, m_dir, m_script, m_runs;
};
