// config_loader.h - finds, reads and keeps the package configuration.
//
// The INI file is "QuillVela.ini" in the directory that holds libaux.so
// itself. For tests, the environment variable QX_AUX_INI may name another
// file (ignored in set-user-ID and similar processes). A missing file gives
// the defaults; a file that exists but cannot be read, is not a regular file
// or is larger than 1 MiB gives no configuration at all.
#pragma once

#include <memory>
#include <string>

#include "config_builder.h"

namespace qxaux {

constexpr const char* kIniFileName = "QuillVela.ini";
constexpr const char* kIniPathVariable = "QX_AUX_INI";

// Directory of the module holding this code, with its trailing '/'; empty
// when it cannot be found.
std::string ModuleDirectory();

// QX_AUX_INI, or ModuleDirectory() + kIniFileName; empty when neither exists.
std::string ConfigFilePath();

// Loads one file. Null (with *error set) when the file exists but cannot be
// used; defaults when it does not exist. Problems in the file are logged.
std::unique_ptr<LoadedConfig> LoadConfigFile(const std::string& path, std::string* error);

// The process's configuration, loaded on first use and kept for the life of
// the process; a failed load is tried again on the next call. Null on failure.
const LoadedConfig* ProcessConfig();

}  // namespace qxaux
