// P11Log.h - one line of the shared day log under the provider's tag, in the
// log library's own conversions (%x 32-bit hexadecimal, %B pointer and
// 32-bit length, %t template and count, %m mechanism, %s text, %d int).
// Attribute values, PINs and random bytes are never passed in.
#ifndef P11_LOG_H
#define P11_LOG_H

#include "qx_binding.h"

namespace p11 {

template <class... A>
inline void Log(const char* format, A... args)
{
    LogA("P11", 0, 0, format, args...);
}

// A number as %x prints it (its low 32 bits).
template <class T>
inline unsigned X(T value)
{
    return static_cast<unsigned>(static_cast<unsigned long>(value));
}
// *p as %x prints it: 0 for a null pointer.
template <class T>
inline unsigned Deref(const T* p)
{
    return p ? X(*p) : 0u;
}

}  // namespace p11

#endif  // P11_LOG_H
