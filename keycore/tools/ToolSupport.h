// ToolSupport.h - what the programs over libkeycore.so share: the library
// folder beside the program, the default user PIN from the auxiliary
// library's settings and a secret line from standard input.
#pragma once

#include <string>

#include "SecureBuffer.h"

namespace keycore_tool {

// The lib/ folder beside the program's bin/ folder (empty when unknown).
std::string ProgramLibDir();

// The default user PIN from libaux's settings in `libDir`.
bool DefaultUserPIN(const std::string& libDir, qx::SecureBytes& pin);

// One line of standard input (at most 64 bytes, a trailing CR dropped);
// false when it is empty.
bool LineFromStdin(qx::SecureBytes& line);

}  // namespace keycore_tool
