// record_schema.h - the INI keys of the configuration record, their types,
// limits and defaults, and how one key = value line fills a field.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "ini_document.h"
#include "quillvela_config.h"

namespace qxaux {

enum class FieldKind { Text, U16, U32, I64 };

struct RecordField {
    const char* section;   // "Model" for the ten row sections Model0 to Model9
    const char* key;
    FieldKind kind;
    std::size_t offset;    // in the record, or in the row for "Model" fields
    std::size_t size;      // bytes of the field (text: including the NUL)
    std::uint64_t min;     // numeric limits (unsigned fields)
    std::uint64_t max;
};

// Every key of the record, record fields first, then the row fields.
const RecordField* RecordFields(std::size_t* count);

// The record as it is when the INI file is absent or silent.
void SetRecordDefaults(QuillVelaConfig& record);
// A model row as it is when its section exists: the display-key settings.
void SetModelRowDefaults(ModelConfigRow& row);

enum class ApplyResult { Applied, UnknownKey, BadValue };

// Stores one entry's value into its field. BadValue leaves the field as it
// was and describes the fault in *problem.
ApplyResult ApplyRecordEntry(const IniEntry& entry, QuillVelaConfig& record, std::string* problem);

// Row index 0 to 9 of a "ModelN" section name, or -1.
int ModelRowIndex(const std::string& section);

}  // namespace qxaux
