// KeyCoreLog.h - the token manager's log tags and argument helpers. LogA
// (bound from libqxlog, a do-nothing function until then) reads %x as a
// 32-bit value and %B as pointer + 32-bit length: pass exactly those.
#ifndef KEYCORE_LOG_H
#define KEYCORE_LOG_H

#include "Guarded.h"
#include "qx_binding.h"

#define KC_TAG "KeyCore"
#define KC_APDU_TAG "APDULOG"

namespace keycore {

inline unsigned X32(unsigned long v) { return static_cast<unsigned>(v); }
inline unsigned X32(long v) { return static_cast<unsigned>(v); }

// Runs an exported function's body (qx::Guarded); an exception answers 5
// (CKR_GENERAL_ERROR) unless the function names its own result.
template <class F>
unsigned long Guarded(F&& body, unsigned long onException = 0x5UL) noexcept
{
    return qx::Guarded<unsigned long>(std::forward<F>(body), onException);
}

}  // namespace keycore

#endif  // KEYCORE_LOG_H
