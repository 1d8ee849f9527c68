// OutsidePrograms.cpp - outside programs run to their end beside the tests.
#include "OutsidePrograms.h"

#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

extern char** environ;

namespace keycore_test {

int RunProgram(const std::vector<std::string>& argv, std::string* output)
{
    char outPath[] = "/tmp/qx-outside-program-XXXXXX";
    const int fd = mkstemp(outPath);
    if (fd < 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fd, 1);
    posix_spawn_file_actions_adddup2(&actions, fd, 2);
    posix_spawn_file_actions_addclose(&actions, fd);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fd);
    int status = 0;
    const bool ended = spawned == 0 && waitpid(pid, &status, 0) == pid;
    std::ifstream in(outPath);
    std::stringstream text;
    text << in.rdbuf();
    unlink(outPath);
    if (output) *output = text.str();
    return ended && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int OpenSCReaderNumber(const std::string& reader)
{
    std::string list;
    if (RunProgram({"opensc-tool", "-l"}, &list) != 0) return -1;
    std::istringstream lines(list);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.find(reader) == std::string::npos) continue;
        int number = -1;
        if (sscanf(line.c_str(), "%d", &number) == 1) return number;
    }
    return -1;
}

}  // namespace keycore_test
