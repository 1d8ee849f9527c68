// The exported QXA_ entry points: argument checks and the length conventions
// of the interface, then a hand-over to the library's modules. Nothing
// unwinds out: any exception becomes a failure result.
#define QXALG_DECLARE_PROTOTYPES 1
// Both macros have to be defined before qxalg_api.h is included, because a header sees only the
// macros defined above its include.
#define QXALG_BUILDING_LIBRARY 1
#include "qxalg_api.h"

#include "Base64.h"
#include "Digest.h"
#include "LockedHandles.h"
#include "Random.h"
#include "Rsa.h"
#include "Sm2.h"
#include "SymmetricCipher.h"
#include "X509Cert.h"

#include <algorithm>
#include <climits>
#include <cstring>

using namespace qxalg;

namespace {

// Turns the bool result of fn into the 1 or 0 of the interface. The catch-all also covers a failed
// allocation and the runtime_error of CryptoContext::instance(), so a C caller only sees 0.
template <class Fn>
short guarded(Fn&& fn) noexcept {
    try {
        return fn() ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

// The registries live as long as the process: a handle the caller never
// finished keeps OpenSSL objects, which must not be freed after OpenSSL's
// own clean-up.
LockedHandles<HashContext>& hashHandles() {
    static auto* registry = new LockedHandles<HashContext>();
    return *registry;
}

// Allocated and never deleted, for the reason given above hashHandles().
LockedHandles<StreamEncryptor>& streamHandles() {
    static auto* registry = new LockedHandles<StreamEncryptor>();
    return *registry;
}

// Null passes only together with length 0. Refusing negative lengths keeps the later casts to
// size_t from turning -1 into the largest size_t.
bool validInput(const void* p, int len) { return len >= 0 && (len == 0 || p != nullptr); }

// Identifiers arrive from callers as plain 32-bit numbers. A number beyond
// the values its enum type can hold (the smallest bit field that holds every
// enumerator) may not even be read as that type, so its bits are taken as an
// int and checked before the identifier is used; numbers within that range
// go on to the usual checks, which refuse those that name nothing.
template <class Enum>
bool holdable(const Enum& id, int highest) {
    static_assert(sizeof(Enum) == sizeof(int), "identifiers are 32-bit");
    int value;
    std::memcpy(&value, &id, sizeof value);
    return value >= 0 && value <= highest;
}
// The bounds follow from the bits needed: 10 takes four bits, hence 15; 211 takes eight, hence
// 255; mode 2 takes two, hence 3. Hash number 12 therefore passes here and is refused later by
// findHash(). An enumerator beyond its bound would need the bound raised.
bool knownId(const QXA_HashAID& id) { return holdable(id, 15); }      // enumerators 1..10
bool knownId(const QXA_SymmAID& id) { return holdable(id, 255); }     // 100..211
bool knownId(const QXA_SymmMode& mode) { return holdable(mode, 3); }  // 1..2
bool knownId(const QXA_AsymAID& id) { return holdable(id, 15); }      // 2..10

// Copies one decoded certificate field under the room-in, length-out rule.
bool putField(const Bytes& field, unsigned char* buf, int* len) {
    // A null length pointer means the caller does not want this field, which counts as success.
    if (len == nullptr) return true;
    const int size = static_cast<int>(field.size());
    if (buf == nullptr) {
        *len = size;
        return true;
    }
    // Too little room gives length 0, not the needed size; that size is reported only when buf is
    // null.
    if (*len < size) {
        *len = 0;
        return false;
    }
    if (size > 0) std::memcpy(buf, field.data(), field.size());
    *len = size;
    return true;
}

void clearLength(int* len) {
    if (len != nullptr) *len = 0;
}

}  // namespace

extern "C" {

// On entry *textLen is the room including the terminating zero; after success it is the text
// length without it. Five bytes encode to 8 characters, so a query reports 9 and a successful call
// 8.
short QXA_Base64_Encode(const unsigned char* data, int dataLen, char* text, int* textLen) {
    return guarded([&] {
        // INT_MAX / 4 is 536870911, so the longest accepted input is 1610612730 bytes. That gives
        // 2147483640 characters, which still fits an int with the terminator added.
        if (textLen == nullptr || !validInput(data, dataLen) || dataLen > (INT_MAX / 4) * 3 - 3) return false;
        const int chars = static_cast<int>(base64EncodedLength(static_cast<std::size_t>(dataLen)));
        if (text == nullptr || *textLen < chars + 1) {
            // Both cases report the needed room, but only the query with a null buffer counts as
            // success.
            const bool query = text == nullptr;
            *textLen = chars + 1;
            return query;
        }
        std::string encoded = base64Encode(data, static_cast<std::size_t>(dataLen));
        // The extra byte copies the terminating zero, which the room check has already counted.
        std::memcpy(text, encoded.c_str(), encoded.size() + 1);
        *textLen = chars;
        return true;
    });
}

short QXA_Base64_Decode(const char* text, unsigned char* out, int* outLen) {
    return guarded([&] {
        if (text == nullptr || outLen == nullptr) return false;
        // The text is decoded in full before any length is reported, so a size query also fails on
        // malformed text. The wiping buffer is used because the decoded bytes may be secret.
        SecureBytes decoded;
        if (!base64Decode(text, decoded) || decoded.size() > static_cast<std::size_t>(INT_MAX)) return false;
        const int size = static_cast<int>(decoded.size());
        if (out == nullptr || *outLen < size) {
            // As in encoding, a short buffer and a query both receive the needed size, and only
            // the query returns 1. The size has no terminator in it.
            const bool query = out == nullptr;
            *outLen = size;
            return query;
        }
        if (size > 0) std::memcpy(out, decoded.data(), decoded.size());
        *outLen = size;
        return true;
    });
}

short QXA_Hash(QXA_HashAID id, const unsigned char* data, int dataLen, unsigned char* digest) {
    return guarded([&] {
        // The order matters: the identifier is tested before it is used as one, and the length
        // before it is cast. No room is passed for digest, so the caller has to size it by
        // QXA_GetHashValueSize().
        return knownId(id) && digest != nullptr && validInput(data, dataLen) &&
               hashOnce(id, data, static_cast<std::size_t>(dataLen), digest);
    });
}

short QXA_Hash_Init(QXA_HashAID id, long* handle) {
    return guarded([&] {
        if (!knownId(id) || handle == nullptr) return false;
        std::unique_ptr<HashContext> ctx = newHashContext(id);
        // *handle is written only after a context exists, so on failure the caller's variable
        // keeps its old value.
        if (!ctx) return false;
        *handle = hashHandles().add(std::move(ctx));
        return true;
    });
}

short QXA_Hash_Update(long handle, const unsigned char* data, int dataLen) {
    return guarded([&] {
        // Null data with length 0 passes, and both kinds of HashContext accept it without changing
        // the digest.
        if (!validInput(data, dataLen)) return false;
        return hashHandles().with(handle, [&](HashContext& ctx) {
            return ctx.update(data, static_cast<std::size_t>(dataLen));
        });
    });
}

short QXA_Hash_Final(long handle, unsigned char* digest) {
    return guarded([&] {
        // Ownership comes out of the registry before digest is looked at, so the context is
        // destroyed when this call ends, even if digest is null or finalisation fails.
        std::unique_ptr<HashContext> ctx = hashHandles().take(handle);
        return ctx && digest != nullptr && ctx->final(digest);
    });
}

// Computes the user hash for the default user identifier from a public point given as two 32-byte
// coordinates. zLen is output only and may be null, so z must already have room for
// QXA_SM3_DIGEST_LEN bytes.
short QXA_SM3ZA(const unsigned char* x, int xLen, const unsigned char* y, int yLen, unsigned char* z, int* zLen) {
    return guarded([&] {
        if (x == nullptr || y == nullptr || z == nullptr || xLen != 32 || yLen != 32) return false;
        if (!Sm2Curve::recommended().userHash(kSm2DefaultUserId, sizeof kSm2DefaultUserId, x, y, z)) return false;
        if (zLen != nullptr) *zLen = QXA_SM3_DIGEST_LEN;
        return true;
    });
}

short QXA_Encrypt(QXA_SymmAID alg, QXA_SymmMode mode, const unsigned char* key, int keyLen, int /*reserved*/,
                  const unsigned char* iv, const unsigned char* in, int inLen, unsigned char* out) {
    return guarded([&] {
        // Only the identifiers are checked here, before they are used as enum values; key, IV,
        // buffers and lengths go on as given. The last argument, true, selects encryption.
        return knownId(alg) && knownId(mode) && symmetricCrypt(alg, mode, key, keyLen, iv, in, inLen, out, true);
    });
}

short QXA_Decrypt(QXA_SymmAID alg, QXA_SymmMode mode, const unsigned char* key, int keyLen, int /*reserved*/,
                  const unsigned char* iv, const unsigned char* in, int inLen, unsigned char* out) {
    return guarded([&] {
        // Same path as QXA_Encrypt, with false selecting decryption.
        return knownId(alg) && knownId(mode) && symmetricCrypt(alg, mode, key, keyLen, iv, in, inLen, out, false);
    });
}

// Starts an encryption that is fed through QXA_StreamEncrypt_Update and ended by
// QXA_StreamEncrypt_Final. Each successful start needs its Final, because the registry owns the
// encryptor until then.
short QXA_StreamEncrypt_Init(QXA_SymmAID alg, QXA_SymmMode mode, const unsigned char* key, int keyLen,
                             const unsigned char* iv, long* handle) {
    return guarded([&] {
        if (!knownId(alg) || !knownId(mode) || handle == nullptr) return false;
        std::unique_ptr<StreamEncryptor> encryptor = newStreamEncryptor(alg, mode, key, keyLen, iv);
        if (!encryptor) return false;
        *handle = streamHandles().add(std::move(encryptor));
        return true;
    });
}

short QXA_StreamEncrypt_Update(long handle, const unsigned char* in, int inLen, unsigned char* out, int* outLen) {
    return guarded([&] {
        return streamHandles().with(handle, [&](StreamEncryptor& encryptor) {
            // The input and both output arguments are passed on as given, and the encryptor's own
            // result decides between 1 and 0.
            return encryptor.update(in, inLen, out, outLen);
        });
    });
}

// The out buffer is ignored and nothing is written to it; only outLen reaches the encryptor. The
// encryptor is destroyed on return whether or not its final() succeeds.
short QXA_StreamEncrypt_Final(long handle, unsigned char* /*out*/, int* outLen) {
    return guarded([&] {
        std::unique_ptr<StreamEncryptor> encryptor = streamHandles().take(handle);
        return encryptor && encryptor->final(outLen);
    });
}

// *macLen is the room on entry and the block length on return. With a 16-byte block, room for 8
// returns 0 and sets *macLen to 16.
short QXA_CMAC(QXA_SymmAID alg, const unsigned char* key, int keyLen, const unsigned char* data, int dataLen,
               unsigned char* mac, int* macLen) {
    return guarded([&] {
        if (!knownId(alg)) return false;
        const SymmInfo* info = findSymm(alg);
        // A block length of 0 is refused because CMAC is built on a block cipher and its result
        // here is one block long.
        if (info == nullptr || info->blockLen == 0 || macLen == nullptr || !validInput(data, dataLen)) return false;
        // The length question is answered before the key is used, so a successful query says
        // nothing about the key.
        if (mac == nullptr || *macLen < info->blockLen) {
            const bool query = mac == nullptr;
            *macLen = info->blockLen;
            return query;
        }
        if (!cmac(alg, key, keyLen, data, static_cast<std::size_t>(dataLen), mac)) return false;
        *macLen = info->blockLen;
        return true;
    });
}

short QXA_RSA_PubKey_Encrypt_QXKey(const unsigned char* key, int keyLen, const unsigned char* in, int inLen,
                                   unsigned char* out, short pad) {
    return guarded([&] {
        RsaKey rsa;
        // The && order keeps an unfilled rsa from being used when the key cannot be read. No
        // output room is passed, so out must be large enough beforehand.
        return rsaKeyFromKeyFile(key, keyLen, rsa) && rsaPublicEncrypt(rsa, in, inLen, out, pad);
    });
}

short QXA_RSA_PubKey_Encrypt_RSAEuro(const R_RSA_PUBLIC_KEY* key, const unsigned char* in, int inLen,
                                     unsigned char* out, short pad) {
    return guarded([&] {
        RsaKey rsa;
        // The null test has to come first, since the record is dereferenced to build the key.
        return key != nullptr && rsaKeyFromRecord(*key, rsa) && rsaPublicEncrypt(rsa, in, inLen, out, pad);
    });
}

// Stands outside guarded() because its result is not just 1 or 0: with pad 0 success returns 1,
// with any other pad it returns the number of decrypted bytes. A 20-byte message recovered with
// padding thus returns 20.
short QXA_RSA_PriKey_Decrypt_RSAEuro(const R_RSA_PRIVATE_KEY* key, const unsigned char* in, int inLen,
                                     unsigned char* out, short pad) {
    try {
        RsaKey rsa;
        std::size_t outLen = 0;
        if (key == nullptr || !rsaKeyFromRecord(*key, rsa) || !rsaPrivateDecrypt(rsa, in, inLen, out, pad, outLen)) {
            return 0;
        }
        return pad == 0 ? 1 : static_cast<short>(outLen);
    } catch (...) {
        return 0;
    }
}

short QXA_RSA_Verify_QXKey(const unsigned char* key, int keyLen, QXA_HashAID id, const unsigned char* data,
                           int dataLen, short mode, const unsigned char* sig, int sigLen) {
    return guarded([&] {
        RsaKey rsa;
        // The hash identifier is checked before the key is parsed, and the signature is only
        // looked at once the key has loaded.
        return knownId(id) && rsaKeyFromKeyFile(key, keyLen, rsa) && rsaVerify(rsa, id, data, dataLen, mode, sig, sigLen);
    });
}

short QXA_RSA_Verify_RSAEuro(const R_RSA_PUBLIC_KEY* key, QXA_HashAID id, const unsigned char* data, int dataLen,
                             short mode, const unsigned char* sig, int sigLen) {
    return guarded([&] {
        RsaKey rsa;
        // Differs from QXA_RSA_Verify_QXKey only in the key's source, a record that must not be
        // null.
        return knownId(id) && key != nullptr && rsaKeyFromRecord(*key, rsa) && rsaVerify(rsa, id, data, dataLen, mode, sig, sigLen);
    });
}

// No key is passed in, so this only lays out the padded block for a modulus of modLen; the
// private-key operation is a separate step for the caller.
short QXA_RSA_Sign_PKCS1Padding(QXA_HashAID id, const unsigned char* hash, int hashLen, int modLen,
                                unsigned char* block) {
    return guarded([&] { return knownId(id) && rsaPkcs1SignBlock(id, hash, hashLen, modLen, block); });
}

short QXA_RSA_GenKey(int bits, R_RSA_PRIVATE_KEY* key, int* keyLen) {
    return guarded([&] {
        if (key == nullptr || !rsaGenerate(bits, *key)) return false;
        // The reported length is the size of the whole key record, not the modulus length, and is
        // the same for any value of bits.
        if (keyLen != nullptr) *keyLen = static_cast<int>(sizeof(R_RSA_PRIVATE_KEY));
        return true;
    });
}

short QXA_SM2_VerifySignature(const unsigned char* pub, const unsigned char* digest, int digestLen,
                              const unsigned char* sig, int sigLen) {
    return guarded([&] {
        // Both lengths must match exactly: a 32-byte digest and a 64-byte signature. The key's
        // length is not passed, so pub must point to a complete key.
        return pub != nullptr && digest != nullptr && sig != nullptr && digestLen == 32 && sigLen == 64 &&
               sm2Verify(Sm2Curve::recommended(), pub, digest, sig);
    });
}

short QXA_SM2_Sign(const unsigned char* pri, const unsigned char* digest, int digestLen, unsigned char* sig,
                   int sigLen) {
    return guarded([&] {
        // Here sigLen is the room in sig, so more than 64 is accepted, whereas verification wants
        // exactly 64.
        return pri != nullptr && digest != nullptr && sig != nullptr && digestLen == 32 && sigLen >= 64 &&
               sm2Sign(Sm2Curve::recommended(), pri, digest, sig);
    });
}

short QXA_SM2_Encrypt(const unsigned char* pub, const unsigned char* in, int inLen, unsigned char* out,
                      int* outLen) {
    return guarded([&] {
        // Empty input is refused, and the upper bound keeps the addition below from overflowing an
        // int.
        if (pub == nullptr || in == nullptr || outLen == nullptr || inLen < 1 ||
            inLen > INT_MAX - QXA_SM2_CIPHER_OVERHEAD) {
            return false;
        }
        const int total = inLen + QXA_SM2_CIPHER_OVERHEAD;
        // With a null out only the size is reported. Otherwise *outLen is not read as room, so out
        // must already hold inLen plus the overhead.
        if (out == nullptr) {
            *outLen = total;
            return true;
        }
        SecureBytes plain(in, in + inLen);  // the output may overlap the input
        if (!sm2Encrypt(Sm2Curve::recommended(), pub, plain.data(), plain.size(), out)) return false;
        *outLen = total;
        return true;
    });
}

short QXA_SM2_Decrypt(const unsigned char* pri, const unsigned char* in, int inLen, unsigned char* out,
                      int* outLen) {
    return guarded([&] {
        // The input must be longer than the overhead alone, so total is at least 1, matching
        // encryption's refusal of empty input.
        if (pri == nullptr || in == nullptr || outLen == nullptr || inLen <= QXA_SM2_CIPHER_OVERHEAD) return false;
        const int total = inLen - QXA_SM2_CIPHER_OVERHEAD;
        // The size follows from the input length alone; a successful query does not mean that the
        // ciphertext will decrypt.
        if (out == nullptr) {
            *outLen = total;
            return true;
        }
        if (!sm2Decrypt(Sm2Curve::recommended(), pri, in, static_cast<std::size_t>(inLen), out)) return false;
        *outLen = total;
        return true;
    });
}

short QXA_ReverseMemCopy(unsigned char* dst, const unsigned char* src, int len) {
    return guarded([&] {
        if (len < 0 || (len > 0 && (dst == nullptr || src == nullptr))) return false;
        // Returns before the pointers are used, so both may be null when len is 0.
        if (len == 0) return true;
        SecureBytes copy(src, src + len);  // the regions may overlap
        std::reverse_copy(copy.begin(), copy.end(), dst);
        return true;
    });
}

short QXA_ReverseData(unsigned char* buf, int len) {
    return guarded([&] {
        if (!validInput(buf, len)) return false;
        // Works in place by swapping from both ends: 01 02 03 becomes 03 02 01, with the middle
        // byte of an odd length unmoved.
        if (len > 0) std::reverse(buf, buf + len);
        return true;
    });
}

// The key and IV lengths are fixed at 16 and 8 bytes, so the caller must supply at least that much
// behind each pointer.
short QXA_DesMAC(const unsigned char* key, const unsigned char* iv, const unsigned char* data, int dataLen,
                 unsigned char* mac) {
    return guarded([&] {
        return key != nullptr && iv != nullptr && validInput(data, dataLen) &&
               cbcMac(QXA_SYMM_DES2, key, 16, iv, 8, data, static_cast<std::size_t>(dataLen), mac);
    });
}

short QXA_SM4MAC(const unsigned char* iv, int ivLen, const unsigned char* data, int dataLen, unsigned char* mac,
                 const unsigned char* key) {
    return guarded([&] {
        // The key is taken as 16 bytes, but iv goes on with the caller's ivLen and, unlike in
        // QXA_DesMAC, is not tested for null here.
        return key != nullptr && validInput(data, dataLen) &&
               cbcMac(QXA_SYMM_SM4, key, 16, iv, ivLen, data, static_cast<std::size_t>(dataLen), mac);
    });
}

short QXA_Random(unsigned char* buf, int len) {
    return guarded([&] { return validInput(buf, len) && systemRandom(buf, static_cast<std::size_t>(len)); });
}

int QXA_GetHashValueSize(QXA_HashAID id) {
    if (!knownId(id)) return 0;
    const HashInfo* info = findHash(id);
    // 0 serves as the answer for an identifier without a digest; no row of kHashes has that size.
    return info == nullptr ? 0 : info->size;
}

int QXA_GetSymmBlockSize(QXA_SymmAID id) {
    if (!knownId(id)) return 0;
    const SymmInfo* info = findSymm(id);
    // 0 can stand for an unknown identifier or for an entry whose blockLen is 0, the same value
    // that makes QXA_CMAC refuse it.
    return info == nullptr ? 0 : info->blockLen;
}

int QXA_GetSymmKeySize(QXA_SymmAID id) {
    if (!knownId(id)) return 0;
    const SymmInfo* info = findSymm(id);
    return info == nullptr ? 0 : info->keyLen;
}

int QXA_GetAsymKeyBits(QXA_AsymAID id) {
    if (!knownId(id)) return 0;
    switch (id) {
        case QXA_ASYM_RSA1024: return 1024;
        case QXA_ASYM_RSA2048: return 2048;
        case QXA_ASYM_RSA4096: return 4096;
        case QXA_ASYM_EC192: return 192;
        case QXA_ASYM_EC256: return 256;
        case QXA_ASYM_EC384: return 384;
        case QXA_ASYM_SM2: return 256;
        // Reached by values that pass knownId() but have no case above, such as 15.
        default: return 0;
    }
}

short QXA_DecodeX509Cert(const unsigned char* der, int derLen, unsigned char* label, int* labelLen,
                         unsigned char* serial, int* serialLen, unsigned char* id, int* idLen,
                         unsigned char* subject, int* subjectLen, unsigned char* issuer, int* issuerLen,
                         unsigned long* keyAlg) {
    // Gathered in one array so that both failure paths can reset every length. Each pointer may be
    // null, which clearLength() allows.
    int* lengths[] = {labelLen, serialLen, idLen, subjectLen, issuerLen};
    try {
        CertificateFields fields;
        if (der == nullptr || derLen <= 0 || !decodeCertificate(der, static_cast<std::size_t>(derLen), fields)) {
            for (int* len : lengths) clearLength(len);
            if (keyAlg != nullptr) *keyAlg = 0;
            return 0;
        }
        bool fits = true;
        // &= is used rather than && so that every field is attempted even after one did not fit.
        // If only the subject is too long, its length becomes 0 and the call returns 0, yet the
        // other fields are still delivered.
        fits &= putField(fields.label, label, labelLen);
        fits &= putField(fields.serial, serial, serialLen);
        fits &= putField(fields.identifier, id, idLen);
        fits &= putField(fields.subject, subject, subjectLen);
        fits &= putField(fields.issuer, issuer, issuerLen);
        if (keyAlg != nullptr) *keyAlg = fields.keyAlg;
        return fits ? 1 : 0;
    } catch (...) {
        for (int* len : lengths) clearLength(len);
        return 0;
    }
}

short QXA_VerifyUseX509Cert(const unsigned char* der, int derLen, const unsigned char* data, int dataLen,
                            const unsigned char* sig, int sigLen, QXA_HashAID id) {
    return guarded([&] {
        // Signed data may be empty, but the certificate and the signature may not. All lengths are
        // checked before the casts to size_t.
        return knownId(id) && der != nullptr && derLen > 0 && validInput(data, dataLen) && sig != nullptr && sigLen > 0 &&
               verifyWithCertificate(der, static_cast<std::size_t>(derLen), data, static_cast<std::size_t>(dataLen),
                                     sig, static_cast<std::size_t>(sigLen), id);
    });
}

}  // extern "C"
