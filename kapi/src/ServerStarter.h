// Where the token server's start script lies, and which paths may be run.
#pragma once

#include <string>

namespace qxkapi {

// The start script's path: $QX_TOKENSERVER_START_SCRIPT when set (ignored in
// set-user-ID and similar processes), else the installed path fixed at build
// time. Empty when the path is not acceptable, so that nothing is run.
std::string StartScriptPath();

// An absolute path made only of [A-Za-z0-9/._+-], without "." or ".."
// components: nothing a shell could read as more than one file name.
bool IsAcceptableScriptPath(const std::string& path);

}  // namespace qxkapi
