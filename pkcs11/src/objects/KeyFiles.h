// KeyFiles.h - where the key keeps what the provider's objects stand for:
// the file kinds of a key container (each with a signature half and an
// exchange half), the object files' IDs, and the key-pair files behind a key
// object. The file-ID rule is the key model's own, so both sides name the
// same files.
#ifndef P11_KEY_FILES_H
#define P11_KEY_FILES_H

#include <cstdint>

#include "qx_app_files.h"
#include "qx_key_sizes.h"
#include "qx_pkcs11.h"

namespace p11 {

class CP11Object;

// File kinds of a container (the token manager's TypeOfFile).
enum FileKind : uint32_t {
    kSignPriKeyObject = 1,
    kSignPubKeyObject = 2,
    kSignCertificate = 3,        // the DER certificate alone
    kSignCertificateObject = 4,  // the same file as a whole object record
    kExchPriKeyObject = 8,
    kExchPubKeyObject = 9,
    kExchCertificate = 10,
    kExchCertificateObject = 11,
    kDataObjectFile = 20,  // an application data-object file, not in a container
    kSignPriKeyFile = 21,
    kSignPubKeyFile = 22,
    kExchPriKeyFile = 23,
    kExchPubKeyFile = 24,
};

// The token manager's answer for a file that holds nothing (absent, empty,
// or its validity flag clear).
constexpr CK_RV kNothingStored = 0x90006A82UL;
// Its answer when a container of the name exists already.
constexpr CK_RV kContainerExists = 0x90006A86UL;
// Its answer for a file that cannot be read / written.
constexpr CK_RV kFileReadFailed = 0x80000215UL;
constexpr CK_RV kFileWriteFailed = 0x80000216UL;

// Key-pair usage (the token manager's UsageOfKeyPair).
constexpr unsigned kUsageExchange = 1;
constexpr unsigned kUsageSignature = 2;
// Key algorithms (QXA_AsymAID) the provider passes on.
constexpr unsigned kAlgRsa1024 = QXA_ASYM_RSA1024;
constexpr unsigned kAlgRsa2048 = QXA_ASYM_RSA2048;
constexpr unsigned kAlgSm2 = QXA_ASYM_SM2;

// Object files are read into this much room; a record must fit it.
constexpr CK_ULONG kObjectFileRoom = 8192;

// QX_EF_FIRST_CONTAINER_FILE + 16 x index + kind for the object kinds 1, 2,
// 3, 8, 9, 10 (4 read as 3, 11 as 10) of a container below the
// configuration's count; else 0.
unsigned long GetP11ObjectFID(int64_t containerIndex, uint32_t kind);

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

// Key size of a container algorithm: the RSA sizes a key holds
// (qx_key_sizes.h: 2 1024 bits, 3 2048), 10 (SM2) 256, anything else 1024.
CK_ULONG KeyBitsOfAlgorithm(unsigned algorithm);
// Length of the public-key file: modulus bytes + QXA_RSA_KEYFILE_OVERHEAD for
// RSA, QXA_SM2_KEYFILE_LEN for SM2.
CK_ULONG PublicKeyFileLength(unsigned algorithm);
// The algorithm of an RSA key of k modulus bytes (2 for 128, 3 for 256); 0 for another length.
unsigned RsaAlgorithmOfLength(CK_ULONG modulusBytes);

// The object kinds of a half: signature (kinds 4, 2, 1) or exchange (11, 9, 8).
struct ContainerHalf {
    bool signature;
    uint32_t certificateObject, publicKeyObject, privateKeyObject;
    uint32_t certificate, publicKeyFile, privateKeyFile;
    const char* idSuffix;
};
const ContainerHalf& SignatureHalf();
const ContainerHalf& ExchangeHalf();
const ContainerHalf& HalfOfUsage(bool signature);

}  // namespace p11

#endif  // P11_KEY_FILES_H
