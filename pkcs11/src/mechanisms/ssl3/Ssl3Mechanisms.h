// Ssl3Mechanisms.h - the SSL 3.0 mechanisms: the MAC with MD5 or SHA-1
// (single- and multi-part), the pre-master secret, the master secret and
// the MAC secrets, write keys and IVs derived from it.
#ifndef P11_SSL3_MECHANISMS_H
#define P11_SSL3_MECHANISMS_H

#include "mechanisms/MechanismList.h"

namespace p11 {

class CAttributesMap;

CK_RV ckm_ssl3_mac_sign(CSession&, bool lengthOnly, SignVerifyContext&, const CK_BYTE* data, CK_ULONG dataLen,
                        CK_BYTE* mac, CK_ULONG* macLen);
CK_RV ckm_ssl3_mac_sign_update(CSession&, SignVerifyContext&, const CK_BYTE* data, CK_ULONG dataLen);
CK_RV ckm_ssl3_mac_sign_final(CSession&, bool lengthOnly, SignVerifyContext&, CK_BYTE* mac, CK_ULONG* macLen);
CK_RV ckm_ssl3_mac_verify(CSession&, SignVerifyContext&, const CK_BYTE* data, CK_ULONG dataLen, const CK_BYTE* mac,
                          CK_ULONG macLen);
CK_RV ckm_ssl3_mac_verify_update(CSession&, SignVerifyContext&, const CK_BYTE* data, CK_ULONG dataLen);
CK_RV ckm_ssl3_mac_verify_final(CSession&, SignVerifyContext&, const CK_BYTE* mac, CK_ULONG macLen);

// 48 random bytes, the first two the version of the CK_VERSION parameter
// (exactly 2 bytes, else CKR_MECHANISM_PARAM_INVALID).
CK_RV ckm_ssl3_pre_master_key_gen(CAttributesMap& map, const CK_MECHANISM* pMechanism);
CK_RV ckm_ssl3_master_key_derive(CSession&, const CK_MECHANISM* pMechanism, CK_OBJECT_HANDLE hBaseKey,
                                 CAttributesMap& tmpl, CK_OBJECT_HANDLE* phKey);
CK_RV ckm_ssl3_key_and_mac_derive(CSession&, const CK_MECHANISM* pMechanism, CK_OBJECT_HANDLE hBaseKey,
                                  CAttributesMap& tmpl);

// MD5(secret, SHA-1(salt, secret, first random, second random)): 16 bytes.
CK_RV ssl3_sha_then_md5(CSession&, const CK_BYTE* secret, const CK_BYTE* firstRandom, CK_ULONG firstLen,
                        const CK_BYTE* secondRandom, CK_ULONG secondLen, const CK_BYTE* salt, CK_ULONG saltLen,
                        CK_BYTE out[16]);
// MD5 over up to three parts in order (the first may be absent): 16 bytes.
CK_RV ssl3_md5_only(CSession&, const CK_BYTE* first, CK_ULONG firstLen, const CK_BYTE* second, CK_ULONG secondLen,
                    const CK_BYTE* third, CK_ULONG thirdLen, CK_BYTE out[16]);

}  // namespace p11

#endif  // P11_SSL3_MECHANISMS_H
