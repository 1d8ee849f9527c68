// Wiping of memory that held PINs.
#ifndef QXUIAPI_SECURE_BYTES_H
#define QXUIAPI_SECURE_BYTES_H

#include <string.h>

#include <cstddef>
#include <cstdint>
#include <memory>

namespace qxui {

inline void Wipe(void* p, size_t n) {
    if (p && n) explicit_bzero(p, n);
}

// A byte buffer that wipes its contents when replaced, cleared or destroyed.
class SecureBytes {
public:
    SecureBytes() = default;
    ~SecureBytes() { Clear(); }
    SecureBytes(const SecureBytes&) = delete;
    SecureBytes& operator=(const SecureBytes&) = delete;

    // Copies n bytes; data() is a valid pointer afterwards even for n == 0.
    void Assign(const uint8_t* src, size_t n) {
        Clear();
        bytes_.reset(new uint8_t[n + 1]());
        if (n) memcpy(bytes_.get(), src, n);
        size_ = n;
        capacity_ = n + 1;
    }
    void Clear() {
        Wipe(bytes_.get(), capacity_);
        bytes_.reset();
        size_ = capacity_ = 0;
    }
    uint8_t* data() { return bytes_.get(); }
    size_t size() const { return size_; }

private:
    std::unique_ptr<uint8_t[]> bytes_;
    size_t size_ = 0;
    size_t capacity_ = 0;
};

}  // namespace qxui

#endif
