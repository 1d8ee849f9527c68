// container_name.h - new container names.
//
// A name is a braced GUID (version 4, random) in upper case, 38 characters:
// "{1B4E28BA-2FA1-4D2E-883F-0016D3CCA427}". It fits the key's 44-byte name
// field with its NUL, and since all names have the same length none can be
// the beginning of another (the plug-in finds containers by name prefix).
#pragma once

#include <string>

namespace qxaux {

constexpr std::size_t kContainerNameLength = 38;

// Empty when the system's random source fails.
std::string NewContainerName();

}  // namespace qxaux
