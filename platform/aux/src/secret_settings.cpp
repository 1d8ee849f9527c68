// secret_settings.cpp - the table of secret settings and their validation.
#include "secret_settings.h"

#include <optional>

#include "aux_api.h"
#include "value_parse.h"

namespace qxaux {
namespace {

// Defaults: the default user PIN is the package's default PIN (the prompt
// service refuses the same value as a new PIN); the other values are this
// build's own constants. Every deliverable that derives device keys or checks
// line keys must see the same values, so they are changed here or in the INI
// file, never in a single caller.
const SecretSetting kSettings[] = {
    {AUX_SECTION_SECRETS, AUX_KEY_DEFAULT_USER_PIN, SettingForm::Digits, 6, 6, "572613"},
    {AUX_SECTION_SECRETS, AUX_KEY_AUTHORISATION_PIN, SettingForm::Printable, 6, 6, "Qv5#Ap"},
    {AUX_SECTION_DEVICE_KEY, AUX_KEY_ALG0, SettingForm::Hex, 128, 128,
     "A33C27D66E162C633F225AA7D876DE0A6FF9C2F7A74B18A22E05921CA25822CA"
     "7C33AF5F9905991218F1A9FD2A4B3FD4A56AD3752494FE5E9E723337CE895011"
     "BD9889C53592DCABBC3CF0C57FC557DCBCA645EAAD6C5C2B7BA0A801ED019DFA"
     "6409E2C7960751538FD081143A7B5CB15F663415DB4BF013482D399D391333BE"},
    {AUX_SECTION_DEVICE_KEY, AUX_KEY_ALG1, SettingForm::Hex, 128, 128,
     "F670221544D3DDB84F4EF6304F246D673C83E0CBBDCE1DAA70182E0869C76C87"
     "EFD1F20622FEF1A3D04FC6C286A448B15DD66AC3F1EE839D84409BEF21E6AEE3"
     "0A907D795C71D0DD4F7ADB29A2695A0A391933870A69EDB56A90B40C391BF20E"
     "530ACDB87147A9CAF12082F64AAEC5B81A6084A32855A8BAA0E0D1EFC51B9F43"},
    {AUX_SECTION_DEVICE_KEY, AUX_KEY_C0, SettingForm::Hex, 16, 16, "DFAE8CB1E411E3A1B71C6B19FC23BE39"},
    {AUX_SECTION_DEVICE_KEY, AUX_KEY_C1, SettingForm::Hex, 16, 16, "949DB16873DE7B83B9FC1471D8585133"},
    {AUX_SECTION_LINE_PROTECT, AUX_KEY_VERIFY_MODULUS, SettingForm::Hex, 128, 128,
     "DF42D3277FD3369921596AACBA837CB826F7A8048C83EB2262DB780D66987F25"
     "EA85F38A95C9E3DC90388F23DB489B11652B3D62F4FEC515A6AFBB8CE86A457A"
     "ECB7180BFDD2EBCEF9044AD40EA2AB320893F990A59D85A872656CCD7A9F180B"
     "5B96B09BBAC5A21850C2A7B9AC5CA3DCB03AAA8AFB8FF07365ADA1E3B9B028F9"},
    {AUX_SECTION_LINE_PROTECT, AUX_KEY_VERIFY_EXPONENT, SettingForm::Hex, 1, 4, "010001"},
};

// Both the constructor and Apply pass through this check, so a built-in default and an INI value
// meet the same rules. On failure it writes only the expected form and length to problem, never
// the rejected text, because that message may be reported; problem must therefore point to a
// string.
std::optional<SecureBytes> Decode(const SecretSetting& s, const std::string& text, std::string* problem) {
    if (s.form == SettingForm::Hex) {
        auto bytes = ParseHexBytes(text);
        // The limits count decoded bytes, not characters: "010001" is 3 bytes and fits a range of
        // 1 to 4, while "0102030405" is 5 bytes and is refused. Malformed text has no byte vector
        // at all, which is why that test comes first.
        if (!bytes || bytes->size() < s.minLen || bytes->size() > s.maxLen) {
            *problem = s.minLen == s.maxLen
                           ? "expected " + std::to_string(s.minLen) + " hexadecimal bytes"
                           : "expected " + std::to_string(s.minLen) + " to " + std::to_string(s.maxLen) +
                                 " hexadecimal bytes";
            // A value of the wrong length may still be most of a real key, so it is wiped before
            // the plain vector frees it.
            if (bytes) qx::SecureWipe(bytes->data(), bytes->size());
            return std::nullopt;
        }
        SecureBytes value(bytes->begin(), bytes->end());
        // The vector does not wipe itself, and value now holds its own copy.
        qx::SecureWipe(bytes->data(), bytes->size());
        return value;
    }
    // The two text forms need an exact length and look only at minLen; maxLen counts for Hex
    // alone.
    bool ok = text.size() == s.minLen;
    for (char c : text) {
        bool digit = c >= '0' && c <= '9';
        // The lower limit excludes the blank as well as control characters, so "abc de" is refused
        // although it has six characters.
        bool printable = c > ' ' && c <= '~';
        ok = ok && (s.form == SettingForm::Digits ? digit : printable);
    }
    if (!ok) {
        *problem = "expected exactly " + std::to_string(s.minLen) +
                   (s.form == SettingForm::Digits ? " digits" : " printable characters");
        return std::nullopt;
    }
    return SecureBytes(text.begin(), text.end());
}

}  // namespace

const SecretSetting* SecretSettings(std::size_t* count) {
    *count = sizeof kSettings / sizeof kSettings[0];
    return kSettings;
}

// The table row number is also the index into values_, which Apply and Find rely on. A new row
// needs a larger kCount, and its default must satisfy its own form and length, since a default
// that fails to decode would leave its value empty.
SecretStore::SecretStore() {
    static_assert(sizeof kSettings / sizeof kSettings[0] == kCount, "one value per setting");
    for (std::size_t i = 0; i < kCount; ++i) {
        std::string problem;
        auto value = Decode(kSettings[i], kSettings[i].defaultText, &problem);
        if (value) values_[i] = std::move(*value);
    }
}

ApplyResult SecretStore::Apply(const IniEntry& entry, std::string* problem) {
    for (std::size_t i = 0; i < kCount; ++i) {
        if (!EqualsNoCase(kSettings[i].section, entry.section) || !EqualsNoCase(kSettings[i].key, entry.key)) {
            continue;
        }
        // Decoding goes into a local first, so a refused entry leaves the stored value untouched.
        auto value = Decode(kSettings[i], entry.value, problem);
        if (!value) return ApplyResult::BadValue;
        values_[i] = std::move(*value);
        return ApplyResult::Applied;
    }
    // No row matched; problem is left as the caller passed it.
    return ApplyResult::UnknownKey;
}

// The pointer leads into this store: it must not outlive the store, and a later Apply to the same
// setting changes the value seen through it.
const SecureBytes* SecretStore::Find(const std::string& section, const std::string& key) const {
    for (std::size_t i = 0; i < kCount; ++i) {
        if (EqualsNoCase(kSettings[i].section, section) && EqualsNoCase(kSettings[i].key, key)) return &values_[i];
    }
    return nullptr;
}

}  // namespace qxaux
