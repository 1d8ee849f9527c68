// secret_settings.h - built-in secrets and constants kept as settings:
// default PINs, the device-key derivation tables and the line verification
// key. Each has a default (the value the system is built with) and may be
// replaced in the INI file; values are held wiped-on-release.
#pragma once

#include <cstddef>
#include <string>

#include "ini_document.h"
#include "record_schema.h"
#include "SecureBuffer.h"

namespace qxaux {

using qx::SecureBytes;

enum class SettingForm {
    Digits,     // ASCII digits, exactly minLen characters
    Printable,  // printable ASCII without blanks, exactly minLen characters
    Hex,        // hexadecimal bytes, minLen to maxLen bytes
};

struct SecretSetting {
    const char* section;
    const char* key;
    SettingForm form;
    std::size_t minLen;
    std::size_t maxLen;
    const char* defaultText;  // as it would be written in the INI file
};

const SecretSetting* SecretSettings(std::size_t* count);

class SecretStore {
public:
    SecretStore();  // every setting at its default

    // Stores one entry's value; BadValue keeps the previous value.
    ApplyResult Apply(const IniEntry& entry, std::string* problem);

    // The value of a setting, or null for an unknown name.
    const SecureBytes* Find(const std::string& section, const std::string& key) const;

private:
    static constexpr std::size_t kCount = 8;
    SecureBytes values_[kCount];
};

}  // namespace qxaux
