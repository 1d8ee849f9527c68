// KeyFiles.h - where the key keeps what the provider's objects stand for:
// the file kinds of a key container (each with a signature half and an
// exchange half), the object files' IDs, and the key-pair files behind a key
// object. The file-ID rule is the key model's own, so both sides name the
// same files.
#ifndef P11_KEY_FILES_H
#define P11_KEY_FILES_H

#include <cstdint>

#include "keycore_values.h"
#include "qx_app_files.h"
#include "qx_key_sizes.h"
#include "qx_pkcs11.h"

namespace p11 {

class CP11Object;

// Object files are read into this much room; a record must fit it.
constexpr CK_ULONG kObjectFileRoom = 8192;
// A key-pair public-key file is read into this much room.
constexpr CK_ULONG kPublicKeyFileRoom = 1024;

// QX_EF_FIRST_CONTAINER_FILE + 16 x index + kind for the object kinds 1, 2,
// 3, 8, 9, 10 (4 read as 3, 11 as 10) of a container below the
// configuration's count; else 0.
unsigned long GetP11ObjectFID(int64_t containerIndex, TypeOfFile kind);

// The key-pair file behind a key object: the container's signature or
// exchange private-key (public-key) file. All ones when the device is 0 or
// the object is kept in no container; 0 when the container cannot be read or
// its key file no longer holds the object's key (it was deleted, or another
// key pair took its place).
unsigned long P11KeyToPriKeyID(long hDev, const CP11Object& key);
unsigned long P11KeyToPubKeyID(long hDev, const CP11Object& key);
// Whether a key object still stands for the key in its container: CKR_OK for
// a key object kept in no container (its values are its own) and for one
// whose key file holds the object's public values; CKR_KEY_HANDLE_INVALID
// when the container, the key or those values are gone or changed (another
// process destroyed or replaced the key); the token manager's failure when
// the key cannot be read.
CK_RV CheckKeyStillOnToken(long hDev, const CP11Object& key);
// A key-pair file ID that names a file (neither 0 nor all ones).
inline bool IsKeyFileID(unsigned long fid) { return fid != 0 && fid != ~0UL; }

// Key size of a container's algorithm (its record's QXA_AsymAID): the RSA
// sizes a key holds (qx_key_sizes.h: 1024 and 2048 bits), SM2 256, anything
// else 1024.
CK_ULONG KeyBitsOfAlgorithm(unsigned algorithm);
// Length of the public-key file: modulus bytes + QXA_RSA_KEYFILE_OVERHEAD for
// RSA, QXA_SM2_KEYFILE_LEN for SM2.
CK_ULONG PublicKeyFileLength(unsigned algorithm);
// The algorithm of an RSA key of k modulus bytes (RSA-1024 for 128, RSA-2048
// for 256) into *algorithm; false for another length.
bool RsaAlgorithmOfLength(CK_ULONG modulusBytes, QXA_AsymAID* algorithm);

// The object kinds of a half: signature (kinds 4, 2, 1) or exchange (11, 9, 8).
struct ContainerHalf {
    bool signature;
    TypeOfFile certificateObject, publicKeyObject, privateKeyObject;
    TypeOfFile certificate, publicKeyFile, privateKeyFile;
    const char* idSuffix;
};
const ContainerHalf& SignatureHalf();
const ContainerHalf& ExchangeHalf();
const ContainerHalf& HalfOfUsage(bool signature);

}  // namespace p11

#endif  // P11_KEY_FILES_H
