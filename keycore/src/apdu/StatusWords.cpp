// StatusWords.cpp - TransSCardSW: the one table from the key's status words
// to KeyCoreResult values.
#include <iterator>

#include "keycore_result.h"

namespace {

struct StatusRow {
    unsigned long sw;
    KeyCoreResult result;
};

// Fixed rows first; 0x63Cx and the pass-through ranges follow in code.
constexpr StatusRow kStatusTable[] = {
    {0x9000, CKR_OK},
    {0x6201, KCR_KEY_TIMEOUT},            // the user did not confirm on the key in time
    {0xD107, KCR_KEY_TIMEOUT},
    {0x6202, CKR_CANCEL},                 // cancelled on the key
    {0xD102, CKR_CANCEL},
    {0x63C0, CKR_PIN_LOCKED},
    {0x6983, CKR_PIN_LOCKED},
    {0x6884, KCR_DEFAULT_PIN_REFUSED},
    {0x6982, KCR_SW_SECURITY_STATUS},     // security status not satisfied
    {0x6A82, KCR_SW_FILE_NOT_FOUND},      // file not found
    {0x6A84, CKR_DEVICE_MEMORY},
    {0x6A86, KCR_SW_WRONG_PARAMETERS},    // wrong parameters: the object exists already
    {0x6D00, CKR_FUNCTION_NOT_SUPPORTED},
    {0xD103, KCR_KEY_STATUS_D103},
};

}  // namespace

KeyCoreResult TransSCardSW(unsigned long sw)
{
    for (const StatusRow& row : kStatusTable)
        if (row.sw == sw) return row.result;
    if (sw > 0xFFFF || sw < 0x200) return sw;  // already a KeyCoreResult
    if (SW_IS_WRONG_PIN(sw)) return CKR_PIN_INCORRECT;
    return KCR_SW(sw);
}
