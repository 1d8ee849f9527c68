// RSA over OpenSSL's EVP_PKEY in the library's own context.
#include "Rsa.h"

#include "CryptoContext.h"
#include "Digest.h"
#include "Bytes.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/rsa.h>

#include <cstring>

namespace qxalg {

namespace {

// Turns caller-supplied key bytes or records into OpenSSL RSA keys and runs public, private,
// verification and key generation operations. The loaders check modulus and exponent first, then
// pass the numbers to buildRsaKey, whose EVP_PKEY is owned by an RsaKey next to the modulus length
// k. That length sets buffer sizes and padding limits in the later operations, so a key must be
// loaded before it is used. Verification builds the expected block and compares it with the output
// of the raw public operation. Generation goes the other way and fills a private-key record.
bool isZero(const unsigned char* p, std::size_t n) {
    unsigned char acc = 0;
    // ORs all the bytes with no early exit, so the running time does not depend on where the first
    // nonzero byte sits.
    for (std::size_t i = 0; i < n; ++i) acc |= p[i];
    return acc == 0;
}

// Builds an RSA EVP_PKEY from its numbers; d and the CRT values may be null.
PkeyPtr buildRsaKey(const BIGNUM* n, const BIGNUM* e, const BIGNUM* d, const BIGNUM* p, const BIGNUM* q,
                    const BIGNUM* dp, const BIGNUM* dq, const BIGNUM* qinv) {
    // The builder keeps references to the pushed numbers until OSSL_PARAM_BLD_to_param copies
    // them, so the caller's BIGNUMs must stay alive until then.
    ParamBldPtr bld(OSSL_PARAM_BLD_new());
    if (!bld) return nullptr;
    if (OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_N, n) != 1 ||
        OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_E, e) != 1) {
        return nullptr;
    }
    if (d != nullptr && OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_D, d) != 1) return nullptr;
    // p stands for the whole CRT set: when it is given, q, dp, dq and qinv must be given too.
    if (p != nullptr) {
        if (OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_FACTOR1, p) != 1 ||
            OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_FACTOR2, q) != 1 ||
            OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_EXPONENT1, dp) != 1 ||
            OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_EXPONENT2, dq) != 1 ||
            OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_COEFFICIENT1, qinv) != 1) {
            return nullptr;
        }
    }
    ParamsPtr params(OSSL_PARAM_BLD_to_param(bld.get()));
    if (!params) return nullptr;
    PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_name(CryptoContext::instance().libctx(), "RSA", nullptr));
    if (!ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1) return nullptr;
    EVP_PKEY* pkey = nullptr;
    // The selection follows d: with it the key can decrypt, without it only the public operations
    // work.
    int selection = d != nullptr ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY;
    if (EVP_PKEY_fromdata(ctx.get(), &pkey, selection, params.get()) != 1) return nullptr;
    return PkeyPtr(pkey);
}

bool modulusFits(const BIGNUM* n, int k) {
    // The byte length must be exactly k, so a modulus with a zero leading byte is refused. Later
    // code relies on this when it sizes buffers by k. An even number cannot be a product of two
    // odd primes.
    return k >= kRsaMinModulusLen && k <= kRsaMaxModulusLen && BN_num_bytes(n) == k && BN_is_odd(n);
}

// An even exponent shares the factor 2 with p - 1 and so has no inverse, and e = 1 would leave the
// message unchanged. Zero is even and fails as well.
bool publicExponentValid(const BIGNUM* e) { return BN_is_odd(e) && !BN_is_one(e); }

// Rounds up to whole bytes: 1024 bits give 1031 / 8 = 128, and 1025 bits give 1032 / 8 = 129.
int recordModulusLen(unsigned short bits) { return (static_cast<int>(bits) + 7) / 8; }

}  // namespace

bool rsaKeyFromKeyFile(const unsigned char* key, int keyLen, RsaKey& out) {
    if (key == nullptr) return false;
    // Seven bytes are not modulus: two header, two tag and length, three exponent. With keyLen
    // 135, k is 128, the tag sits at offset 130, the length at 131 and the exponent at 132 to 134.
    const int k = keyLen - 7;
    // This range check must come before the reads below, because their offsets are computed from
    // k.
    if (k < kRsaMinModulusLen || k > kRsaMaxModulusLen) return false;
    if (key[2 + k] != QXA_RSA_KEYFILE_EXP_TAG || key[3 + k] != QXA_RSA_KEYFILE_EXP_LEN) return false;
    BnPtr n = bnFromBytes(key + 2, k);
    BnPtr e = bnFromBytes(key + 4 + k, 3);
    if (!n || !e || !modulusFits(n.get(), k) || !publicExponentValid(e.get())) return false;
    out.pkey = buildRsaKey(n.get(), e.get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    // The length is set even if the build failed; pkey is then null, and the operations test it
    // before doing anything.
    out.modulusLen = k;
    return static_cast<bool>(out.pkey);
}

bool rsaKeyFromRecord(const R_RSA_PUBLIC_KEY& record, RsaKey& out) {
    const int k = recordModulusLen(record.bits);
    if (k > MAX_RSA_MODULUS_LEN) return false;
    // The whole field is read, so the number must be right-aligned with zeros in front. Stray
    // nonzero bytes there make it longer than k bytes and modulusFits refuses it.
    BnPtr n = bnFromBytes(record.modulus, MAX_RSA_MODULUS_LEN);
    BnPtr e = bnFromBytes(record.exponent, MAX_RSA_MODULUS_LEN);
    if (!n || !e || !modulusFits(n.get(), k) || !publicExponentValid(e.get())) return false;
    out.pkey = buildRsaKey(n.get(), e.get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    out.modulusLen = k;
    return static_cast<bool>(out.pkey);
}

// Loads the private record with the same alignment and modulus rules as the public one, and also
// requires a nonzero private exponent.
bool rsaKeyFromRecord(const R_RSA_PRIVATE_KEY& record, RsaKey& out) {
    const int k = recordModulusLen(record.bits);
    if (k > MAX_RSA_MODULUS_LEN) return false;
    BnPtr n = bnFromBytes(record.modulus, MAX_RSA_MODULUS_LEN);
    BnPtr e = bnFromBytes(record.publicExponent, MAX_RSA_MODULUS_LEN);
    BnPtr d = bnFromBytes(record.exponent, MAX_RSA_MODULUS_LEN);
    if (!n || !e || !d || !modulusFits(n.get(), k) || !publicExponentValid(e.get()) || BN_is_zero(d.get())) {
        return false;
    }
    BN_set_flags(d.get(), BN_FLG_CONSTTIME);
    // The CRT values are used when all of them are present.
    const bool hasCrt = !isZero(record.prime[0], MAX_RSA_PRIME_LEN) && !isZero(record.prime[1], MAX_RSA_PRIME_LEN) &&
                        !isZero(record.primeExponent[0], MAX_RSA_PRIME_LEN) &&
                        !isZero(record.primeExponent[1], MAX_RSA_PRIME_LEN) &&
                        !isZero(record.coefficient, MAX_RSA_PRIME_LEN);
    // One zero value among the five is enough to drop the set; the key is then built from n, e and
    // d alone.
    if (hasCrt) {
        BnPtr p = bnFromBytes(record.prime[0], MAX_RSA_PRIME_LEN);
        BnPtr q = bnFromBytes(record.prime[1], MAX_RSA_PRIME_LEN);
        BnPtr dp = bnFromBytes(record.primeExponent[0], MAX_RSA_PRIME_LEN);
        BnPtr dq = bnFromBytes(record.primeExponent[1], MAX_RSA_PRIME_LEN);
        BnPtr qinv = bnFromBytes(record.coefficient, MAX_RSA_PRIME_LEN);
        if (!p || !q || !dp || !dq || !qinv) return false;
        out.pkey = buildRsaKey(n.get(), e.get(), d.get(), p.get(), q.get(), dp.get(), dq.get(), qinv.get());
    } else {
        out.pkey = buildRsaKey(n.get(), e.get(), d.get(), nullptr, nullptr, nullptr, nullptr, nullptr);
    }
    out.modulusLen = k;
    return static_cast<bool>(out.pkey);
}

bool rsaPublicEncrypt(const RsaKey& key, const unsigned char* in, int inLen, unsigned char* out, int pad) {
    const int k = key.modulusLen;
    // A null pkey marks an RsaKey that was never loaded or whose build failed.
    if (!key.pkey || in == nullptr || out == nullptr || inLen < 0) return false;
    PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(CryptoContext::instance().libctx(), key.pkey.get(), nullptr));
    if (!ctx || EVP_PKEY_encrypt_init(ctx.get()) != 1) return false;
    SecureBytes input;
    if (pad == 0) {
        // The raw operation needs exactly k input bytes, so shorter input gets zeros in front,
        // which keeps its value. With k = 128 and inLen = 3, the data lands at offset 125.
        if (inLen > k) return false;
        input.assign(static_cast<std::size_t>(k), 0);  // left-padded big-endian number
        std::memcpy(input.data() + (k - inLen), in, static_cast<std::size_t>(inLen));
        if (EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_NO_PADDING) != 1) return false;
    } else if (pad == 1) {
        // Type-2 padding takes at least 11 bytes: 00, 02, eight or more random nonzero bytes and a
        // closing 00. With k = 128 the message can hold at most 117 bytes.
        if (inLen > k - 11) return false;
        input.assign(in, in + inLen);
        if (EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1) return false;
    } else {
        return false;
    }
    // The result goes to a scratch buffer first, so out stays untouched if the operation fails.
    SecureBytes result(static_cast<std::size_t>(k));
    std::size_t outLen = result.size();
    if (EVP_PKEY_encrypt(ctx.get(), result.data(), &outLen, input.data(), input.size()) != 1) return false;
    if (outLen > static_cast<std::size_t>(k)) return false;
    // Right-aligns the result, so the caller gets k bytes even if OpenSSL reports fewer.
    std::memset(out, 0, static_cast<std::size_t>(k) - outLen);
    std::memcpy(out + (k - outLen), result.data(), outLen);
    return true;
}

bool rsaPrivateDecrypt(const RsaKey& key, const unsigned char* in, int inLen, unsigned char* out, int pad,
                       std::size_t& outLen) {
    const int k = key.modulusLen;
    // Ciphertext must be exactly k bytes; a caller holding a number with its leading zeros
    // stripped has to pad it first.
    if (!key.pkey || in == nullptr || out == nullptr || inLen != k) return false;
    PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(CryptoContext::instance().libctx(), key.pkey.get(), nullptr));
    if (!ctx || EVP_PKEY_decrypt_init(ctx.get()) != 1) return false;
    if (pad != 0 && pad != 1) return false;
    if (EVP_PKEY_CTX_set_rsa_padding(ctx.get(), pad == 0 ? RSA_NO_PADDING : RSA_PKCS1_PADDING) != 1) return false;
    SecureBytes result(static_cast<std::size_t>(k));
    std::size_t n = result.size();
    if (EVP_PKEY_decrypt(ctx.get(), result.data(), &n, in, static_cast<std::size_t>(inLen)) != 1) return false;
    if (pad == 0) {
        if (n > static_cast<std::size_t>(k)) return false;
        std::memset(out, 0, static_cast<std::size_t>(k) - n);
        std::memcpy(out + (k - n), result.data(), n);
        outLen = static_cast<std::size_t>(k);
    } else {
        // A type-2 message cannot exceed k - 11 bytes. Only n bytes of out are written here, so
        // the caller must rely on outLen and not on k.
        if (n > static_cast<std::size_t>(k - 11)) return false;
        std::memcpy(out, result.data(), n);
        outLen = n;
    }
    return true;
}

// Writes 00 01 FF..FF 00 followed by T, where T is the hash, preceded by its DigestInfo for the
// numbered hash ids. The block is deterministic, which lets rsaVerify rebuild it.
bool rsaPkcs1SignBlock(int id, const unsigned char* hash, int hashLen, int modLen, unsigned char* block) {
    if (hash == nullptr || block == nullptr || hashLen < 0 || modLen > kRsaMaxModulusLen) return false;
    const unsigned char* prefix = nullptr;
    std::size_t prefixLen = 0;
    if (id != QXA_HASH_PKCS1_RAW && id != QXA_HASH_NONE) {
        const HashInfo* info = findHash(id);
        if (info == nullptr || hashLen != info->size) return false;
        prefix = info->digestInfo;
        prefixLen = info->digestInfoLen;
    }
    const std::size_t tLen = prefixLen + static_cast<std::size_t>(hashLen);
    // The 11 bytes are the three fixed ones plus at least eight of FF. Checking here also keeps
    // the unsigned subtraction below from wrapping.
    if (modLen < 0 || static_cast<std::size_t>(modLen) < tLen + 11) return false;
    // For a bare 16-byte hash and modLen 64, this gives 64 - 16 - 3 = 45 bytes of FF, and 3 + 45 +
    // 16 fills the block.
    const std::size_t psLen = static_cast<std::size_t>(modLen) - tLen - 3;
    block[0] = 0x00;
    block[1] = 0x01;
    std::memset(block + 2, 0xFF, psLen);
    block[2 + psLen] = 0x00;
    if (prefixLen > 0) std::memcpy(block + 3 + psLen, prefix, prefixLen);
    std::memcpy(block + 3 + psLen + prefixLen, hash, static_cast<std::size_t>(hashLen));
    return true;
}

// Computes the block a correct signature must open to, then opens the signature and compares all k
// bytes. Nothing is parsed out of the recovered block, so altered padding or extra trailing data
// makes the comparison fail.
bool rsaVerify(const RsaKey& key, int id, const unsigned char* data, int dataLen, int mode, const unsigned char* sig,
               int sigLen) {
    const int k = key.modulusLen;
    if (!key.pkey || data == nullptr || sig == nullptr || dataLen < 0) return false;
    if (mode != 0 && mode != 1) return false;
    if (sigLen != k) return false;

    Bytes expected(static_cast<std::size_t>(k));
    // Without a hash id, data is itself the complete block, padding included, and must therefore
    // be k bytes long.
    if (id == QXA_HASH_NONE) {
        if (dataLen != k) return false;
        std::memcpy(expected.data(), data, static_cast<std::size_t>(k));
    } else if (id == QXA_HASH_PKCS1_RAW) {
        if (!rsaPkcs1SignBlock(id, data, dataLen, k, expected.data())) return false;
    } else {
        const HashInfo* info = findHash(id);
        if (info == nullptr) return false;
        unsigned char digest[64];
        // Mode 1 hashes data here; mode 0 takes data as the finished digest, whose length must
        // match the hash exactly.
        if (mode == 1) {
            if (!hashOnce(id, data, static_cast<std::size_t>(dataLen), digest)) return false;
        } else {
            if (dataLen != info->size) return false;
            std::memcpy(digest, data, static_cast<std::size_t>(dataLen));
        }
        if (!rsaPkcs1SignBlock(id, digest, info->size, k, expected.data())) return false;
    }

    // The signature must be a number below the modulus; the raw operation
    // refuses anything else.
    Bytes recovered(static_cast<std::size_t>(k));
    if (!rsaPublicEncrypt(key, sig, sigLen, recovered.data(), 0)) return false;
    return CRYPTO_memcmp(recovered.data(), expected.data(), static_cast<std::size_t>(k)) == 0;
}

// Generates a key and exports it into the fixed-size record. The fields are filled in a local
// copy, so out changes only when the whole export has succeeded.
bool rsaGenerate(int bits, R_RSA_PRIVATE_KEY& out) {
    if (bits != 1024 && bits != 2048) return false;
    PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_name(CryptoContext::instance().libctx(), "RSA", nullptr));
    if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1) return false;
    if (EVP_PKEY_CTX_set_rsa_keygen_bits(ctx.get(), bits) != 1) return false;
    EVP_PKEY* raw = nullptr;
    if (EVP_PKEY_generate(ctx.get(), &raw) != 1) return false;
    PkeyPtr pkey(raw);

    struct Field {
        const char* name;
        unsigned char* dest;
        int size;
    };
    R_RSA_PRIVATE_KEY record;
    std::memset(&record, 0, sizeof record);
    // Wipes the local copy on each return path, since it holds the private exponent and the
    // primes.
    ScopedWipe wipeRecord(&record, sizeof record);
    const Field fields[] = {
        {OSSL_PKEY_PARAM_RSA_N, record.modulus, MAX_RSA_MODULUS_LEN},
        {OSSL_PKEY_PARAM_RSA_E, record.publicExponent, MAX_RSA_MODULUS_LEN},
        {OSSL_PKEY_PARAM_RSA_D, record.exponent, MAX_RSA_MODULUS_LEN},
        {OSSL_PKEY_PARAM_RSA_FACTOR1, record.prime[0], MAX_RSA_PRIME_LEN},
        {OSSL_PKEY_PARAM_RSA_FACTOR2, record.prime[1], MAX_RSA_PRIME_LEN},
        {OSSL_PKEY_PARAM_RSA_EXPONENT1, record.primeExponent[0], MAX_RSA_PRIME_LEN},
        {OSSL_PKEY_PARAM_RSA_EXPONENT2, record.primeExponent[1], MAX_RSA_PRIME_LEN},
        {OSSL_PKEY_PARAM_RSA_COEFFICIENT1, record.coefficient, MAX_RSA_PRIME_LEN},
    };
    for (const Field& field : fields) {
        BIGNUM* value = nullptr;
        if (EVP_PKEY_get_bn_param(pkey.get(), field.name, &value) != 1) return false;
        // EVP_PKEY_get_bn_param allocated the number because value was null, so it must be freed
        // here; BnPtr also clears it.
        BnPtr owned(value);
        // Left-pads with zeros to the field size, the alignment rsaKeyFromRecord expects. A number
        // too large for its field returns -1 and fails the export.
        if (BN_bn2binpad(owned.get(), field.dest, field.size) != field.size) return false;
    }
    record.bits = static_cast<unsigned short>(bits);
    std::memcpy(&out, &record, sizeof record);
    return true;
}

}  // namespace qxalg
