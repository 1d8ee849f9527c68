// KeyBlobs.cpp - GM/T 0016 key records to and from the key's and the
// library's forms.
#include "KeyBlobs.h"

#include <cstddef>
#include <cstring>

namespace skf {

// The Cipher field runs past its declared single byte: the record is
// allocated with room for CipherLen bytes.
const std::uint8_t* CipherBytes(const ECCCIPHERBLOB& blob)
{
    // The address is taken from the start of the whole record, not from the one-byte member,
    // because callers read CipherLen bytes from it.
    return reinterpret_cast<const std::uint8_t*>(&blob) + offsetof(ECCCIPHERBLOB, Cipher);
}

std::uint8_t* CipherBytes(ECCCIPHERBLOB* blob)
{
    return reinterpret_cast<std::uint8_t*>(blob) + offsetof(ECCCIPHERBLOB, Cipher);
}

// The 68 bytes are tag and length at 0 and 1, X at 2 to 33, tag and length at 34 and 35, Y at 36
// to 67. The leading 32 bytes of each blob field are ignored, not checked.
void EccBlobToKeyFile(const ECCPUBLICKEYBLOB& blob, std::uint8_t out[kSm2KeyFileLen])
{
    out[0] = 'X';
    out[1] = static_cast<std::uint8_t>(kSm2Coord);
    std::memcpy(out + 2, blob.XCoordinate + kSm2Coord, kSm2Coord);
    out[34] = 'Y';
    out[35] = static_cast<std::uint8_t>(kSm2Coord);
    std::memcpy(out + 36, blob.YCoordinate + kSm2Coord, kSm2Coord);
}

void KeyFileToEccBlob(const std::uint8_t keyFile[kSm2KeyFileLen], ECCPUBLICKEYBLOB* blob)
{
    // Clears the leading halves of both coordinate fields, which the copies below do not touch.
    std::memset(blob, 0, sizeof *blob);
    blob->BitLen = 256;
    std::memcpy(blob->XCoordinate + kSm2Coord, keyFile + 2, kSm2Coord);
    std::memcpy(blob->YCoordinate + kSm2Coord, keyFile + 36, kSm2Coord);
}

void EccBlobToXY(const ECCPUBLICKEYBLOB& blob, std::uint8_t xy[2 * kSm2Coord])
{
    std::memcpy(xy, blob.XCoordinate + kSm2Coord, kSm2Coord);
    std::memcpy(xy + kSm2Coord, blob.YCoordinate + kSm2Coord, kSm2Coord);
}

namespace {

// The blob's 4-byte exponent, right-aligned in the record's 256-byte field;
// a blob that leaves it zero means 65537.
void CopyExponent(const BYTE exponent[MAX_RSA_EXPONENT_LEN], unsigned char* field)
{
    static const BYTE kF4[MAX_RSA_EXPONENT_LEN] = {0x00, 0x01, 0x00, 0x01};
    static const BYTE kZero[MAX_RSA_EXPONENT_LEN] = {};
    // The comparison covers all four bytes, so the default replaces an exponent of exactly zero
    // and no other value.
    const BYTE* e = std::memcmp(exponent, kZero, MAX_RSA_EXPONENT_LEN) == 0 ? kF4 : exponent;
    // The exponent lands at offsets 252 to 255 of the field. The bytes before it are not written
    // here, so callers must have zeroed the key first.
    std::memcpy(field + MAX_RSA_MODULUS_LEN - MAX_RSA_EXPONENT_LEN, e, MAX_RSA_EXPONENT_LEN);
}

}  // namespace

bool RsaModulusLength(ULONG bitLen, std::size_t* k)
{
    // For example, 1024 gives k = 128, while 1023 is not a whole number of bytes and 2056 would
    // need 257 bytes; both are refused and leave *k unset.
    if (bitLen == 0 || bitLen % 8 != 0 || bitLen / 8 > MAX_RSA_MODULUS_LEN) return false;
    *k = bitLen / 8;
    return true;
}

bool RsaBlobToPublicKey(const RSAPUBLICKEYBLOB& blob, R_RSA_PUBLIC_KEY* key, std::size_t* k)
{
    if (!RsaModulusLength(blob.BitLen, k)) return false;
    std::memset(key, 0, sizeof *key);
    key->bits = static_cast<unsigned short>(blob.BitLen);
    // Numbers are right-aligned in their 256-byte fields. With BitLen 1024, bytes 128 to 255 are
    // copied and the first 128 stay zero, whatever the blob held there.
    std::memcpy(key->modulus + MAX_RSA_MODULUS_LEN - *k, blob.Modulus + MAX_RSA_MODULUS_LEN - *k, *k);
    CopyExponent(blob.PublicExponent, key->exponent);
    return true;
}

// Fills the record with the private exponent, primes and CRT values in clear. Nothing is wiped
// here, so the caller has to clear the record after use.
bool RsaBlobToPrivateKey(const RSAPRIVATEKEYBLOB& blob, R_RSA_PRIVATE_KEY* key, std::size_t* k)
{
    if (!RsaModulusLength(blob.BitLen, k)) return false;
    std::memset(key, 0, sizeof *key);
    key->bits = static_cast<unsigned short>(blob.BitLen);
    // Copies the full field, unlike the public-key conversion, so the blob's leading bytes must
    // already be zero for a shorter modulus.
    std::memcpy(key->modulus, blob.Modulus, MAX_RSA_MODULUS_LEN);
    CopyExponent(blob.PublicExponent, key->publicExponent);
    std::memcpy(key->exponent, blob.PrivateExponent, MAX_RSA_MODULUS_LEN);
    std::memcpy(key->prime[0], blob.Prime1, MAX_RSA_PRIME_LEN);
    std::memcpy(key->prime[1], blob.Prime2, MAX_RSA_PRIME_LEN);
    std::memcpy(key->primeExponent[0], blob.Prime1Exponent, MAX_RSA_PRIME_LEN);
    std::memcpy(key->primeExponent[1], blob.Prime2Exponent, MAX_RSA_PRIME_LEN);
    std::memcpy(key->coefficient, blob.Coefficient, MAX_RSA_PRIME_LEN);
    return true;
}

void BuildPkcs1Type1(std::uint8_t* block, std::size_t k, const std::uint8_t* data, std::size_t len)
{
    block[0] = 0x00;
    block[1] = 0x01;
    // With k = 128 and len = 51 this writes 74 bytes of 0xFF at 2 to 75, the zero separator goes
    // to 76 and the data to 77 to 127. A len above k - 3 would wrap the unsigned count, hence the
    // limit the caller must keep.
    std::memset(block + 2, 0xFF, k - len - 3);
    block[k - len - 1] = 0x00;
    std::memcpy(block + k - len, data, len);
}

// Joins the parts at offsets 0, 32, 64 and 96, so a CipherLen of 16 fills 112 bytes of out.
void CipherBlobToC1C3C2(const ECCCIPHERBLOB& blob, std::uint8_t* out)
{
    std::memcpy(out, blob.XCoordinate + kSm2Coord, kSm2Coord);
    std::memcpy(out + kSm2Coord, blob.YCoordinate + kSm2Coord, kSm2Coord);
    std::memcpy(out + 2 * kSm2Coord, blob.HASH, kSm2Coord);
    std::memcpy(out + kSm2CipherOverhead, CipherBytes(blob), blob.CipherLen);
}

void C1C3C2ToCipherBlob(const std::uint8_t* in, std::size_t len, ECCCIPHERBLOB* blob)
{
    // Clears the whole coordinate fields, as only their last 32 bytes are filled below.
    std::memset(blob->XCoordinate, 0, sizeof blob->XCoordinate);
    std::memset(blob->YCoordinate, 0, sizeof blob->YCoordinate);
    std::memcpy(blob->XCoordinate + kSm2Coord, in, kSm2Coord);
    std::memcpy(blob->YCoordinate + kSm2Coord, in + kSm2Coord, kSm2Coord);
    std::memcpy(blob->HASH, in + 2 * kSm2Coord, kSm2Coord);
    // A len below 96 would wrap to a huge count here and in the copy that follows. The blob must
    // have room for len - 96 bytes from Cipher on.
    blob->CipherLen = static_cast<ULONG>(len - kSm2CipherOverhead);
    std::memcpy(CipherBytes(blob), in + kSm2CipherOverhead, len - kSm2CipherOverhead);
}

void RsToSignatureBlob(const std::uint8_t rs[64], ECCSIGNATUREBLOB* sig)
{
    std::memcpy(sig->r + kSm2Coord, rs, kSm2Coord);
    std::memcpy(sig->s + kSm2Coord, rs + kSm2Coord, kSm2Coord);
}

void SignatureBlobToRs(const ECCSIGNATUREBLOB& sig, std::uint8_t rs[64])
{
    std::memcpy(rs, sig.r + kSm2Coord, kSm2Coord);
    std::memcpy(rs + kSm2Coord, sig.s + kSm2Coord, kSm2Coord);
}

}  // namespace skf
