// RsaBodies.cpp - CKM_RSA_PKCS and CKM_RSA_X_509: encryption, decryption,
// signing, verification and verification with recovery.
#include <string.h>

#include "SecureBuffer.h"
#include "binding/KeyCore.h"
#include "common/SharedRoutines.h"
#include "mechanisms/rsa/RsaKeyValues.h"
#include "mechanisms/rsa/RsaMechanisms.h"
#include "objects/P11Object.h"
#include "sessions/Session.h"
#include "sessions/UserPin.h"
#include "token/ObjectManager.h"

namespace p11 {

namespace {

// Carries out RSA with PKCS #1 v1.5 padding and raw RSA. Encryption, verification and recovery
// apply the public key through token_rsa_encrypt to a block as long as the modulus; decryption and
// signing use the private key file through the key core. Each body finds the key object and checks
// the lengths first, and those with output let OutputRoom answer a length query before any key
// operation. Both signing bodies and raw decryption meet in SignOnKey, which checks the key's
// result against the key object before releasing it.
constexpr CK_ULONG kWorkBlock = 512;

// The object is looked up by handle on every call, and the shared pointer keeps it alive until the
// body returns.
std::shared_ptr<CP11Object> KeyOf(const CSession& session, const EncrDecrContext& ctx)
{
    return SessionObject(session, ctx.hKey);
}

std::shared_ptr<CP11Object> KeyOf(const CSession& session, const SignVerifyContext& ctx)
{
    return SessionObject(session, ctx.hKey);
}

// Both conditions are needed: a public key object fails whatever its CKA_SIGN says, and a private
// one fails unless the attribute is exactly CK_TRUE.
bool CanSign(const CP11Object& key)
{
    return key.GetClass() == CKO_PRIVATE_KEY && key.attributes.GetAttr_Val<CK_BYTE>(CKA_SIGN) == CK_TRUE;
}

// The private-key operation on the key: a signature (or the raw block of a
// ready block), right-aligned in k bytes of the output.
CK_RV SignOnKey(CSession& session, const CP11Object& key, QXA_HashAID hash, TypeOfSignInputData dataType,
                const CK_BYTE* in, CK_ULONG inLen, OutputRoom& room, CK_ULONG k)
{
    // The local buffer holds 512 bytes, a 4096-bit modulus. A larger key is refused before its
    // file is looked up.
    if (k > kWorkBlock) return CKR_FUNCTION_FAILED;
    unsigned long fid = 0;
    if (CK_RV rv = PrivateKeyFileOf(session, key, &fid)) return rv;
    qx::SecureBytes input(in, in + inLen);
    // The result lands in a wiped local buffer first, so the caller's buffer stays untouched until
    // the check below has passed.
    CK_BYTE signature[kWorkBlock];
    qx::ScopedWipe wipe(signature, sizeof signature);
    unsigned long len = sizeof signature;
    if (CK_RV rv = keycore::QXAsymSign(session.Device(), hash, RsaAlgorithmOf(k), CERT_USAGE_ANY, fid, dataType,
                                       input.data(), input.size(), signature, &len))
        return rv;
    // The key file may hold another pair's key now: nothing it made leaves.
    const bool padded = dataType != SIGN_INPUT_BLOCK;
    // padded tells the check which form to expect: CKM_RSA_PKCS hands over bare input that is
    // padded on the way, CKM_RSA_X_509 a block that is already whole.
    if (len <= k && !OpensWithObjectKey(session, key, signature, len, k, in, inLen, padded)) return CKR_KEY_HANDLE_INVALID;
    // RSA results are big-endian integers, so a shorter one belongs at the end: 255 bytes with k =
    // 256 start at offset 1.
    return PutRightAligned(signature, len, k, room);
}

// The leading zero bytes of a value left out.
void WithoutLeadingZeros(const CK_BYTE* bytes, CK_ULONG len, const CK_BYTE** start, CK_ULONG* rest)
{
    remove_leading_zeros(bytes, len, start, rest);
}

}  // namespace

// ---- CKM_RSA_PKCS ----

CK_RV ckm_rsa_encrypt(CSession& session, bool lengthOnly, EncrDecrContext& ctx, const CK_BYTE* in, CK_ULONG inLen,
                      CK_BYTE* out, CK_ULONG* outLen)
{
    OutputRoom room(lengthOnly, out, outLen);
    std::shared_ptr<CP11Object> key = KeyOf(session, ctx);
    if (!key) return CKR_OBJECT_HANDLE_INVALID;
    // The length is asked for by where the operation runs: the public-key bodies say Software, the
    // private-key bodies Key.
    const CK_ULONG k = RsaModulusLength(*key, RsaRunsOn::Software);
    if (k == 0 || k > kMaxRsaBlock) return CKR_FUNCTION_FAILED;
    // The first test keeps the unsigned subtraction from wrapping. PKCS #1 v1.5 padding takes at
    // least 11 bytes, so a 256-byte modulus leaves 245 for the message.
    if (k < kPkcs1Overhead || inLen > k - kPkcs1Overhead) return CKR_DATA_LEN_RANGE;
    if (const auto answer = room.Claim(k)) return *answer;
    CK_BYTE block[kMaxRsaBlock];
    qx::ScopedWipe wipe(block, sizeof block);
    // Type 2 padding is random and nonzero, so the same message gives a different block each time.
    // The block contains the plaintext, hence the wipe above.
    if (CK_RV rv = rsa_format_block(in, inLen, block, k, 2)) return rv;
    if (key->GetClass() != CKO_PUBLIC_KEY) return CKR_FUNCTION_FAILED;
    // Written straight into the caller's buffer, which Claim has already found large enough for k
    // bytes.
    if (CK_RV rv = token_rsa_encrypt(block, k, room.Buffer(), *key)) return rv;
    return room.Produced(k);
}

CK_RV ckm_rsa_decrypt(CSession& session, bool lengthOnly, EncrDecrContext& ctx, const CK_BYTE* in, CK_ULONG inLen,
                      CK_BYTE* out, CK_ULONG* outLen)
{
    OutputRoom room(lengthOnly, out, outLen);
    std::shared_ptr<CP11Object> key = KeyOf(session, ctx);
    if (!key) return CKR_OBJECT_HANDLE_INVALID;
    const CK_ULONG k = RsaModulusLength(*key, RsaRunsOn::Key);
    // A ciphertext is exactly as long as the modulus. The test for 0 is separate because an empty
    // input would equal an unknown length.
    if (inLen != k || k == 0) return CKR_ENCRYPTED_DATA_LEN_RANGE;
    // The query's answer: the message's length is known after the key decrypted.
    if (const auto answer = room.AnswerQuery(k > kPkcs1Overhead ? k - kPkcs1Overhead : 0)) return *answer;
    if (key->GetClass() != CKO_PRIVATE_KEY) return CKR_FUNCTION_FAILED;
    // Decryption has its own code for a bad length, so the one signing and encryption use is
    // translated.
    if (CK_RV rv = NonSignPINCache(session)) return rv == CKR_DATA_LEN_RANGE ? CKR_ENCRYPTED_DATA_LEN_RANGE : rv;
    unsigned long fid = 0;
    if (CK_RV rv = PrivateKeyFileOf(session, *key, &fid)) return rv;
    qx::SecureBytes input(in, in + inLen);
    CK_BYTE plain[kWorkBlock];
    qx::ScopedWipe wipe(plain, sizeof plain);
    unsigned long received = sizeof plain;
    // The token manager removes the padding and checks all of it. A block
    // that is no type-2 block is the key's refusal of its input, which the
    // frame answers by the kind of call (a bad ciphertext, a bad wrapped
    // key); whatever else fails is one answer.
    const CK_RV rv =
        keycore::QXAsymDecrypt(session.Device(), RsaAlgorithmOf(k), fid, input.data(), input.size(), plain, &received);
    if (rv == kSwWrongP1P2) return rv;
    // received becomes the copy length below, so it is first held against the size of plain.
    if (rv != CKR_OK || received > sizeof plain) return CKR_FUNCTION_FAILED;
    // Only now is the message's real length known, so a short buffer shows up here. With a
    // 256-byte modulus a query is told 245, although a 20-byte message needs only 20.
    return room.Write(plain, received);
}

CK_RV ckm_rsa_sign(CSession& session, bool lengthOnly, SignVerifyContext& ctx, const CK_BYTE* in, CK_ULONG inLen,
                   CK_BYTE* out, CK_ULONG* outLen)
{
    if (!outLen) return CKR_FUNCTION_FAILED;
    OutputRoom room(lengthOnly, out, outLen);
    std::shared_ptr<CP11Object> key = KeyOf(session, ctx);
    if (!key) return CKR_OBJECT_HANDLE_INVALID;
    const CK_ULONG k = RsaModulusLength(*key, RsaRunsOn::Key);
    // A modulus length of 0 fails the first test too. The upper limit on k is left to SignOnKey.
    if (k < kPkcs1Overhead || inLen > k - kPkcs1Overhead) return CKR_DATA_LEN_RANGE;
    if (const auto answer = room.Claim(k)) return *answer;
    if (!CanSign(*key)) return CKR_FUNCTION_FAILED;
    return SignOnKey(session, *key, QXA_HASH_PKCS1_RAW, SIGN_INPUT_DIGEST, in, inLen, room, k);
}

CK_RV ckm_rsa_verify(CSession& session, SignVerifyContext& ctx, const CK_BYTE* data, CK_ULONG dataLen,
                     const CK_BYTE* signature, CK_ULONG signatureLen)
{
    std::shared_ptr<CP11Object> key = KeyOf(session, ctx);
    if (!key) return CKR_OBJECT_HANDLE_INVALID;
    const CK_ULONG n = RsaModulusLength(*key, RsaRunsOn::Software);
    if (n == 0 || n > kMaxRsaBlock) return CKR_FUNCTION_FAILED;
    // Compared before the public-key operation, which is given no signature length and works on n
    // bytes.
    if (signatureLen != n) return CKR_SIGNATURE_LEN_RANGE;
    if (key->GetClass() != CKO_PUBLIC_KEY) return CKR_FUNCTION_FAILED;
    CK_BYTE block[kMaxRsaBlock], expected[kMaxRsaBlock];
    // Turns the signature back into the padded block that was signed.
    if (CK_RV rv = token_rsa_encrypt(signature, n, block, *key)) return rv;
    // The one type-1 block that carries this data, compared whole.
    if (n < kPkcs1Overhead || dataLen > n - kPkcs1Overhead) return CKR_SIGNATURE_INVALID;
    // Type 1 padding is fixed 0xFF bytes, so data and n determine the whole block. Building it,
    // instead of parsing the recovered one, means that irregular padding or bytes after the data
    // cannot pass.
    if (rsa_format_block(data, dataLen, expected, n, 1) != CKR_OK) return CKR_SIGNATURE_INVALID;
    return ConstantTimeEqual(block, expected, n) ? CKR_OK : CKR_SIGNATURE_INVALID;
}

CK_RV ckm_rsa_verify_recover(CSession& session, bool lengthOnly, SignVerifyContext& ctx, const CK_BYTE* signature,
                             CK_ULONG signatureLen, CK_BYTE* out, CK_ULONG* outLen)
{
    if (!outLen) return CKR_FUNCTION_FAILED;
    OutputRoom room(lengthOnly, out, outLen);
    std::shared_ptr<CP11Object> key = KeyOf(session, ctx);
    if (!key) return CKR_OBJECT_HANDLE_INVALID;
    const CK_ULONG n = RsaModulusLength(*key, RsaRunsOn::Software);
    // The lower limit also catches n = 0 and keeps n - kPkcs1Overhead below from wrapping.
    if (n < kPkcs1Overhead || n > kMaxRsaBlock) return CKR_FUNCTION_FAILED;
    if (signatureLen != n) return CKR_SIGNATURE_LEN_RANGE;
    // The query's answer: the data's length is known after the public-key operation.
    if (const auto answer = room.AnswerQuery(n - kPkcs1Overhead)) return *answer;
    if (key->GetClass() != CKO_PUBLIC_KEY) return CKR_FUNCTION_FAILED;
    CK_BYTE block[kMaxRsaBlock];
    if (CK_RV rv = token_rsa_encrypt(signature, n, block, *key)) return rv;
    CK_ULONG offset = 0;
    // The data is not known in advance here, so the block has to be parsed. With n = 256 and 35
    // bytes of data, offset becomes 221 and the last 35 bytes go out.
    if (!rsa_parse_block_type1(block, n, &offset)) return CKR_SIGNATURE_INVALID;
    return room.Write(block + offset, n - offset);
}

// ---- CKM_RSA_X_509 ----

CK_RV ckm_rsa_x509_encrypt(CSession& session, bool lengthOnly, EncrDecrContext& ctx, const CK_BYTE* in,
                           CK_ULONG inLen, CK_BYTE* out, CK_ULONG* outLen)
{
    OutputRoom room(lengthOnly, out, outLen);
    std::shared_ptr<CP11Object> key = KeyOf(session, ctx);
    if (!key) return CKR_OBJECT_HANDLE_INVALID;
    const CK_ULONG k = RsaModulusLength(*key, RsaRunsOn::Software);
    if (k == 0 || k > kMaxRsaBlock) return CKR_FUNCTION_FAILED;
    if (inLen > k) return CKR_DATA_LEN_RANGE;
    if (const auto answer = room.Claim(k)) return *answer;
    CK_BYTE block[kMaxRsaBlock];
    qx::ScopedWipe wipe(block, sizeof block);
    // Zeros in front leave the integer unchanged: a 3-byte input with k = 256 gets 253 of them.
    memset(block, 0, k - inLen);
    // memcpy must not be given a null pointer even for 0 bytes, so an empty input skips it and the
    // block stays all zeros.
    if (inLen) memcpy(block + (k - inLen), in, inLen);
    if (key->GetClass() != CKO_PUBLIC_KEY) return CKR_FUNCTION_FAILED;
    if (CK_RV rv = token_rsa_encrypt(block, k, room.Buffer(), *key)) return rv;
    return room.Produced(k);
}

CK_RV ckm_rsa_x509_decrypt(CSession& session, bool lengthOnly, EncrDecrContext& ctx, const CK_BYTE* in,
                           CK_ULONG inLen, CK_BYTE* out, CK_ULONG* outLen)
{
    OutputRoom room(lengthOnly, out, outLen);
    std::shared_ptr<CP11Object> key = KeyOf(session, ctx);
    if (!key) return CKR_OBJECT_HANDLE_INVALID;
    const CK_ULONG k = RsaModulusLength(*key, RsaRunsOn::Key);
    if (inLen != k || k == 0 || k > kMaxRsaBlock) return CKR_ENCRYPTED_DATA_LEN_RANGE;
    // No padding is removed, so the output is always k bytes and the room can be claimed before
    // the key works, unlike in ckm_rsa_decrypt.
    if (const auto answer = room.Claim(k)) return *answer;
    if (!CanSign(*key)) return CKR_FUNCTION_FAILED;
    if (CK_RV rv = NonSignPINCache(session)) return rv == CKR_DATA_LEN_RANGE ? CKR_ENCRYPTED_DATA_LEN_RANGE : rv;
    // The raw private-key operation: the key's block as it is, no padding removed.
    const CK_RV rv = SignOnKey(session, *key, QXA_HASH_NONE, SIGN_INPUT_BLOCK, in, inLen, room, k);
    // SignOnKey reports lengths in signing terms; the caller of a decryption gets the matching
    // decryption code.
    return rv == CKR_DATA_LEN_RANGE ? CKR_ENCRYPTED_DATA_LEN_RANGE : rv;
}

CK_RV ckm_rsa_x509_sign(CSession& session, bool lengthOnly, SignVerifyContext& ctx, const CK_BYTE* in, CK_ULONG inLen,
                        CK_BYTE* out, CK_ULONG* outLen)
{
    if (!outLen) return CKR_FUNCTION_FAILED;
    OutputRoom room(lengthOnly, out, outLen);
    std::shared_ptr<CP11Object> key = KeyOf(session, ctx);
    if (!key) return CKR_OBJECT_HANDLE_INVALID;
    const CK_ULONG k = RsaModulusLength(*key, RsaRunsOn::Key);
    if (k == 0 || k > kMaxRsaBlock) return CKR_FUNCTION_FAILED;
    if (inLen > k) return CKR_DATA_LEN_RANGE;
    if (const auto answer = room.Claim(k)) return *answer;
    CK_BYTE block[kMaxRsaBlock];
    qx::ScopedWipe wipe(block, sizeof block);
    // The key expects a full block, so short data is extended on the left. ckm_rsa_x509_verify
    // allows for this by ignoring leading zeros.
    memset(block, 0, k - inLen);
    if (inLen) memcpy(block + (k - inLen), in, inLen);
    if (!CanSign(*key)) return CKR_FUNCTION_FAILED;
    // The padded block, not the caller's data, is what gets signed and what the result is checked
    // against.
    return SignOnKey(session, *key, QXA_HASH_NONE, SIGN_INPUT_BLOCK, block, k, room, k);
}

CK_RV ckm_rsa_x509_verify(CSession& session, SignVerifyContext& ctx, const CK_BYTE* data, CK_ULONG dataLen,
                          const CK_BYTE* signature, CK_ULONG signatureLen)
{
    std::shared_ptr<CP11Object> key = KeyOf(session, ctx);
    if (!key) return CKR_OBJECT_HANDLE_INVALID;
    const CK_ULONG n = RsaModulusLength(*key, RsaRunsOn::Software);
    if (n == 0 || n > kMaxRsaBlock) return CKR_FUNCTION_FAILED;
    if (signatureLen != n) return CKR_SIGNATURE_LEN_RANGE;
    if (key->GetClass() != CKO_PUBLIC_KEY) return CKR_FUNCTION_FAILED;
    CK_BYTE block[kMaxRsaBlock];
    if (CK_RV rv = token_rsa_encrypt(signature, n, block, *key)) return rv;
    const CK_BYTE *given = nullptr, *result = nullptr;
    CK_ULONG givenLen = 0, resultLen = 0;
    // Signing may have put zeros in front of the data, so both sides are compared as integers.
    // Data 01 02 matches a 256-byte block of 254 zeros followed by 01 02.
    WithoutLeadingZeros(data, dataLen, &given, &givenLen);
    WithoutLeadingZeros(block, n, &result, &resultLen);
    // Lengths come first because the comparison reads givenLen bytes from both sides.
    if (givenLen != resultLen) return CKR_SIGNATURE_INVALID;
    return ConstantTimeEqual(given, result, givenLen) ? CKR_OK : CKR_SIGNATURE_INVALID;
}

CK_RV ckm_rsa_x509_verify_recover(CSession& session, bool lengthOnly, SignVerifyContext& ctx,
                                  const CK_BYTE* signature, CK_ULONG signatureLen, CK_BYTE* out, CK_ULONG* outLen)
{
    if (!outLen) return CKR_FUNCTION_FAILED;
    OutputRoom room(lengthOnly, out, outLen);
    std::shared_ptr<CP11Object> key = KeyOf(session, ctx);
    if (!key) return CKR_OBJECT_HANDLE_INVALID;
    const CK_ULONG n = RsaModulusLength(*key, RsaRunsOn::Software);
    if (n == 0 || n > kMaxRsaBlock) return CKR_FUNCTION_FAILED;
    if (signatureLen != n) return CKR_SIGNATURE_LEN_RANGE;
    // The length is exact here, since the whole block is returned. A query is answered before the
    // key's class is checked; a short buffer is caught by the Claim after it.
    if (const auto answer = room.AnswerQuery(n)) return *answer;
    if (key->GetClass() != CKO_PUBLIC_KEY) return CKR_FUNCTION_FAILED;
    if (const auto answer = room.Claim(n)) return *answer;
    // The recovered block goes out as it is, leading zeros included; separating padding from data
    // is left to the caller.
    if (CK_RV rv = token_rsa_encrypt(signature, n, room.Buffer(), *key)) return rv;
    return room.Produced(n);
}

}  // namespace p11
