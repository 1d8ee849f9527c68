// BlockCiphers.h - the bodies of the block-cipher mechanisms: DES, triple
// DES (two or three keys), AES and SM4 ("SMS4") in ECB, CBC and CBC with
// PKCS padding, single-part, update and final in both directions, and the
// secret-key generation of those key types.
//
// The algorithm library transforms whole blocks only; the bodies keep the
// partial block between updates in the operation's work buffer and carry
// the CBC chaining value in the operation's copy of the IV. Key values are
// read from the key object on every call and never kept. No body writes
// beyond the capacity the caller states: a short output answers
// CKR_BUFFER_TOO_SMALL with the needed length and leaves the operation
// running.
#ifndef P11_BLOCK_CIPHERS_H
#define P11_BLOCK_CIPHERS_H

#include "mechanisms/MechanismList.h"

namespace p11 {

class CAttributesMap;

#define P11_BLOCK_CIPHER_BODIES(cipher, mode)                                                                       \
    CK_RV ckm_##cipher##_##mode##_encrypt(CSession&, bool, EncrDecrContext&, const CK_BYTE*, CK_ULONG, CK_BYTE*,     \
                                         CK_ULONG*);                                                                \
    CK_RV ckm_##cipher##_##mode##_decrypt(CSession&, bool, EncrDecrContext&, const CK_BYTE*, CK_ULONG, CK_BYTE*,     \
                                         CK_ULONG*);                                                                \
    CK_RV ckm_##cipher##_##mode##_encrypt_update(CSession&, bool, EncrDecrContext&, const CK_BYTE*, CK_ULONG,       \
                                                CK_BYTE*, CK_ULONG*);                                               \
    CK_RV ckm_##cipher##_##mode##_decrypt_update(CSession&, bool, EncrDecrContext&, const CK_BYTE*, CK_ULONG,       \
                                                CK_BYTE*, CK_ULONG*);                                               \
    CK_RV ckm_##cipher##_##mode##_encrypt_final(CSession&, bool, EncrDecrContext&, CK_BYTE*, CK_ULONG*);            \
    CK_RV ckm_##cipher##_##mode##_decrypt_final(CSession&, bool, EncrDecrContext&, CK_BYTE*, CK_ULONG*);

#define P11_BLOCK_CIPHER_MODES(cipher)        \
    P11_BLOCK_CIPHER_BODIES(cipher, ecb)      \
    P11_BLOCK_CIPHER_BODIES(cipher, cbc)      \
    P11_BLOCK_CIPHER_BODIES(cipher, cbc_pad)

P11_BLOCK_CIPHER_MODES(des)
P11_BLOCK_CIPHER_MODES(des3)
P11_BLOCK_CIPHER_MODES(aes)
P11_BLOCK_CIPHER_MODES(sms4)

// Key generation into the new object's attributes: CKA_VALUE, CKA_KEY_TYPE,
// CKA_CLASS and CKA_LOCAL. A failing random source fails the generation.
CK_RV ckm_des_key_gen(CAttributesMap& map);
CK_RV ckm_des2_key_gen(CAttributesMap& map);
CK_RV ckm_des3_key_gen(CAttributesMap& map);
CK_RV ckm_aes_key_gen(CAttributesMap& map);
CK_RV ckm_sms4_key_gen(CSession& session, CAttributesMap& map);

}  // namespace p11

#endif  // P11_BLOCK_CIPHERS_H
