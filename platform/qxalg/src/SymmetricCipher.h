// Symmetric algorithms by identifier: raw ECB/CBC block encryption, the
// masking stream, multi-part encryption, CBC-MACs and CMAC.
#pragma once

#include "Bytes.h"
#include "qxa_ids.h"

#include <cstddef>
#include <memory>

namespace qxalg {

struct SymmInfo {
    int id;
    int keyLen;         // bytes
    int blockLen;       // bytes; 0 for the masking stream
    const char* ecb;    // EVP names; null: not available in software
    const char* cbc;
};

// Null for an identifier the library does not know.
const SymmInfo* findSymm(int id);

// Raw ECB or CBC over whole blocks (no padding), or the masking stream for
// algorithm 100. The output may be the input buffer; iv is not changed.
bool symmetricCrypt(int id, int mode, const unsigned char* key, int keyLen, const unsigned char* iv,
                    const unsigned char* in, int len, unsigned char* out, bool encrypt);

// Keystream of the masking stream: block i (64 bytes) = SHA-512(key || i as
// 32-bit big-endian). XOR with it is its own inverse.
class MaskingStream {
public:
    static constexpr int kKeyLen = 64;
    explicit MaskingStream(const unsigned char* key);
    bool apply(const unsigned char* in, std::size_t len, unsigned char* out);

private:
    bool refill();
    SecureBytes key_;
    SecureBytes block_;
    std::size_t used_ = 0;
    unsigned counter_ = 0;
};

// Multi-part encryption without padding.
class StreamEncryptor {
public:
    virtual ~StreamEncryptor() = default;
    // Encrypts what is complete; outLen (in/out) as in the public interface.
    virtual bool update(const unsigned char* in, int len, unsigned char* out, int* outLen) = 0;
    // Fails when a partial block is left over.
    virtual bool final(int* outLen) = 0;
};

std::unique_ptr<StreamEncryptor> newStreamEncryptor(int id, int mode, const unsigned char* key, int keyLen,
                                                    const unsigned char* iv);

// CBC-MAC with ISO/IEC 7816-4 padding: the chaining block starts as the IV
// (ivLen bytes, then 0x80 and zeros when shorter than a block); mac receives
// one block.
bool cbcMac(int id, const unsigned char* key, int keyLen, const unsigned char* iv, int ivLen,
            const unsigned char* data, std::size_t len, unsigned char* mac);

// CMAC of NIST SP 800-38B; mac receives one block.
bool cmac(int id, const unsigned char* key, int keyLen, const unsigned char* data, std::size_t len,
          unsigned char* mac);

}  // namespace qxalg
