// Dialog answers shared between the GUI thread (writer) and the socket thread.
#include "DialogStatus.h"

#include <cstring>

#include "prompt_protocol.h"

// Hands dialog answers from one thread to another without blocking for the user: a reader gets the
// current status and polls again. The PIN lies in a buffer of fixed size under a mutex, while the
// statuses are atomics.
DialogStatus::DialogStatus() : m_pin(qxprompt::kMaxPinBuffer, 0) {}

bool DialogStatus::SetPIN(int status, const unsigned char* data, unsigned long length) {
    if (length > m_pin.size() || (length && !data)) return false;
    std::lock_guard<std::mutex> lock(m_pinLock);
    // Wipes the full buffer, so a shorter entry leaves no tail of a longer one.
    qx::SecureWipe(m_pin.data(), m_pin.size());
    if (length) std::memcpy(m_pin.data(), data, length);
    m_pinLength = length;
    m_pinStatus.store(status, std::memory_order_release);
    return true;
}

int DialogStatus::GetPIN(unsigned char* out, size_t cap, size_t* length) const {
    *length = 0;
    const int status = m_pinStatus.load(std::memory_order_acquire);
    if (status != kAnswered) return status;
    std::lock_guard<std::mutex> lock(m_pinLock);
    // Too small an output reads as cancelled, with length 0 and nothing copied.
    if (m_pinLength > cap) return kCancelled;
    if (m_pinLength) std::memcpy(out, m_pin.data(), m_pinLength);
    *length = m_pinLength;
    return status;
}

void DialogStatus::ForgetPIN(int status) {
    std::lock_guard<std::mutex> lock(m_pinLock);
    m_pinStatus.store(status, std::memory_order_release);
    qx::SecureWipe(m_pin.data(), m_pin.size());
    m_pinLength = 0;
}

void DialogStatus::SetList(int status, int index) {
    // Relaxed order is enough, because the release store of the status below publishes the index
    // too.
    m_listIndex.store(index, std::memory_order_relaxed);
    m_list.store(status, std::memory_order_release);
}

int DialogStatus::GetList(int* index) const {
    const int status = m_list.load(std::memory_order_acquire);
    if (index) *index = m_listIndex.load(std::memory_order_relaxed);
    return status;
}
