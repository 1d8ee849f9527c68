// Outside programs that a test runs to their end beside what it tests:
// OpenSC's tools, another PC/SC client, a start script.
//
//   std::string listing;
//   int status = vkey::testing::RunProgram({"opensc-tool", "-l"}, &listing);
//   vkey::testing::RunProgram({"pkcs11-tool", "-L"}, nullptr);  // output thrown away
#pragma once

#include <string>
#include <vector>

namespace vkey {
namespace testing {

// Runs argv[0] (looked up in PATH unless it names a path) with the
// arguments `argv` and the test's environment, and waits for its end. Its
// standard output and error go into `output` (replaced), or are thrown away
// when `output` is null. Returns its exit status; -1 when it could not run
// or did not exit (a signal ended it).
int RunProgram(const std::vector<std::string>& argv, std::string* output);

}  // namespace testing
}  // namespace vkey
