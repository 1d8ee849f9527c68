// OutsidePrograms.h - outside programs that the stack tests run on the keys
// beside the token manager: OpenSC's tools, another PC/SC client.
#pragma once

#include <string>
#include <vector>

#include "vkey/testing/programs.h"

namespace keycore_test {

// Runs a program to its end with standard output and error into `output`;
// its exit status, -1 when it could not run or did not exit.
using vkey::testing::RunProgram;

// The number opensc-tool gives the PC/SC reader `reader` (its -r option);
// -1 when it does not list it.
int OpenSCReaderNumber(const std::string& reader);

}  // namespace keycore_test
