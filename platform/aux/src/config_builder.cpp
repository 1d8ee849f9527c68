// config_builder.cpp - INI document to configuration record and settings.
#include "config_builder.h"

#include "record_schema.h"

namespace qxaux {

// Builds a configuration in layers: record defaults, then defaults for the model rows that have a
// section, then the document's entries, then a check across fields. Parser diagnostics and refused
// entries gather in one problem list, so a bad line does not stop the load.
std::unique_ptr<LoadedConfig> DefaultConfig() {
    auto config = std::make_unique<LoadedConfig>();
    SetRecordDefaults(config->record);
    return config;
}

std::unique_ptr<LoadedConfig> BuildConfig(const IniDocument& doc) {
    auto config = DefaultConfig();
    QuillVelaConfig& record = config->record;
    config->problems = doc.Diagnostics();

    // A model row that has a section starts from the display-key settings.
    for (int row = 0; row < static_cast<int>(QV_MODEL_ROW_COUNT); ++row) {
        if (doc.HasSection("Model" + std::to_string(row))) SetModelRowDefaults(record.ModelRows[row]);
    }

    for (const IniEntry& entry : doc.Entries()) {
        std::string problem;
        ApplyResult result = ApplyRecordEntry(entry, record, &problem);
        // The secret store sees just the keys the record does not know; a BadValue from the record
        // is final.
        if (result == ApplyResult::UnknownKey) result = config->secrets.Apply(entry, &problem);
        if (result == ApplyResult::UnknownKey) problem = "unknown key";
        if (result != ApplyResult::Applied) {
            config->problems.push_back({entry.line, "[" + entry.section + "] " + entry.key + ": " + problem});
        }
    }

    // Each length passed its own 1 to 32 check, but the pair can still conflict: MinLength = 8
    // alone meets the default maximum of 6, so both return to 6.
    if (record.dwMinPINLen > record.dwMaxPINLen) {
        QuillVelaConfig defaults;
        SetRecordDefaults(defaults);
        record.dwMinPINLen = defaults.dwMinPINLen;
        record.dwMaxPINLen = defaults.dwMaxPINLen;
        config->problems.push_back({0, "[PIN] MinLength above MaxLength: both back to their defaults"});
    }
    return config;
}

}  // namespace qxaux
