// MD2 after RFC 1319 (with the published correction of the checksum step)
// and MD4 after RFC 1320.
#include "LegacyDigests.h"

#include <openssl/crypto.h>

#include <cstring>

namespace qxalg {

namespace {

// Permutation of 0..255 built from the digits of pi (RFC 1319, section 3.2).
const unsigned char kPiSubst[256] = {
    41,  46,  67,  201, 162, 216, 124, 1,   61,  54,  84,  161, 236, 240, 6,   19,  98,  167, 5,   243, 192, 199,
    115, 140, 152, 147, 43,  217, 188, 76,  130, 202, 30,  155, 87,  60,  253, 212, 224, 22,  103, 66,  111, 24,
    138, 23,  229, 18,  190, 78,  196, 214, 218, 158, 222, 73,  160, 251, 245, 142, 187, 47,  238, 122, 169, 104,
    121, 145, 21,  178, 7,   63,  148, 194, 16,  137, 11,  34,  95,  33,  128, 127, 93,  154, 90,  144, 50,  39,
    53,  62,  204, 231, 191, 247, 151, 3,   255, 25,  48,  179, 72,  165, 181, 209, 215, 94,  146, 42,  172, 86,
    170, 198, 79,  184, 56,  210, 150, 164, 125, 182, 118, 252, 107, 226, 156, 116, 4,   241, 69,  157, 112, 89,
    100, 113, 135, 32,  134, 91,  207, 101, 230, 45,  168, 2,   27,  96,  37,  173, 174, 176, 185, 246, 28,  70,
    97,  105, 52,  64,  126, 15,  85,  71,  163, 35,  221, 81,  175, 58,  195, 92,  249, 206, 186, 197, 234, 38,
    44,  83,  13,  110, 133, 40,  132, 9,   211, 223, 205, 244, 65,  129, 77,  82,  106, 220, 55,  200, 108, 193,
    171, 250, 36,  225, 123, 8,   12,  189, 177, 74,  120, 136, 149, 139, 227, 99,  232, 109, 233, 203, 213, 254,
    59,  0,   29,  57,  242, 239, 183, 14,  102, 88,  208, 228, 166, 119, 114, 248, 235, 117, 75,  10,  49,  68,
    80,  180, 143, 237, 31,  26,  219, 153, 141, 51,  159, 17,  131, 20};

// s must lie in 1..31, since shifting a 32-bit value by 32 is undefined. The callers here use 3 to
// 19.
inline std::uint32_t rotl(std::uint32_t x, int s) { return (x << s) | (x >> (32 - s)); }

}  // namespace

// ---- MD2 ----

Md2::Md2() {
    std::memset(state_, 0, sizeof state_);
    std::memset(checksum_, 0, sizeof checksum_);
    std::memset(buffer_, 0, sizeof buffer_);
}

Md2::~Md2() {
    // OPENSSL_cleanse is used because a plain memset just before destruction may be dropped by the
    // optimiser.
    OPENSSL_cleanse(state_, sizeof state_);
    OPENSSL_cleanse(checksum_, sizeof checksum_);
    OPENSSL_cleanse(buffer_, sizeof buffer_);
}

void Md2::processBlock(const unsigned char block[16]) {
    // Checksum: C[j] ^= S[M[j] ^ L], L = C[j].
    unsigned char last = checksum_[15];
    for (int j = 0; j < 16; ++j) {
        // XOR into the old checksum byte, not assignment: the two agree on the first block, where
        // the checksum is still zero, and part from the second block on.
        checksum_[j] ^= kPiSubst[block[j] ^ last];
        last = checksum_[j];
    }
    // The 48 bytes hold the running digest in 0..15, the block in 16..31 and the XOR of both in
    // 32..47.
    for (int j = 0; j < 16; ++j) {
        state_[16 + j] = block[j];
        state_[32 + j] = static_cast<unsigned char>(state_[16 + j] ^ state_[j]);
    }
    // t runs on from byte to byte and from round to round, so each substitution depends on the one
    // before. The mask keeps it a valid table index: 250 after round 10 becomes 260 & 0xFF = 4.
    unsigned t = 0;
    for (unsigned round = 0; round < 18; ++round) {
        for (int k = 0; k < 48; ++k) {
            state_[k] ^= kPiSubst[t];
            t = state_[k];
        }
        t = (t + round) & 0xFF;
    }
}

void Md2::update(const unsigned char* data, std::size_t len) {
    // A block is processed as soon as it is full, so buffered_ is 0..15 between calls. With 10
    // bytes held, 30 more fill two blocks and leave 8.
    while (len > 0) {
        std::size_t take = 16 - buffered_;
        if (take > len) take = len;
        std::memcpy(buffer_ + buffered_, data, take);
        buffered_ += take;
        data += take;
        len -= take;
        if (buffered_ == 16) {
            processBlock(buffer_);
            buffered_ = 0;
        }
    }
}

void Md2::final(unsigned char out[kDigestSize]) {
    // Padding is always added, each byte holding the pad count: 13 buffered bytes get three bytes
    // of 3, and an empty buffer gets sixteen of 16.
    unsigned char pad = static_cast<unsigned char>(16 - buffered_);
    std::memset(buffer_ + buffered_, pad, pad);
    processBlock(buffer_);
    unsigned char checksum[16];
    // The checksum goes in as the last block. It needs a copy because processBlock() changes
    // checksum_ while reading its input.
    std::memcpy(checksum, checksum_, 16);
    processBlock(checksum);
    OPENSSL_cleanse(checksum, sizeof checksum);
    std::memcpy(out, state_, kDigestSize);
}

// ---- MD4 ----

Md4::Md4() : state_{0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u} { std::memset(buffer_, 0, sizeof buffer_); }

Md4::~Md4() {
    OPENSSL_cleanse(state_, sizeof state_);
    OPENSSL_cleanse(buffer_, sizeof buffer_);
}

void Md4::processBlock(const unsigned char block[64]) {
    std::uint32_t x[16];
    for (int i = 0; i < 16; ++i) {
        // Words are little-endian: 78 56 34 12 reads as 0x12345678. The casts come before the
        // shifts so that a high byte never shifts into an int's sign bit.
        x[i] = static_cast<std::uint32_t>(block[4 * i]) | (static_cast<std::uint32_t>(block[4 * i + 1]) << 8) |
               (static_cast<std::uint32_t>(block[4 * i + 2]) << 16) |
               (static_cast<std::uint32_t>(block[4 * i + 3]) << 24);
    }
    std::uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3];
    // Bitwise helpers: f picks y where x1 is set and z elsewhere, g takes the majority, h the
    // parity.
    auto f = [](std::uint32_t x1, std::uint32_t y, std::uint32_t z) { return (x1 & y) | (~x1 & z); };
    auto g = [](std::uint32_t x1, std::uint32_t y, std::uint32_t z) { return (x1 & y) | (x1 & z) | (y & z); };
    auto h = [](std::uint32_t x1, std::uint32_t y, std::uint32_t z) { return x1 ^ y ^ z; };

    static const int r1s[4] = {3, 7, 11, 19};
    // Instead of four step formulas, the variables change roles after each step. Sixteen steps are
    // four full turns, so a to d are back in place when the round ends.
    for (int i = 0; i < 16; ++i) {
        std::uint32_t t = rotl(a + f(b, c, d) + x[i], r1s[i % 4]);
        a = d; d = c; c = b; b = t;
    }
    static const int r2k[16] = {0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15};
    static const int r2s[4] = {3, 5, 9, 13};
    for (int i = 0; i < 16; ++i) {
        std::uint32_t t = rotl(a + g(b, c, d) + x[r2k[i]] + 0x5A827999u, r2s[i % 4]);
        a = d; d = c; c = b; b = t;
    }
    static const int r3k[16] = {0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15};
    static const int r3s[4] = {3, 9, 11, 15};
    for (int i = 0; i < 16; ++i) {
        std::uint32_t t = rotl(a + h(b, c, d) + x[r3k[i]] + 0x6ED9EBA1u, r3s[i % 4]);
        a = d; d = c; c = b; b = t;
    }
    // The block's result is added to the previous state, which chains the blocks together.
    state_[0] += a;
    state_[1] += b;
    state_[2] += c;
    state_[3] += d;
    OPENSSL_cleanse(x, sizeof x);
}

void Md4::update(const unsigned char* data, std::size_t len) {
    // Counts modulo 2^64, as MD4 defines the length.
    bitCount_ += static_cast<std::uint64_t>(len) * 8;
    while (len > 0) {
        std::size_t take = 64 - buffered_;
        if (take > len) take = len;
        std::memcpy(buffer_ + buffered_, data, take);
        buffered_ += take;
        data += take;
        len -= take;
        if (buffered_ == 64) {
            processBlock(buffer_);
            buffered_ = 0;
        }
    }
}

void Md4::final(unsigned char out[kDigestSize]) {
    // Saved first, because the update() calls below also count the padding.
    std::uint64_t bits = bitCount_;
    unsigned char tail[72] = {0x80};
    // Pads to 56 bytes modulo 64, leaving 8 for the length. Three buffered bytes get 53, and 60
    // get 60, spilling into another block. The result is 1..64, so tail is long enough.
    std::size_t padLen = (buffered_ < 56) ? (56 - buffered_) : (120 - buffered_);
    unsigned char length[8];
    for (int i = 0; i < 8; ++i) length[i] = static_cast<unsigned char>(bits >> (8 * i));
    update(tail, padLen);
    // These 8 bytes complete the block, so update() processes it and state_ is final before it is
    // written out, low byte first.
    update(length, 8);
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) out[4 * i + j] = static_cast<unsigned char>(state_[i] >> (8 * j));
    }
}

}  // namespace qxalg
