// KeyFiles.h - where the key keeps what the provider's objects stand for:
// the file kinds of a key container (each with a signature half and an
// exchange half), the object files' IDs, and the key-pair files behind a key
// object. The file-ID rule is the key model's own, so both sides name the
// same files.
#ifndef P11_KEY_FILES_H
#define P11_KEY_FILES_H

#include <cstddef>
#include <cstdint>
#include <mutex>

#include "keycore_values.h"
#include "qx_container_info.h"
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

// The key-pair files behind a key object: the container's signature or
// exchange private-key and public-key file. All ones for an object kept in
// no container (its values are its own).
struct KeyFilePair {
    unsigned long privateFile = ~0UL;
    unsigned long publicFile = ~0UL;
};

// What the last look at a key object's files found: the container's record
// and name (read through the token server's data cache when it is on), and
// the key files that then held the object's key. Another process that takes
// the key off the key changes the record; one that puts another pair of the
// same label in its place may leave both as they were, so a look that
// trusts the memo (changesOnly) is for a caller that finds such a pair by
// itself: a signature that does not open with the object's public values.
class KeyFileMemo {
public:
    KeyFileMemo() = default;
    KeyFileMemo(const KeyFileMemo&) = delete;
    KeyFileMemo& operator=(const KeyFileMemo&) = delete;

    // The files remembered for exactly this record and name; the look
    // (KeyLookScope) that found them so is noted.
    bool Recall(const _QXContainerInfo& record, const char* name, uint64_t look, KeyFilePair* files);
    void Remember(const _QXContainerInfo& record, const char* name, uint64_t look, const KeyFilePair& files);
    // The files when this look (not 0) has found them already.
    bool FoundIn(uint64_t look, KeyFilePair* files) const;
    void Forget();

    static constexpr size_t kNameRoom = 256;

private:
    mutable std::mutex m_mutex;
    bool m_known = false;
    uint64_t m_look = 0;
    _QXContainerInfo m_record{};
    char m_name[kNameRoom] = {};
    KeyFilePair m_files;
};

// One look at the key for the scope of a call (on this thread): within it,
// a key object's files are looked up on the key once, and the later look-ups
// of the call take what the first found. The call holds the key's
// transaction for the scope, so nothing changes the key meanwhile.
class KeyLookScope {
public:
    KeyLookScope();
    ~KeyLookScope();
    KeyLookScope(const KeyLookScope&) = delete;
    KeyLookScope& operator=(const KeyLookScope&) = delete;

    // The scope running on this thread (0: none).
    static uint64_t Current();

private:
    uint64_t m_outer;
};

// Looks up the key files behind a key object on the key (hDev), within the
// caller's transaction when it holds one:
//  CKR_OK with the files (all ones for an object kept in no container);
//  CKR_KEY_HANDLE_INVALID when the key says the object's key is gone: the
//    container or the pair is gone, its public-key file holds other values,
//    or a file does not exist with the application selected (a missing file
//    is looked for once more after the application is selected again, since
//    another PC/SC client may have selected other files or reset the key);
//  CKR_DEVICE_ERROR when the key cannot be read (the object stays);
//  CKR_KEY_HANDLE_INVALID for a device handle of 0.
// With changesOnly the public-key file is read only when the container's
// record or name differ from the object's memo (see KeyFileMemo).
CK_RV LookUpKeyFiles(long hDev, const CP11Object& key, KeyFilePair* files, bool changesOnly = false);
// The private-key (public-key) file of LookUpKeyFiles: all ones when the
// device is 0 or the object is kept in no container; 0 when the look-up
// failed.
unsigned long P11KeyToPriKeyID(long hDev, const CP11Object& key);
unsigned long P11KeyToPubKeyID(long hDev, const CP11Object& key);
// The object holds CKA_MODULUS and CKA_PUBLIC_EXPONENT.
bool HasRsaPublicValues(const CP11Object& key);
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
