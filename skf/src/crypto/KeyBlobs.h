// KeyBlobs.h - conversions between the GM/T 0016 key records and the forms
// that the key and the algorithm library take: SM2 coordinates in the last
// 32 bytes of 64-byte fields, the key's 68-byte SM2 key-file form, RSA
// records, PKCS#1 type-1 blocks and SM2 ciphertexts C1 || C3 || C2.
#ifndef SKF_CRYPTO_KEY_BLOBS_H
#define SKF_CRYPTO_KEY_BLOBS_H

#include <cstddef>
#include <cstdint>

#include "qxa_ids.h"
#include "skf_types.h"

namespace skf {

constexpr std::size_t kSm2KeyFileLen = QXA_SM2_KEYFILE_LEN;
constexpr std::size_t kSm2Coord = 32;
constexpr std::size_t kMaxSm2CipherLen = 1952;
constexpr std::size_t kSm2CipherOverhead = 96;

// 'X' 0x20 X 'Y' 0x20 Y from the last 32 bytes of each coordinate field.
void EccBlobToKeyFile(const ECCPUBLICKEYBLOB& blob, std::uint8_t out[kSm2KeyFileLen]);
// A zeroed 132-byte blob, BitLen 256, X and Y from the key-file form.
void KeyFileToEccBlob(const std::uint8_t keyFile[kSm2KeyFileLen], ECCPUBLICKEYBLOB* blob);
// X || Y (64 bytes) for the algorithm library.
void EccBlobToXY(const ECCPUBLICKEYBLOB& blob, std::uint8_t xy[2 * kSm2Coord]);

// The modulus length k of a blob's BitLen; false unless BitLen is a
// non-zero multiple of 8 of at most 256 bytes.
bool RsaModulusLength(ULONG bitLen, std::size_t* k);

// The public key of an RSA blob, with the blob's own public exponent (65537
// when the blob leaves it zero). k: the modulus length. False when BitLen
// gives no modulus of 1 to 256 bytes.
bool RsaBlobToPublicKey(const RSAPUBLICKEYBLOB& blob, R_RSA_PUBLIC_KEY* key, std::size_t* k);
bool RsaBlobToPrivateKey(const RSAPRIVATEKEYBLOB& blob, R_RSA_PRIVATE_KEY* key, std::size_t* k);

// The PKCS#1 v1.5 type-1 block of k bytes around len data bytes (len <= k - 11).
void BuildPkcs1Type1(std::uint8_t* block, std::size_t k, const std::uint8_t* data, std::size_t len);

const std::uint8_t* CipherBytes(const ECCCIPHERBLOB& blob);
std::uint8_t* CipherBytes(ECCCIPHERBLOB* blob);

// C1 x || C1 y || C3 || C2 of a cipher blob (CipherLen + 96 bytes; the caller
// has checked CipherLen against kMaxSm2CipherLen).
void CipherBlobToC1C3C2(const ECCCIPHERBLOB& blob, std::uint8_t* out);
// Fills a cipher blob from C1 x || C1 y || C3 || C2 of len bytes (>= 96).
void C1C3C2ToCipherBlob(const std::uint8_t* in, std::size_t len, ECCCIPHERBLOB* blob);

// r || s into the last 32 bytes of the signature fields (their first 32
// bytes are left as they are), and back.
void RsToSignatureBlob(const std::uint8_t rs[64], ECCSIGNATUREBLOB* sig);
void SignatureBlobToRs(const ECCSIGNATUREBLOB& sig, std::uint8_t rs[64]);

}  // namespace skf

#endif  // SKF_CRYPTO_KEY_BLOBS_H
