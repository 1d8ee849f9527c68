// OutsidePrograms.cpp - outside programs run to their end beside the tests.
#include "OutsidePrograms.h"

#include <stdio.h>

#include <sstream>

namespace keycore_test {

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
