// record_schema.cpp - INI keys of QuillVelaConfig and their defaults.
#include "record_schema.h"

#include <cstring>
#include <limits>

#include "value_parse.h"

namespace qxaux {
namespace {

// Maps INI keys to fields of the configuration record through one table that holds type, offset,
// size and limits. ApplyRecordEntry finds the table row for an entry, computes the field's address
// and lets StoreValue check and write the value. The two defaults functions fill the same
// structures directly and must run before entries are applied, because they clear what they fill.
constexpr std::uint64_t kU16 = 0xFFFF;
constexpr std::uint64_t kU32 = 0xFFFFFFFF;

// offsetof and sizeof follow the struct, so moving a member needs no change here. The kind must
// still match the member's width: numbers are written as 2, 4 or 8 bytes according to kind,
// without a look at size.
#define REC(section, key, kind, field, min, max) \
    {section, key, FieldKind::kind, offsetof(QuillVelaConfig, field), sizeof(QuillVelaConfig::field), min, max}
// Offsets count from the start of a model row, not of the record; ApplyRecordEntry adds them to
// the row that the section name selects.
#define ROW(key, kind, field, min, max) \
    {"Model", key, FieldKind::kind, offsetof(ModelConfigRow, field), sizeof(ModelConfigRow::field), min, max}

// PIN lengths stop at 32: the token server's PIN cache and the application's
// record file hold at most 32 characters. Container counts stop at 32: the
// plug-in keeps the container index in tables of 32. Data-object and
// application counts are stored as single bytes on the key.
const RecordField kFields[] = {
    REC("Package", "ProviderName", Text, szProviderName, 0, 0),
    REC("PIN", "MinLength", U32, dwMinPINLen, 1, 32),
    REC("PIN", "MaxLength", U32, dwMaxPINLen, 1, 32),
    REC("PIN", "CacheMode", U32, dwPINCacheMode, 0, kU32),
    REC("Key", "ContainerCount", U32, dwContainerCount, 1, 32),
    REC("Key", "DataObjectCount", U32, dwDataObjectCount, 0, 255),
    REC("Key", "CoverPolicy", U32, dwCoverPolicy, 0, kU32),
    REC("Device", "EnumFilter", Text, szDevEnumFilter, 0, 0),
    REC("Device", "NamePattern", Text, szDevNamePattern, 0, 0),
    REC("Device", "ServerDataCache", U32, dwServerDataCache, 0, kU32),
    REC("PKCS11", "NoProtectedAuthPath", U32, dwNoProtectedAuthPath, 0, kU32),
    REC("PKCS11", "PINCacheLogin", U32, dwPINCacheLogin, 0, kU32),
    REC("PKCS11", "TradeHashMask", U32, dwTradeHashMask, 0, kU32),
    REC("PKCS11", "LabelFromContainer", U32, dwLabelFromContainer, 0, kU32),
    REC("SKF", "AppFIDCount", U32, dwAppFIDCount, 1, 255),
    REC("Prompt", "SessionFlag", U32, dwUISessionFlag, 0, kU32),
    ROW("Pattern", Text, szModelPattern, 0, 0),
    ROW("WaitOnChangePIN", U16, wWaitOnChangePIN, 0, kU16),
    ROW("WaitOnInitADF", U16, wWaitOnInitADF, 0, kU16),
    ROW("WaitOnGenKey", U16, wWaitOnGenKey, 0, kU16),
    ROW("WaitOnUnlockPIN", U16, wWaitOnUnlockPIN, 0, kU16),
    ROW("FIPS", U16, wFIPS, 0, kU16),
    ROW("WaitImage", Text, szWaitImage, 0, 0),
    ROW("Label", Text, szLabel, 0, 0),
    ROW("WaitTime1", I64, dwWaitTime1, 0, 0),
    ROW("WaitTime2", I64, dwWaitTime2, 0, 0),
    ROW("WaitTime4", I64, dwWaitTime4, 0, 0),
    ROW("LowTriesThreshold", I64, dwLowTriesThreshold, 0, 0),
    ROW("TradeAlgMask", I64, dwTradeAlgMask, 0, 0),
    ROW("BlockMs", I64, dwBlockMs, 0, 0),
    ROW("FrequencyMs", I64, dwFrequencyMs, 0, 0),
};

#undef REC
#undef ROW

// The type of value decides how many bytes are written, so callers cast to the field's exact width
// first. memcpy avoids writing through a pointer of another type.
template <typename T>
void StoreNumber(unsigned char* field, T value) {
    std::memcpy(field, &value, sizeof value);  // the record is little-endian, like the host
}

// Zeroes the whole field and copies at most size - 1 characters, so the result is terminated and
// no old bytes remain behind it. Longer text is cut silently, unlike INI text, which StoreValue
// refuses.
void CopyText(char* field, std::size_t size, const char* text) {
    std::memset(field, 0, size);
    std::strncpy(field, text, size - 1);
}

// Checks come before the first write in each case, which is what leaves the field untouched when
// false is returned.
bool StoreValue(const RecordField& f, const std::string& value, unsigned char* field, std::string* problem) {
    switch (f.kind) {
    case FieldKind::Text:
        // Equal length is refused too, since the NUL needs the last byte: a 32-byte field takes at
        // most 31 bytes of text.
        if (value.size() >= f.size) {
            *problem = "text longer than " + std::to_string(f.size - 1) + " bytes";
            return false;
        }
        std::memset(field, 0, f.size);
        std::memcpy(field, value.data(), value.size());
        return true;
    case FieldKind::U16:
    case FieldKind::U32: {
        auto n = ParseUnsigned(value, f.max);
        // The lower limit is tested separately from the parse: MinLength = 0 is a valid number but
        // lies below its minimum of 1.
        if (!n || *n < f.min) {
            *problem = "expected a number from " + std::to_string(f.min) + " to " + std::to_string(f.max);
            return false;
        }
        // The cast to 16 bits loses nothing because the U16 rows in the table have 0xFFFF as their
        // maximum.
        if (f.kind == FieldKind::U16) StoreNumber(field, static_cast<std::uint16_t>(*n));
        else StoreNumber(field, static_cast<std::uint32_t>(*n));
        return true;
    }
    // min and max are not consulted for this kind; the zeros in the table are placeholders, and
    // negative numbers are accepted.
    case FieldKind::I64: {
        auto n = ParseSigned64(value);
        if (!n) {
            *problem = "expected a signed 64-bit number";
            return false;
        }
        StoreNumber(field, *n);
        return true;
    }
    }
    return false;
}

}  // namespace

const RecordField* RecordFields(std::size_t* count) {
    *count = sizeof kFields / sizeof kFields[0];
    return kFields;
}

// Clears the row first, so it must run before the row's entries are applied; BuildConfig calls it
// once for each section that is present, ahead of its entry loop.
void SetModelRowDefaults(ModelConfigRow& row) {
    // The key-model plug-in's own settings for a key with a display, so that
    // a row only needs the keys in which a model differs.
    std::memset(&row, 0, sizeof row);
    row.wWaitOnChangePIN = 1;
    row.wWaitOnInitADF = 1;
    row.wWaitOnGenKey = 0;
    row.wWaitOnUnlockPIN = 1;
    row.wFIPS = 0;
    CopyText(row.szWaitImage, sizeof row.szWaitImage, "DisplayKeyB94.gif");
    CopyText(row.szLabel, sizeof row.szLabel, "QuillVela Ultimate");
    row.dwWaitTime1 = 300;
    row.dwWaitTime2 = 300;
    row.dwBlockMs = 976;
    row.dwWaitTime4 = 976;
    row.dwFrequencyMs = 1000;
    row.dwLowTriesThreshold = 2;
    row.dwTradeAlgMask = 16;  // SHA-256 only
}

void SetRecordDefaults(QuillVelaConfig& record) {
    // Clears padding, text tails and the model rows along with the fields, so any field not set
    // below starts at zero.
    std::memset(&record, 0, sizeof record);
    CopyText(record.szProviderName, sizeof record.szProviderName, "Quillonix CSP v5.1 NKLB");
    record.dwMinPINLen = 6;
    record.dwMaxPINLen = 6;
    record.dwNoProtectedAuthPath = 0;
    record.dwPINCacheMode = 1;
    record.dwPINCacheLogin = 1;
    record.dwContainerCount = 4;
    record.dwDataObjectCount = 20;
    record.dwCoverPolicy = 0;
    record.dwTradeHashMask = 16;  // SHA-256
    record.dwLabelFromContainer = 1;
    record.dwUISessionFlag = 0;
    record.dwAppFIDCount = 8;
    CopyText(record.szDevEnumFilter, sizeof record.szDevEnumFilter, "QXKey,QXTokenServerV5;");
    CopyText(record.szDevNamePattern, sizeof record.szDevNamePattern, "*");
    record.dwServerDataCache = 1;
    // Model rows stay empty (unused): the plug-in's own settings apply.
}

// Accepts the prefix in any ASCII case plus exactly one digit: "model3" gives 3, while "Model" and
// "Model10" fail the length test and give -1.
int ModelRowIndex(const std::string& section) {
    static constexpr std::string_view kPrefix = "Model";
    if (section.size() != kPrefix.size() + 1) return -1;
    if (!EqualsNoCase(std::string_view(section).substr(0, kPrefix.size()), kPrefix)) return -1;
    char digit = section.back();
    return (digit >= '0' && digit <= '9') ? digit - '0' : -1;
}

ApplyResult ApplyRecordEntry(const IniEntry& entry, QuillVelaConfig& record, std::string* problem) {
    int row = ModelRowIndex(entry.section);
    for (const RecordField& f : kFields) {
        bool rowField = std::strcmp(f.section, "Model") == 0;
        // Model fields are skipped unless the section named a row; other fields need their own
        // section name. A key such as "Label" is thus unknown outside a model section.
        if (rowField ? row < 0 : !EqualsNoCase(f.section, entry.section)) continue;
        if (!EqualsNoCase(f.key, entry.key)) continue;
        unsigned char* base = rowField ? reinterpret_cast<unsigned char*>(&record.ModelRows[row])
                                       : reinterpret_cast<unsigned char*>(&record);
        // The first match decides. A refused value returns BadValue and not UnknownKey, so
        // BuildConfig does not offer it to the secret store.
        return StoreValue(f, entry.value, base + f.offset, problem) ? ApplyResult::Applied
                                                                     : ApplyResult::BadValue;
    }
    return ApplyResult::UnknownKey;
}

}  // namespace qxaux
