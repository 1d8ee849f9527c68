// HmacBodies.h - the HMAC mechanisms (RFC 2104, FIPS 198) over MD2, MD5,
// SHA-1, SHA-256, SHA-384 and SHA-512, full length and general length
// (the first L bytes, L from CK_MAC_GENERAL_PARAMS), single-part only. The
// key is a generic secret's CKA_VALUE of any length; one longer than the
// hash's block is hashed first.
#ifndef P11_HMAC_BODIES_H
#define P11_HMAC_BODIES_H

#include "mechanisms/MechanismList.h"

namespace p11 {

#define P11_HMAC_BODIES(hash)                                                                                   \
    CK_RV ckm_##hash##_hmac_sign(CSession&, bool lengthOnly, SignVerifyContext&, const CK_BYTE* data,            \
                                 CK_ULONG dataLen, CK_BYTE* mac, CK_ULONG* macLen);                              \
    CK_RV ckm_##hash##_hmac_verify(CSession&, SignVerifyContext&, const CK_BYTE* data, CK_ULONG dataLen,         \
                                   const CK_BYTE* mac, CK_ULONG macLen);

P11_HMAC_BODIES(md2)
P11_HMAC_BODIES(md5)
P11_HMAC_BODIES(sha1)
P11_HMAC_BODIES(sha256)
P11_HMAC_BODIES(sha384)
P11_HMAC_BODIES(sha512)

// The digest of parts through the digest manager (one context of its own,
// cleaned up on every path); out receives the digest's full length.
struct HashPart {
    const CK_BYTE* data;
    CK_ULONG len;
};
CK_RV DigestParts(CSession& session, CK_MECHANISM_TYPE digest, const HashPart* parts, size_t count, CK_BYTE* out,
                  CK_ULONG* outLen);

// The MAC length parameter of a running operation (0 when it has none).
CK_ULONG MacLengthOf(const SignVerifyContext& ctx);

}  // namespace p11

#endif  // P11_HMAC_BODIES_H
