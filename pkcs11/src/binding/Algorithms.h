// Algorithms.h - the provider's one way to the algorithm library (libqxalg)
// and to the auxiliary library's container names and certificate
// registration (libaux), both bound by name at start-up. A function that was
// never bound fails (false, or 0).
#ifndef P11_ALGORITHMS_H
#define P11_ALGORITHMS_H

#include <string>
#include <vector>

#include "qx_pkcs11.h"
#include "qxa_ids.h"

namespace p11 {
namespace alg {

// The longest digest (SHA-512).
constexpr CK_ULONG kMaxDigest = 64;

// Hashes are the library's QXA_HashAID values; the digest length of one, 0
// for an unknown one.
CK_ULONG HashSize(unsigned hashId);
bool HashInit(unsigned hashId, long* handle);
bool HashUpdate(long handle, const CK_BYTE* data, CK_ULONG len);
// Releases the handle, also when it fails.
bool HashFinal(long handle, CK_BYTE* digest);

bool Random(CK_BYTE* out, CK_ULONG len);

// The library's symmetric algorithms (QXA_SymmAID) in its modes
// (QXA_SymmMode): whole blocks in ECB or CBC (iv: one block, read in CBC
// only); out is as long as in and may be in itself.
bool SymmEncrypt(unsigned alg, unsigned mode, const CK_BYTE* key, CK_ULONG keyLen, const CK_BYTE* iv,
                 const CK_BYTE* in, CK_ULONG len, CK_BYTE* out);
bool SymmDecrypt(unsigned alg, unsigned mode, const CK_BYTE* key, CK_ULONG keyLen, const CK_BYTE* iv,
                 const CK_BYTE* in, CK_ULONG len, CK_BYTE* out);

// The raw RSA public-key operation with a key in key-file form (135 or 263
// bytes); out receives the modulus length.
bool RsaPublicRaw(const CK_BYTE* keyBlob, CK_ULONG blobLen, const CK_BYTE* in, CK_ULONG inLen, CK_BYTE* out);

// SM2 on the recommended curve. A public key is X || Y (64 bytes).
// The signer's Z for the default user identity "1234567812345678".
bool Sm3Z(const CK_BYTE x[32], const CK_BYTE y[32], CK_BYTE z[32]);
// True when r || s is a valid signature of the 32-byte digest e.
bool Sm2VerifyDigest(const CK_BYTE publicKey[64], const CK_BYTE e[32], const CK_BYTE signature[64]);
// C1 || C3 || C2 of 1 to 159 plaintext bytes into inLen + 96 bytes of out.
bool Sm2Encrypt(const CK_BYTE publicKey[64], const CK_BYTE* in, CK_ULONG inLen, CK_BYTE* out);

// What the library reads from a DER certificate (each field empty when absent).
struct DecodedCertificate {
    std::vector<CK_BYTE> label, serial, id, subject, issuer;
};
bool DecodeCertificate(const CK_BYTE* der, CK_ULONG len, DecodedCertificate* out);

}  // namespace alg

namespace aux {

// A new container name (at most 127 bytes); "" when none can be had.
std::string GenContainerName();
// Registers a certificate written into a container (keySpec 1 exchange,
// 2 signature); the result is not looked at.
void RegUserCert(const CK_BYTE* der, CK_ULONG len, const char* containerName, unsigned long keySpec);

}  // namespace aux
}  // namespace p11

#endif  // P11_ALGORITHMS_H
