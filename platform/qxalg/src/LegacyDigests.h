// MD2 (RFC 1319) and MD4 (RFC 1320), which OpenSSL 3 offers at best through
// its optional legacy provider; the library carries its own.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qxalg {

class Md2 {
public:
    static constexpr int kDigestSize = 16;
    Md2();
    ~Md2();
    void update(const unsigned char* data, std::size_t len);
    void final(unsigned char out[kDigestSize]);

private:
    void processBlock(const unsigned char block[16]);
    unsigned char state_[48];
    unsigned char checksum_[16];
    unsigned char buffer_[16];
    std::size_t buffered_ = 0;
};

class Md4 {
public:
    static constexpr int kDigestSize = 16;
    Md4();
    ~Md4();
    void update(const unsigned char* data, std::size_t len);
    void final(unsigned char out[kDigestSize]);

private:
    void processBlock(const unsigned char block[64]);
    std::uint32_t state_[4];
    std::uint64_t bitCount_ = 0;
    unsigned char buffer_[64];
    std::size_t buffered_ = 0;
};

}  // namespace qxalg
