// Byte buffers of the algorithm library; SecureBytes wipes its memory when
// it is released so that keys and plaintext do not linger on the heap.
#pragma once

#include <openssl/crypto.h>

#include <cstddef>
#include <new>
#include <vector>

namespace qxalg {

template <class T>
struct WipingAllocator {
    using value_type = T;
    WipingAllocator() noexcept = default;
    template <class U>
    WipingAllocator(const WipingAllocator<U>&) noexcept {}
    T* allocate(std::size_t n) { return static_cast<T*>(::operator new(n * sizeof(T))); }
    void deallocate(T* p, std::size_t n) noexcept {
        OPENSSL_cleanse(p, n * sizeof(T));
        ::operator delete(p);
    }
    template <class U>
    bool operator==(const WipingAllocator<U>&) const noexcept { return true; }
    template <class U>
    bool operator!=(const WipingAllocator<U>&) const noexcept { return false; }
};

using Bytes = std::vector<unsigned char>;
using SecureBytes = std::vector<unsigned char, WipingAllocator<unsigned char>>;

// Wipes a fixed-size stack buffer when it leaves scope.
class ScopedWipe {
public:
    ScopedWipe(void* p, std::size_t n) noexcept : p_(p), n_(n) {}
    ~ScopedWipe() { OPENSSL_cleanse(p_, n_); }
    ScopedWipe(const ScopedWipe&) = delete;
    ScopedWipe& operator=(const ScopedWipe&) = delete;

private:
    void* p_;
    std::size_t n_;
};

}  // namespace qxalg
