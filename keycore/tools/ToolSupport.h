// ToolSupport.h - what the programs over libkeycore.so share: the library
// folder beside the program, the default user PIN from the auxiliary
// library's settings, a secret line from standard input and the binding of
// libkeycore.so's functions by name.
#pragma once

#include <dlfcn.h>

#include <iostream>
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

// `fn` bound to the function `name` of libkeycore.so (opened as `lib`); when
// it is missing, "PROGRAM: NAME missing in libkeycore.so" on standard error.
template <class T>
bool BindFunction(void* lib, const char* name, T*& fn, const char* program)
{
    fn = reinterpret_cast<T*>(dlsym(lib, name));
    if (!fn) std::cerr << program << ": " << name << " missing in libkeycore.so\n";
    return fn != nullptr;
}

}  // namespace keycore_tool
