// The answers of the service's dialogs as the socket thread reads them: PIN,
// message and list statuses, published atomically after the data they guard,
// and the PIN buffer, wiped as soon as its PIN request has ended.
#ifndef PROMPTOR_DIALOG_STATUS_H
#define PROMPTOR_DIALOG_STATUS_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "SecureBuffer.h"

class DialogStatus {
public:
    // Status values: -1 a dialog is open, 0 cancelled, 1 answered.
    static constexpr int kOpen = -1;
    static constexpr int kCancelled = 0;
    static constexpr int kAnswered = 1;
    static constexpr int kMessageNone = -2;

    DialogStatus();
    DialogStatus(const DialogStatus&) = delete;
    DialogStatus& operator=(const DialogStatus&) = delete;

    // Stores the PIN status with a copy of a UIPINBuffer. False, with nothing
    // changed, when the report does not fit the PIN buffer.
    bool SetPIN(int status, const unsigned char* data, unsigned long length);
    // The PIN status; with kAnswered the UIPINBuffer is copied into `out`
    // (capacity `cap`, at least kMaxPinBuffer) and its size set in *length.
    int GetPIN(unsigned char* out, size_t cap, size_t* length) const;
    // Wipes the PIN buffer and sets the PIN status (kOpen before a new dialog
    // and once the PIN request has ended).
    void ForgetPIN(int status);

    void SetMessage(int status) { m_message.store(status, std::memory_order_release); }
    int Message() const { return m_message.load(std::memory_order_acquire); }

    void SetList(int status, int index);
    int GetList(int* index) const;

private:
    mutable std::mutex m_pinLock;  // guards the buffer and its length
    qx::SecureBytes m_pin;        // kMaxPinBuffer bytes, allocated once
    unsigned long m_pinLength = 0;
    std::atomic<int> m_pinStatus{kOpen};
    std::atomic<int> m_message{kMessageNone};
    std::atomic<int> m_listIndex{-1};
    std::atomic<int> m_list{kOpen};
};

#endif  // PROMPTOR_DIALOG_STATUS_H
