// SecureBuffer.h - the one wiping byte buffer of the tree. Memory that held a
// PIN, a key, an APDU or cached card data is overwritten before it goes back
// to the heap: SecureBytes wipes on every release (destruction, reallocation),
// ScopedWipe wipes a fixed buffer when its scope ends.
#ifndef QX_SECURE_BUFFER_H
#define QX_SECURE_BUFFER_H

#include <string.h>

#include <cstddef>
#include <cstdint>
#include <new>
#include <string>
#include <vector>

namespace qx {

// Overwrites n bytes with zeros in a way the compiler may not drop.
inline void SecureWipe(void* p, std::size_t n) noexcept
{
    if (p && n) explicit_bzero(p, n);
}

// Allocator that wipes every block it hands back.
template <class T>
struct WipingAllocator {
    using value_type = T;
    WipingAllocator() noexcept = default;
    template <class U>
    WipingAllocator(const WipingAllocator<U>&) noexcept {}
    T* allocate(std::size_t n) { return static_cast<T*>(::operator new(n * sizeof(T))); }
    void deallocate(T* p, std::size_t n) noexcept
    {
        SecureWipe(p, n * sizeof(T));
        ::operator delete(p);
    }
    template <class U>
    bool operator==(const WipingAllocator<U>&) const noexcept { return true; }
    template <class U>
    bool operator!=(const WipingAllocator<U>&) const noexcept { return false; }
};

// Bytes that are wiped whenever their storage is released. clear() keeps the
// storage; call Wipe() where the contents must go at once.
using SecureBytes = std::vector<std::uint8_t, WipingAllocator<std::uint8_t>>;

inline void Wipe(SecureBytes& bytes) noexcept
{
    SecureWipe(bytes.data(), bytes.capacity());
    bytes.clear();
}

// Wipes a string's characters (its whole capacity) and empties it, for text
// that held a secret (an INI value, a PIN typed as text).
inline void WipeString(std::string& text) noexcept
{
    SecureWipe(&text[0], text.capacity());
    text.clear();
}

// Wipes a fixed-size buffer (a stack array, a record) when it leaves scope.
class ScopedWipe {
public:
    ScopedWipe(void* p, std::size_t n) noexcept : m_p(p), m_n(n) {}
    ~ScopedWipe() { SecureWipe(m_p, m_n); }
    ScopedWipe(const ScopedWipe&) = delete;
    ScopedWipe& operator=(const ScopedWipe&) = delete;

private:
    void* m_p;
    std::size_t m_n;
};

}  // namespace qx

#endif  // QX_SECURE_BUFFER_H
