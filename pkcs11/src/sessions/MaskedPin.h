// MaskedPin.h - a PIN kept in memory only masked with a random key of its
// own, in buffers that are wiped when they go. Reveal() hands out a wiping
// copy for the one call that needs the PIN.
#ifndef P11_MASKED_PIN_H
#define P11_MASKED_PIN_H

#include <cstddef>
#include <mutex>

#include "SecureBuffer.h"

namespace p11 {

class MaskedPin {
public:
    MaskedPin() = default;
    MaskedPin(const MaskedPin&) = delete;
    MaskedPin& operator=(const MaskedPin&) = delete;

    // Keeps the PIN (replacing any earlier one); an empty PIN clears.
    void Set(const unsigned char* pin, size_t length);
    void Clear();
    size_t Length() const;
    qx::SecureBytes Reveal() const;

private:
    mutable std::mutex m_mutex;
    qx::SecureBytes m_mask;
    qx::SecureBytes m_masked;
};

}  // namespace p11

#endif  // P11_MASKED_PIN_H
