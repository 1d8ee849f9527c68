// MechanismTable.cpp - the mechanism table: one row per mechanism the
// provider runs, in the order C_GetMechanismList hands them out. The one
// place that knows every mechanism family; the managers reach the rows
// through MechanismList.h.
#include "mechanisms/MechanismList.h"

#include <vector>

#include "binding/Algorithms.h"
#include "keys/RsaKeys.h"
#include "mechanisms/SecretKeyManager.h"
#include "mechanisms/cipher/BlockCiphers.h"
#include "mechanisms/ecc/EccMechanisms.h"
#include "mechanisms/hmac/HmacBodies.h"
#include "mechanisms/rsa/RsaMechanisms.h"
#include "mechanisms/sm2/Sm2Mechanisms.h"
#include "mechanisms/ssl3/Ssl3Mechanisms.h"

namespace p11 {

namespace {

// Builds one constant table that ties each mechanism type to its key-size range, its hardware
// flag, the start rules for its key and parameter, and the bodies that do the work. The builder
// functions begin with Row and fill in only the operations their family has; BuildRows lists the
// results in order. The first call of MechanismRows builds the table through Rows, and later calls
// return the same array. Rows point at the start constants defined here, so these have to live as
// long as the table. kNoClass fills the class slots a start rule leaves empty.
constexpr CK_OBJECT_CLASS kNoClass = ~0UL;

// Encryption and decryption of RSA keys: no parameter, no work buffer.
const CipherStart kRsaCipher = {0, {CKK_RSA, ~0UL}, 0};
// RSA signing with a private key, verification with a public key.
const SignStart kRsaSign = {CKK_RSA,
                            {{CKO_PRIVATE_KEY, kNoClass}, CKR_KEY_TYPE_INCONSISTENT},
                            {{CKO_PUBLIC_KEY, CKO_SM2_PUBLIC_KEY}, CKR_FUNCTION_FAILED},
                            false,
                            {}};
// Differs from kRsaSign in two ways: hash work is on, since the data is hashed here and may arrive
// in several calls, and signing also lists the class CKO_SM2_PRIVATE_KEY. The key type stays
// CKK_RSA in both.
const SignStart kRsaHashSign = {CKK_RSA,
                                {{CKO_PRIVATE_KEY, CKO_SM2_PRIVATE_KEY}, CKR_KEY_TYPE_INCONSISTENT},
                                {{CKO_PUBLIC_KEY, CKO_SM2_PUBLIC_KEY}, CKR_FUNCTION_FAILED},
                                true,
                                {}};

// ---- elliptic curves and SM2 ----
// ECDSA: signing with a private key, verification with a public key.
const SignStart kEcdsaSign = {CKK_EC,
                              {{CKO_PRIVATE_KEY, kNoClass}, CKR_KEY_TYPE_INCONSISTENT},
                              {{CKO_PUBLIC_KEY, kNoClass}, CKR_FUNCTION_FAILED},
                              false,
                              {}};
// The keys and return codes of kEcdsaSign, with hash work added. The code paired with the classes
// is CKR_KEY_TYPE_INCONSISTENT for signing but CKR_FUNCTION_FAILED for verifying, so the two
// entries can't be merged into one.
const SignStart kEcdsaHashSign = {CKK_EC,
                                  {{CKO_PRIVATE_KEY, kNoClass}, CKR_KEY_TYPE_INCONSISTENT},
                                  {{CKO_PUBLIC_KEY, kNoClass}, CKR_FUNCTION_FAILED},
                                  true,
                                  {}};
// SM2 keys of either class family; encryption, decryption and verification
// with no parameter, signing with any (it is not used).
const CipherStart kSm2Cipher = {0, {CKK_SM2, ~0UL}, 0};
// The last value is what lets signing take any parameter. The empty braces before it leave the MAC
// length rule at its defaults; they have to be written out because the values are positional.
const SignStart kSm2Sign = {CKK_SM2,
                            {{CKO_PRIVATE_KEY, CKO_SM2_PRIVATE_KEY}, CKR_KEY_TYPE_INCONSISTENT},
                            {{CKO_PUBLIC_KEY, CKO_SM2_PUBLIC_KEY}, CKR_FUNCTION_FAILED},
                            false,
                            {},
                            true};

// Common first step of the builders. What a builder doesn't assign afterwards keeps the default of
// MechanismRow, so an operation the family lacks is simply left out.
MechanismRow Row(CK_MECHANISM_TYPE type, CK_ULONG minKey, CK_ULONG maxKey, bool hardware)
{
    MechanismRow row;
    row.type = type;
    row.minKeySize = minKey;
    row.maxKeySize = maxKey;
    row.hardware = hardware;
    return row;
}

// The key type is stored beside the body, so the row itself says which kind of pair the mechanism
// makes.
MechanismRow KeyPairGeneration(CK_MECHANISM_TYPE type, CK_ULONG minKey, CK_ULONG maxKey, CK_KEY_TYPE keyType,
                               KeyPairBody body)
{
    MechanismRow row = Row(type, minKey, maxKey, true);
    row.generateKeyPair = body;
    row.keyPairType = keyType;
    return row;
}

// An RSA mechanism on whole blocks: single-part encryption, decryption,
// signing (also with recovery) and verification (also with recovery).
MechanismRow RsaBlocks(CK_MECHANISM_TYPE type, CipherBody encrypt, CipherBody decrypt, SignBody sign,
                       VerifyBody verify, VerifyRecoverBody verifyRecover)
{
    // RSA sizes are modulus lengths in bits.
    MechanismRow row = Row(type, 1024, 2048, true);
    row.cipher = &kRsaCipher;
    row.encrypt.single = encrypt;
    row.decrypt.single = decrypt;
    row.signStart = &kRsaSign;
    row.sign.single = sign;
    // Signing with recovery runs the same body, because an RSA signature on a whole block already
    // carries the data. Only verification needs a second body, one that hands the data back
    // instead of comparing it.
    row.sign.recover = sign;
    row.verify.single = verify;
    row.verify.recover = verifyRecover;
    return row;
}

// A hash-then-sign RSA mechanism: single- and multi-part in both directions.
MechanismRow RsaHashSign(CK_MECHANISM_TYPE type)
{
    MechanismRow row = Row(type, 512, 2048, true);
    row.signStart = &kRsaHashSign;
    // The six rows built here share these bodies and differ in their type alone, so no hash is
    // named in the row: which one to use has to follow from the mechanism type.
    row.sign.single = ckm_rsa_hash_sign;
    row.sign.update = ckm_rsa_hash_sign_update;
    row.sign.final = ckm_rsa_hash_sign_final;
    row.verify.single = ckm_rsa_hash_verify;
    row.verify.update = ckm_rsa_hash_verify_update;
    row.verify.final = ckm_rsa_hash_verify_final;
    return row;
}

// A digest uses no key, so both sizes are 0 and the row gets neither a start rule nor a body. The
// hash number does the selecting: CKM_SHA256, for example, carries QXA_HASH_SHA256.
MechanismRow Digest(CK_MECHANISM_TYPE type, unsigned long hash)
{
    MechanismRow row = Row(type, 0, 0, true);
    row.digestHash = hash;
    return row;
}

// Single-part only: CKM_ECDSA signs a hash the caller has already computed, so there is nothing to
// collect over several calls.
MechanismRow Ecdsa()
{
    MechanismRow row = Row(CKM_ECDSA, 192, 384, true);
    row.signStart = &kEcdsaSign;
    row.sign.single = ckm_ecc_sign;
    row.verify.single = ckm_ecc_verify;
    return row;
}

// Here the provider hashes the data itself, which is why this row has update and final bodies and
// uses the start rule with hash work.
MechanismRow EcdsaSha1()
{
    MechanismRow row = Row(CKM_ECDSA_SHA1, 192, 384, true);
    row.signStart = &kEcdsaHashSign;
    row.sign.single = ckm_ecc_hash_sign;
    row.sign.update = ckm_ecc_hash_sign_update;
    row.sign.final = ckm_ecc_hash_sign_final;
    row.verify.single = ckm_ecc_hash_verify;
    row.verify.update = ckm_ecc_hash_verify_update;
    row.verify.final = ckm_ecc_hash_verify_final;
    return row;
}

// An SM2 mechanism: encryption and decryption on the key, signing on the
// key (with recovery: the signature itself), verification in software.
MechanismRow Sm2(CK_MECHANISM_TYPE type, bool cipher, bool sign, bool signRecover, bool verify)
{
    MechanismRow row = Row(type, 256, 256, true);
    if (cipher) {
        row.cipher = &kSm2Cipher;
        row.encrypt.single = ckm_sm2_pkcs_encrypt;
        row.decrypt.single = ckm_sm2_pkcs_decrypt;
    }
    // Both directions share one start rule, so either flag brings it in. CKM_SM2_VERIFY, with sign
    // false and verify true, still needs it for its public key.
    if (sign || verify) row.signStart = &kSm2Sign;
    if (sign) row.sign.single = ckm_sm2_pkcs_sign;
    // signRecover alone sets no start rule; it relies on sign or verify being true as well, as in
    // the CKM_SM2 row.
    if (signRecover) row.sign.recover = ckm_sm2_pkcs_sign;
    if (verify) row.verify.single = ckm_sm2_pkcs_verify;
    return row;
}

// ---- secret keys: block ciphers, HMAC, SSL3 ----

// A block-cipher mechanism: its start and its six bodies.
const CipherStart kDesCipher = {0, {CKK_DES, ~0UL}, 24};
// The first number is the parameter length: 8 bytes, one DES block, for the IV. The padded CBC row
// uses this start too, since padding changes the bodies and not the key or the IV.
const CipherStart kDesCbcCipher = {8, {CKK_DES, ~0UL}, 24};
// Both key types are listed, so a double-length key runs through the same DES3 bodies as a
// triple-length one.
const CipherStart kDes3Cipher = {0, {CKK_DES3, CKK_DES2}, 24};
const CipherStart kDes3CbcCipher = {8, {CKK_DES3, CKK_DES2}, 24};
const CipherStart kAesCipher = {0, {CKK_AES, ~0UL}, 48};
// AES and SMS4 work on 16-byte blocks, so their CBC starts ask for a 16-byte IV where DES asks for
// 8. The ECB starts have 0 because ECB takes no IV.
const CipherStart kAesCbcCipher = {16, {CKK_AES, ~0UL}, 48};
const CipherStart kSms4Cipher = {0, {CKK_SMS4, ~0UL}, 32};
const CipherStart kSms4CbcCipher = {16, {CKK_SMS4, ~0UL}, 32};

// Pastes the cipher and mode into the names of six functions, in the order single, update, final.
// With des and cbc_pad it yields ckm_des_cbc_pad_encrypt, ckm_des_cbc_pad_encrypt_update,
// ckm_des_cbc_pad_encrypt_final and the three decrypt names. A new cipher or mode has to follow
// this naming or the row won't compile. The start argument must be a named constant, because the
// row keeps its address.
#define P11_BLOCK_ROW(type, start, hardware, cipher, mode)                                                  \
    BlockCipher(type, &start, hardware,                                                                      \
                {ckm_##cipher##_##mode##_encrypt, ckm_##cipher##_##mode##_encrypt_update,                   \
                 ckm_##cipher##_##mode##_encrypt_final},                                                    \
                {ckm_##cipher##_##mode##_decrypt, ckm_##cipher##_##mode##_decrypt_update,                   \
                 ckm_##cipher##_##mode##_decrypt_final})

// The key-size fields are left at 0 for the block ciphers; which keys fit is decided by the key
// types in the start rule.
MechanismRow BlockCipher(CK_MECHANISM_TYPE type, const CipherStart* start, bool hardware, CipherBodies encrypt,
                         CipherBodies decrypt)
{
    MechanismRow row = Row(type, 0, 0, hardware);
    row.cipher = start;
    row.encrypt = encrypt;
    row.decrypt = decrypt;
    return row;
}

// All generators are called with session, attribute map and mechanism. Those that need fewer
// arguments are wrapped in a lambda in BuildRows that drops the rest.
MechanismRow KeyGeneration(CK_MECHANISM_TYPE type, CK_ULONG minKey, CK_ULONG maxKey, bool hardware,
                           CK_KEY_TYPE keyType, KeyGenBody body)
{
    MechanismRow row = Row(type, minKey, maxKey, hardware);
    row.generateKey = body;
    row.keyGenType = keyType;
    return row;
}

// HMAC: generic secret keys of any class; the general variants take a MAC
// length up to the digest's.
constexpr SignStart HmacStart(CK_ULONG generalLimit)
{
    SignStart start;
    start.keyType = CKK_GENERIC_SECRET;
    start.signing = {{kAnyValue, kNoClass}, CKR_KEY_TYPE_INCONSISTENT};
    start.verifying = {{kAnyValue, kNoClass}, CKR_KEY_TYPE_INCONSISTENT};
    // Only a non-zero limit switches the length rule on. The pairs are minimum and maximum, first
    // for signing and then for verifying: HmacStart(20) allows 0 to 20 bytes in both directions.
    if (generalLimit) start.macLength = {true, 0, generalLimit, 0, generalLimit};
    return start;
}
// The fixed-length HMACs can share one start, since without a length rule nothing in it depends on
// the hash.
const SignStart kHmac = HmacStart(0);
// BuildRows picks entries by position: 0 is MD2, 1 MD5, 2 SHA-1, 3 SHA-256, 4 SHA-384 and 5
// SHA-512. The first two are equal because both digests have 16 bytes. Inserting an entry means
// renumbering the rows that use the array.
const SignStart kHmacGeneral[] = {HmacStart(16), HmacStart(16), HmacStart(20),
                                  HmacStart(32), HmacStart(48), HmacStart(64)};

// The fixed and general variants of a hash get the same two bodies; only the start rule tells them
// apart. There are no update or final bodies, so HMAC runs single-part only.
MechanismRow Hmac(CK_MECHANISM_TYPE type, const SignStart* start, SignBody sign, VerifyBody verify)
{
    MechanismRow row = Row(type, 0, 0, true);
    row.signStart = start;
    row.sign.single = sign;
    row.verify.single = verify;
    return row;
}

// The SSL3 MAC: secret keys of any type, MAC lengths 4 to 8 when signing and
// up to the digest's when verifying, single- and multi-part.
constexpr SignStart Ssl3MacStart(CK_ULONG digestLen)
{
    SignStart start;
    start.keyType = kAnyValue;
    start.signing = {{CKO_SECRET_KEY, kNoClass}, CKR_KEY_TYPE_INCONSISTENT};
    start.verifying = {{CKO_SECRET_KEY, kNoClass}, CKR_KEY_TYPE_INCONSISTENT};
    start.hashWork = true;
    // Signing and verifying have different upper limits. For MD5, with a digestLen of 16, signing
    // takes 4 to 8 bytes and verifying 4 to 16; for SHA-1 verifying goes up to 20.
    start.macLength = {true, 4, 8, 4, digestLen};
    return start;
}
const SignStart kSsl3Md5Mac = Ssl3MacStart(16);
const SignStart kSsl3Sha1Mac = Ssl3MacStart(20);

MechanismRow Ssl3Mac(CK_MECHANISM_TYPE type, const SignStart* start)
{
    MechanismRow row = Row(type, 384, 384, true);
    row.signStart = start;
    // The last slot is the recovery body. It's null because a MAC can't give its data back.
    row.sign = {ckm_ssl3_mac_sign, ckm_ssl3_mac_sign_update, ckm_ssl3_mac_sign_final, nullptr};
    row.verify = {ckm_ssl3_mac_verify, ckm_ssl3_mac_verify_update, ckm_ssl3_mac_verify_final, nullptr};
    return row;
}

// The size is 48 at both ends, the length in bytes of the SSL 3.0 secrets that the derivations
// start from.
MechanismRow Derivation(CK_MECHANISM_TYPE type, DeriveBody body)
{
    MechanismRow row = Row(type, 48, 48, true);
    row.derive = body;
    return row;
}

// The rows in the order of the provider's mechanism table. Left out of it:
// the vendor key types 0x80000001 and 0x80000101 and the vendor ciphers
// 0x80000002-0x80000004 and 0x80000102-0x80000104 (no body runs them) and
// CKM_EC_KEY_PAIR_GEN (the key model offers no EC keys) and
// CKM_SM2_KEY_PAIR_GEN (SM2 key pairs come from the key's other interfaces).
std::vector<MechanismRow> BuildRows()
{
    // The position of a row is its place in the mechanism list, so moving one changes what
    // applications see. The lambdas here capture nothing and only fit a function's arguments to
    // the body type; the one for CKM_SSL3_KEY_AND_MAC_DERIVE drops the key handle pointer, which
    // its function doesn't take.
    return {
        KeyPairGeneration(CKM_RSA_PKCS_KEY_PAIR_GEN, 1024, 2048, CKK_RSA, ckm_rsa_key_pair_gen),
        KeyGeneration(CKM_DES_KEY_GEN, 0, 0, true, CKK_DES,
                      [](CSession&, CAttributesMap& map, const CK_MECHANISM*) { return ckm_des_key_gen(map); }),
        KeyGeneration(CKM_AES_KEY_GEN, 0, 0, true, CKK_AES,
                      [](CSession&, CAttributesMap& map, const CK_MECHANISM*) { return ckm_aes_key_gen(map); }),
        KeyGeneration(CKM_SMS4_KEY_GEN, 0, 0, false, CKK_SMS4,
                      [](CSession& s, CAttributesMap& map, const CK_MECHANISM*) { return ckm_sms4_key_gen(s, map); }),
        KeyGeneration(CKM_DES2_KEY_GEN, 0, 0, true, CKK_DES2,
                      [](CSession&, CAttributesMap& map, const CK_MECHANISM*) { return ckm_des2_key_gen(map); }),
        KeyGeneration(CKM_DES3_KEY_GEN, 0, 0, true, CKK_DES3,
                      [](CSession&, CAttributesMap& map, const CK_MECHANISM*) { return ckm_des3_key_gen(map); }),
        RsaBlocks(CKM_RSA_PKCS, ckm_rsa_encrypt, ckm_rsa_decrypt, ckm_rsa_sign, ckm_rsa_verify, ckm_rsa_verify_recover),
        RsaBlocks(CKM_RSA_X_509, ckm_rsa_x509_encrypt, ckm_rsa_x509_decrypt, ckm_rsa_x509_sign, ckm_rsa_x509_verify,
                  ckm_rsa_x509_verify_recover),
        Ecdsa(),
        EcdsaSha1(),
        RsaHashSign(CKM_MD2_RSA_PKCS),
        RsaHashSign(CKM_MD5_RSA_PKCS),
        RsaHashSign(CKM_SHA1_RSA_PKCS),
        RsaHashSign(CKM_SHA256_RSA_PKCS),
        RsaHashSign(CKM_SHA384_RSA_PKCS),
        RsaHashSign(CKM_SHA512_RSA_PKCS),
        P11_BLOCK_ROW(CKM_DES_ECB, kDesCipher, true, des, ecb),
        P11_BLOCK_ROW(CKM_DES_CBC, kDesCbcCipher, true, des, cbc),
        P11_BLOCK_ROW(CKM_DES_CBC_PAD, kDesCbcCipher, true, des, cbc_pad),
        P11_BLOCK_ROW(CKM_AES_ECB, kAesCipher, true, aes, ecb),
        P11_BLOCK_ROW(CKM_AES_CBC, kAesCbcCipher, true, aes, cbc),
        P11_BLOCK_ROW(CKM_AES_CBC_PAD, kAesCbcCipher, true, aes, cbc_pad),
        P11_BLOCK_ROW(CKM_DES3_ECB, kDes3Cipher, true, des3, ecb),
        P11_BLOCK_ROW(CKM_DES3_CBC, kDes3CbcCipher, true, des3, cbc),
        P11_BLOCK_ROW(CKM_DES3_CBC_PAD, kDes3CbcCipher, true, des3, cbc_pad),
        P11_BLOCK_ROW(CKM_SMS4_ECB, kSms4Cipher, false, sms4, ecb),
        P11_BLOCK_ROW(CKM_SMS4_CBC, kSms4CbcCipher, false, sms4, cbc),
        P11_BLOCK_ROW(CKM_SMS4_CBC_PAD, kSms4CbcCipher, false, sms4, cbc_pad),
        Digest(CKM_SHA_1, QXA_HASH_SHA1),
        Hmac(CKM_SHA_1_HMAC, &kHmac, ckm_sha1_hmac_sign, ckm_sha1_hmac_verify),
        Hmac(CKM_SHA_1_HMAC_GENERAL, &kHmacGeneral[2], ckm_sha1_hmac_sign, ckm_sha1_hmac_verify),
        Digest(CKM_SHA256, QXA_HASH_SHA256),
        Hmac(CKM_SHA256_HMAC, &kHmac, ckm_sha256_hmac_sign, ckm_sha256_hmac_verify),
        Hmac(CKM_SHA256_HMAC_GENERAL, &kHmacGeneral[3], ckm_sha256_hmac_sign, ckm_sha256_hmac_verify),
        Digest(CKM_SHA384, QXA_HASH_SHA384),
        Hmac(CKM_SHA384_HMAC, &kHmac, ckm_sha384_hmac_sign, ckm_sha384_hmac_verify),
        Hmac(CKM_SHA384_HMAC_GENERAL, &kHmacGeneral[4], ckm_sha384_hmac_sign, ckm_sha384_hmac_verify),
        Digest(CKM_SHA512, QXA_HASH_SHA512),
        Hmac(CKM_SHA512_HMAC, &kHmac, ckm_sha512_hmac_sign, ckm_sha512_hmac_verify),
        Hmac(CKM_SHA512_HMAC_GENERAL, &kHmacGeneral[5], ckm_sha512_hmac_sign, ckm_sha512_hmac_verify),
        Digest(CKM_MD2, QXA_HASH_MD2),
        Hmac(CKM_MD2_HMAC, &kHmac, ckm_md2_hmac_sign, ckm_md2_hmac_verify),
        Hmac(CKM_MD2_HMAC_GENERAL, &kHmacGeneral[0], ckm_md2_hmac_sign, ckm_md2_hmac_verify),
        Digest(CKM_MD5, QXA_HASH_MD5),
        Hmac(CKM_MD5_HMAC, &kHmac, ckm_md5_hmac_sign, ckm_md5_hmac_verify),
        Hmac(CKM_MD5_HMAC_GENERAL, &kHmacGeneral[1], ckm_md5_hmac_sign, ckm_md5_hmac_verify),
        KeyGeneration(CKM_SSL3_PRE_MASTER_KEY_GEN, 48, 48, true, CKK_GENERIC_SECRET,
                      [](CSession&, CAttributesMap& map, const CK_MECHANISM* m) {
                          // The mechanism is passed on here, unlike in the other generators,
                          // because its parameter holds the version that goes into the first two
                          // bytes of the secret.
                          return ckm_ssl3_pre_master_key_gen(map, m);
                      }),
        Derivation(CKM_SSL3_MASTER_KEY_DERIVE, ckm_ssl3_master_key_derive),
        Derivation(CKM_SSL3_KEY_AND_MAC_DERIVE,
                   [](CSession& s, const CK_MECHANISM* m, CK_OBJECT_HANDLE base, CAttributesMap& tmpl,
                      CK_OBJECT_HANDLE*) { return ckm_ssl3_key_and_mac_derive(s, m, base, tmpl); }),
        Ssl3Mac(CKM_SSL3_MD5_MAC, &kSsl3Md5Mac),
        Ssl3Mac(CKM_SSL3_SHA1_MAC, &kSsl3Sha1Mac),
        //  type               cipher sign   recover verify
        Sm2(CKM_SM2,           true,  true,  true,   true),
        Sm2(CKM_SM2_ENCRYPT,   true,  false, false,  false),
        Sm2(CKM_SM2_VERIFY,    false, false, false,  true),
        Sm2(CKM_SM3_SM2_SIGN,  false, true,  false,  true),
        Sm2(CKM_SM3_SM2,       false, true,  false,  true),
    };
}

const std::vector<MechanismRow>& Rows()
{
    // Built on first use, which C++ guarantees to happen once even when several threads arrive
    // together. It also keeps the table independent of the order in which other files' globals are
    // set up.
    static const std::vector<MechanismRow> rows = BuildRows();
    return rows;
}

}  // namespace

// `count` must not be null; it receives the number of elements in the returned array.
const MechanismRow* MechanismRows(size_t* count)
{
    *count = Rows().size();
    // The pointer stays valid until the program ends, since the vector is constant and never
    // reallocates. Callers may keep pointers to single rows.
    return Rows().data();
}

}  // namespace p11
