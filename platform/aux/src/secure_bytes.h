// secure_bytes.h - byte and text buffers that wipe their contents on release.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace qxaux {

// Overwrites n bytes in a way the compiler may not drop.
void WipeMemory(void* p, std::size_t n) noexcept;

// Wipes a string's characters (its whole capacity) and empties it.
void WipeString(std::string& s) noexcept;

// A byte buffer for secrets: wiped when destroyed or reassigned.
class SecureBytes {
public:
    SecureBytes() = default;
    explicit SecureBytes(std::vector<unsigned char> bytes) : bytes_(std::move(bytes)) {}
    SecureBytes(const unsigned char* p, std::size_t n) : bytes_(p, p + n) {}
    SecureBytes(const SecureBytes& other) : bytes_(other.bytes_) {}
    SecureBytes(SecureBytes&& other) noexcept : bytes_(std::move(other.bytes_)) {}
    SecureBytes& operator=(SecureBytes other) noexcept {
        Wipe();
        bytes_.swap(other.bytes_);
        return *this;
    }
    ~SecureBytes() { Wipe(); }

    const unsigned char* data() const noexcept { return bytes_.data(); }
    std::size_t size() const noexcept { return bytes_.size(); }
    bool operator==(const SecureBytes& other) const { return bytes_ == other.bytes_; }

private:
    void Wipe() noexcept { WipeMemory(bytes_.data(), bytes_.size()); bytes_.clear(); }
    std::vector<unsigned char> bytes_;
};

}  // namespace qxaux
