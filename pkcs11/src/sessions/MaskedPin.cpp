// MaskedPin.cpp - MaskedPin.
#include "sessions/MaskedPin.h"

#include <errno.h>
#include <sys/random.h>

#include <random>

namespace p11 {

namespace {

// Keeps a PIN as two equally long buffers, a random mask and the PIN XORed with it, so neither
// alone shows the PIN. Set draws a new mask each time, Reveal joins the halves again, and one
// mutex keeps them in step.
void FillRandom(qx::SecureBytes& bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        // May return fewer bytes than asked or be interrupted by a signal, so the loop asks for
        // the rest.
        const ssize_t n = getrandom(bytes.data() + done, bytes.size() - done, 0);
        if (n > 0) {
            done += static_cast<size_t>(n);
        } else if (n < 0 && errno != EINTR) {
            std::random_device device;  // only when the kernel call is not there
            for (; done < bytes.size(); ++done) bytes[done] = static_cast<uint8_t>(device());
        }
    }
}

}  // namespace

void MaskedPin::Set(const unsigned char* pin, size_t length)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    qx::Wipe(m_mask);
    qx::Wipe(m_masked);
    if (!pin || length == 0) return;
    m_mask.resize(length);
    FillRandom(m_mask);
    m_masked.resize(length);
    // PIN byte 0x31 with mask 0x5A is kept as 0x6B; Reveal's second XOR gives 0x31 back.
    for (size_t i = 0; i < length; ++i) m_masked[i] = static_cast<uint8_t>(pin[i] ^ m_mask[i]);
}

void MaskedPin::Clear()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    qx::Wipe(m_mask);
    qx::Wipe(m_masked);
}

size_t MaskedPin::Length() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_masked.size();
}

qx::SecureBytes MaskedPin::Reveal() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    qx::SecureBytes pin(m_masked.size());
    for (size_t i = 0; i < pin.size(); ++i) pin[i] = static_cast<uint8_t>(m_masked[i] ^ m_mask[i]);
    return pin;
}

}  // namespace p11
