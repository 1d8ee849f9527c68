// RSA on keys given by the caller: the key-file public key, the
// R_RSA_PUBLIC_KEY / R_RSA_PRIVATE_KEY records, PKCS#1 v1.5 blocks,
// verification and key generation.
#pragma once

#include "Ossl.h"
#include "qxa_ids.h"

#include <cstddef>

namespace qxalg {

struct RsaKey {
    PkeyPtr pkey;
    int modulusLen = 0;  // k, bytes
};

constexpr int kRsaMinModulusLen = 64;
constexpr int kRsaMaxModulusLen = 512;

// Key-file public key: 2 header bytes, modulus (keyLen - 7 bytes), 0x65, 0x03,
// 3-byte exponent.
bool rsaKeyFromKeyFile(const unsigned char* key, int keyLen, RsaKey& out);
bool rsaKeyFromRecord(const R_RSA_PUBLIC_KEY& record, RsaKey& out);
bool rsaKeyFromRecord(const R_RSA_PRIVATE_KEY& record, RsaKey& out);

// Public-key operation. pad 0: raw on a number of at most k bytes; pad 1:
// PKCS#1 v1.5 type-2 encryption. out receives k bytes.
bool rsaPublicEncrypt(const RsaKey& key, const unsigned char* in, int inLen, unsigned char* out, int pad);

// Private-key operation on k bytes. pad 0: raw, outLen = k; pad 1: the type-2
// padding is removed, outLen = the message length.
bool rsaPrivateDecrypt(const RsaKey& key, const unsigned char* in, int inLen, unsigned char* out, int pad,
                       std::size_t& outLen);

// PKCS#1 v1.5 type-1 block of modLen bytes over hash: with the DigestInfo of
// id (1-8, hash of the digest's size), or bare for ids 9 and 10.
bool rsaPkcs1SignBlock(int id, const unsigned char* hash, int hashLen, int modLen, unsigned char* block);

// Verification as QXA_RSA_Verify_QXKey documents it.
bool rsaVerify(const RsaKey& key, int id, const unsigned char* data, int dataLen, int mode, const unsigned char* sig,
               int sigLen);

bool rsaGenerate(int bits, R_RSA_PRIVATE_KEY& out);

}  // namespace qxalg
