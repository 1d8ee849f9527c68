// config_builder.h - turns a parsed INI document into the configuration
// record and the secret settings, collecting every problem found.
#pragma once

#include <memory>
#include <vector>

#include "ini_document.h"
#include "quillvela_config.h"
#include "secret_settings.h"

namespace qxaux {

struct LoadedConfig {
    QuillVelaConfig record{};
    SecretStore secrets;
    // Malformed lines, unknown keys and refused values (never the values).
    std::vector<IniDiagnostic> problems;
};

// Defaults only (no INI file).
std::unique_ptr<LoadedConfig> DefaultConfig();

// Defaults, then every entry of the document in file order (a later line
// for the same key wins). Refused values keep what was there before.
std::unique_ptr<LoadedConfig> BuildConfig(const IniDocument& doc);

}  // namespace qxaux
