// PkcsNames.h - lookups in the PKCS#11 name tables of the log conversions.
#ifndef QXLOG_PKCS_NAMES_H
#define QXLOG_PKCS_NAMES_H

#include <cstddef>
#include <cstdint>

namespace qxlog {

struct NameRow {
    uint64_t value;
    const char* name;
};

// Each returns the table's text for the value, or "" when no row has it.
const char* AttributeName(uint64_t type);
const char* MechanismName(uint64_t type);
const char* ObjectClassName(uint64_t cls);

size_t AttributeNameCount();
size_t MechanismNameCount();

} // namespace qxlog

#endif
