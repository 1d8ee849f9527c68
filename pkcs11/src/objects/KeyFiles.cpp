// KeyFiles.cpp - the file-ID rules of the key's containers.
#include "objects/KeyFiles.h"

#include <string.h>

#include <atomic>
#include <initializer_list>

#include "attr/AttributesMap.h"
#include "binding/KeyCore.h"
#include "binding/Libraries.h"
#include "objects/P11Object.h"

namespace p11 {

// Works out file IDs for the objects in a container, and checks that a key object's files on the
// device still hold that key before giving out their IDs. LookUpKeyFiles is the centre: it first
// asks the object's KeyFileMemo, then lets LookOnce compare the container's record, name and
// public-key file with the object. A KeyLookScope gives its thread a look number, and within one
// scope a confirmed answer is reused without going back to the device. The memo is guarded by its
// own mutex.
unsigned long GetP11ObjectFID(int64_t containerIndex, TypeOfFile kind)
{
    const QuillVelaConfig* config = Config();
    // Without a configuration the count is 0, so every index is out of range and the result is 0,
    // meaning no file.
    const int64_t count = config ? static_cast<int64_t>(config->dwContainerCount) : 0;
    if (containerIndex < 0 || containerIndex >= count) return 0;
    if (kind == FILE_SIGN_CERT_OBJ) kind = FILE_SIGN_CERT;
    if (kind == FILE_EXCH_CERT_OBJ) kind = FILE_EXCH_CERT;
    switch (kind) {
    case FILE_SIGN_PRI_OBJ:
    case FILE_SIGN_PUB_OBJ:
    case FILE_SIGN_CERT:
    case FILE_EXCH_PRI_OBJ:
    case FILE_EXCH_PUB_OBJ:
    // Each container owns a block of 16 IDs and the kind is the offset in it: container 2 starts
    // 32 above the first container file.
    case FILE_EXCH_CERT: return QX_EF_FIRST_CONTAINER_FILE + 16 * static_cast<unsigned long>(containerIndex) + kind;
    default: return 0;
    }
}

namespace {

constexpr CK_ULONG kLargestKeyFile = QX_RSA_MAX_MODULUS_BYTES + QXA_RSA_KEYFILE_OVERHEAD;

// Only the four key kinds count; a certificate gives false even when it has a container index.
bool InContainer(const CP11Object& key)
{
    if (key.containerIndex < 0) return false;
    switch (key.fileType) {
    case FILE_SIGN_PRI_OBJ:
    case FILE_SIGN_PUB_OBJ:
    case FILE_EXCH_PRI_OBJ:
    case FILE_EXCH_PUB_OBJ: return true;
    default: return false;
    }
}

// The length is compared first, so memcmp can't run past a shorter attribute. A missing attribute
// never matches.
bool SameBytes(const CK_ATTRIBUTE* value, const CK_BYTE* bytes, CK_ULONG len)
{
    return value && value->ulValueLen == len && memcmp(value->pValue, bytes, len) == 0;
}

// What one look at the key found.
enum class Seen {
    Holds,    // the files hold the object's key
    Other,    // the key says the object's key is gone
    Missing,  // a file the object needs does not exist (or the application is not selected)
    Failed,   // the key could not be read
};

Seen SeenOf(CK_RV rv)
{
    return rv == KCR_SW_FILE_NOT_FOUND ? Seen::Missing : Seen::Failed;
}

// Whether the public-key file holds the object's public values (2 header
// bytes, then the modulus or the SM2 point).
Seen PublicFileHolds(long hDev, const CP11Object& key, unsigned long publicFile)
{
    const CAttrCopy modulus = key.attributes.GetAttr(CKA_MODULUS);
    const CAttrCopy x = key.attributes.GetAttr(CKA_SM2_X);
    const CAttrCopy y = key.attributes.GetAttr(CKA_SM2_Y);
    CK_ULONG fileLen = 0;
    if (modulus && modulus->ulValueLen > 0)
        fileLen = modulus->ulValueLen + QXA_RSA_KEYFILE_OVERHEAD;
    else if (x && y)
        fileLen = QXA_SM2_KEYFILE_LEN;
    // Has to come before the read: the buffer below has exactly this size, and the modulus length
    // comes from the object.
    if (fileLen > kLargestKeyFile) return Seen::Other;
    // The object has no public values to compare, so the container's record alone has to decide.
    if (!fileLen) return Seen::Holds;
    CK_BYTE file[kLargestKeyFile];
    CK_ULONG len = fileLen;
    if (CK_RV rv = keycore::QXReadFile(hDev, publicFile, 0, file, &len)) return SeenOf(rv);
    if (len != fileLen) return Seen::Other;
    const bool same = modulus && modulus->ulValueLen > 0
                          ? SameBytes(modulus.get(), file + QXA_KEYFILE_VALUE_OFFSET, modulus->ulValueLen)
                          : SameBytes(x.get(), file + QXA_KEYFILE_VALUE_OFFSET, QXA_SM2_COORD_LEN) &&
                                SameBytes(y.get(), file + QXA_SM2_KEYFILE_Y_OFFSET, QXA_SM2_COORD_LEN);
    return same ? Seen::Holds : Seen::Other;
}

// One look: the container's record and name (the token server's data cache
// serves them when it is on), and the public-key file, unless changesOnly
// and they are what the object's memo holds.
Seen LookOnce(long hDev, const CP11Object& key, bool changesOnly, KeyFilePair* files)
{
    const unsigned long index = static_cast<unsigned long>(key.containerIndex);
    _QXContainerInfo info{};
    if (CK_RV rv = keycore::QXGetContainerInfo(hDev, index, &info)) return SeenOf(rv);
    // Status 0 marks a free container entry, so the key that was there is gone.
    if (info.ContainerStatus == 0) return Seen::Other;
    char name[KeyFileMemo::kNameRoom];
    memset(name, 0, sizeof name);
    if (CK_RV rv = keycore::QXGetContainerName(hDev, index, name)) return SeenOf(rv);
    name[sizeof name - 1] = 0;
    const uint64_t look = KeyLookScope::Current();
    // The memo may replace the file read only if the caller accepts that and both record and name
    // are unchanged.
    if (changesOnly && key.keyFiles.Recall(info, name, look, files)) return Seen::Holds;

    const bool signature = key.fileID == info.FID_SignP11PriKey || key.fileID == info.FID_SignP11PubKey;
    const bool exchange = key.fileID == info.FID_ExchP11PriKey || key.fileID == info.FID_ExchP11PubKey;
    // The object must belong to exactly one half. Equal flags mean that its file ID is in neither
    // half or in both, and then no half can be chosen.
    if (signature == exchange) return Seen::Other;
    const bool privateKey = key.fileType == FILE_SIGN_PRI_OBJ || key.fileType == FILE_EXCH_PRI_OBJ;
    const bool keyValid = signature ? (privateKey ? info.bValid_SignPriKey : info.bValid_SignPubKey)
                                    : (privateKey ? info.bValid_ExchPriKey : info.bValid_ExchPubKey);
    KeyFilePair found;
    found.publicFile = signature ? info.FID_SignPubKey : info.FID_ExchPubKey;
    found.privateFile = signature ? info.FID_SignPriKey : info.FID_ExchPriKey;
    // Both files are required, even for a public-key object, because the pair is remembered and
    // returned as a whole.
    if (!keyValid || !found.publicFile || !found.privateFile) return Seen::Other;
    const Seen seen = PublicFileHolds(hDev, key, found.publicFile);
    if (seen != Seen::Holds) return seen;
    // Reached only after the file has matched, so the memo never holds an unconfirmed pair.
    key.keyFiles.Remember(info, name, look, found);
    *files = found;
    return Seen::Holds;
}

}  // namespace

// Compares the whole record byte by byte, so any change in the container forces a new file read.
// On a mismatch `files` is left alone.
bool KeyFileMemo::Recall(const _QXContainerInfo& record, const char* name, uint64_t look, KeyFilePair* files)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_known || memcmp(&record, &m_record, sizeof record) != 0 || strncmp(name, m_name, kNameRoom) != 0)
        return false;
    // Stamps the entry with the current look, so that later calls in the same scope are answered
    // by FoundIn.
    m_look = look;
    *files = m_files;
    return true;
}

void KeyFileMemo::Remember(const _QXContainerInfo& record, const char* name, uint64_t look, const KeyFilePair& files)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_record = record;
    memset(m_name, 0, sizeof m_name);
    strncpy(m_name, name, sizeof m_name - 1);
    m_files = files;
    m_look = look;
    m_known = true;
}

bool KeyFileMemo::FoundIn(uint64_t look, KeyFilePair* files) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Look 0 means that no scope is open, and then nothing is reused without asking the device.
    if (!m_known || look == 0 || m_look != look) return false;
    *files = m_files;
    return true;
}

void KeyFileMemo::Forget()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_known = false;
    m_look = 0;
}

namespace {
std::atomic<uint64_t> g_lastLook{0};
// Per thread, so one thread's scope can't make another reuse its answers. A scope has to end on
// the thread that opened it.
thread_local uint64_t t_look = 0;
}  // namespace

KeyLookScope::KeyLookScope() : m_outer(t_look)
{
    // A nested scope keeps the outer number. If the outer one got 7, the inner one also runs as 7
    // and restores 7; the outer one then restores 0.
    if (!t_look) t_look = ++g_lastLook;
}

KeyLookScope::~KeyLookScope()
{
    t_look = m_outer;
}

uint64_t KeyLookScope::Current()
{
    return t_look;
}

// A key outside a container gives CKR_OK with both file IDs 0, so success alone doesn't mean that
// there are files.
CK_RV LookUpKeyFiles(long hDev, const CP11Object& key, KeyFilePair* files, bool changesOnly)
{
    *files = KeyFilePair{};
    if (!InContainer(key)) return CKR_OK;
    if (!hDev) return CKR_KEY_HANDLE_INVALID;
    if (key.keyFiles.FoundIn(KeyLookScope::Current(), files)) return CKR_OK;
    Seen seen = LookOnce(hDev, key, changesOnly, files);
    if (seen == Seen::Missing) {
        // Another PC/SC client may have selected other files or reset the
        // key since the token manager selected the application: selected
        // again, the key's answer counts.
        if (keycore::QXExternAuth(hDev, QX_DEFAULT_APP_FID) != CKR_OK) return CKR_DEVICE_ERROR;
        // Tried just once more; a file still missing now counts as a key that is gone.
        seen = LookOnce(hDev, key, changesOnly, files);
    }
    switch (seen) {
    case Seen::Holds: return CKR_OK;
    case Seen::Failed: return CKR_DEVICE_ERROR;
    case Seen::Other:
    case Seen::Missing: break;
    }
    // Only a definite answer clears the memo. A device error returns above and leaves it, since it
    // says nothing about the key.
    key.keyFiles.Forget();
    *files = KeyFilePair{};
    return CKR_KEY_HANDLE_INVALID;
}

// Three outcomes: ~0UL when there is no device or the key isn't in a container, 0 when the lookup
// fails for whatever reason, otherwise the file ID.
unsigned long P11KeyToPriKeyID(long hDev, const CP11Object& key)
{
    if (!hDev || !InContainer(key)) return ~0UL;
    KeyFilePair files;
    return LookUpKeyFiles(hDev, key, &files) == CKR_OK ? files.privateFile : 0;
}

unsigned long P11KeyToPubKeyID(long hDev, const CP11Object& key)
{
    if (!hDev || !InContainer(key)) return ~0UL;
    KeyFilePair files;
    return LookUpKeyFiles(hDev, key, &files) == CKR_OK ? files.publicFile : 0;
}

bool HasRsaPublicValues(const CP11Object& key)
{
    const CAttrCopy modulus = key.attributes.GetAttr(CKA_MODULUS);
    const CAttrCopy exponent = key.attributes.GetAttr(CKA_PUBLIC_EXPONENT);
    return modulus && exponent && modulus->ulValueLen > 0 && exponent->ulValueLen > 0;
}

CK_ULONG KeyBitsOfAlgorithm(unsigned algorithm)
{
    if (algorithm == QXA_ASYM_SM2) return 8 * QXA_SM2_PRIKEY_LEN;
    const CK_ULONG modulusBytes = QX_RSAModulusBytes(static_cast<QXA_AsymAID>(algorithm));
    // An algorithm without a known modulus length is treated as RSA with 1024 bits, so the result
    // is never 0.
    return modulusBytes ? 8 * modulusBytes : 8 * QX_RSAModulusBytes(QXA_ASYM_RSA1024);
}

CK_ULONG PublicKeyFileLength(unsigned algorithm)
{
    if (algorithm == QXA_ASYM_SM2) return QXA_SM2_KEYFILE_LEN;
    // For RSA 2048 this is 256 modulus bytes plus the overhead, the same length PublicFileHolds
    // expects.
    return KeyBitsOfAlgorithm(algorithm) / 8 + QXA_RSA_KEYFILE_OVERHEAD;
}

// Only exact lengths match, 128 or 256 bytes; otherwise `algorithm` stays unset.
bool RsaAlgorithmOfLength(CK_ULONG modulusBytes, QXA_AsymAID* algorithm)
{
    for (QXA_AsymAID alg : {QXA_ASYM_RSA1024, QXA_ASYM_RSA2048}) {
        if (modulusBytes == QX_RSAModulusBytes(alg)) {
            *algorithm = alg;
            return true;
        }
    }
    return false;
}

const ContainerHalf& SignatureHalf()
{
    static const ContainerHalf half{true,
                                    FILE_SIGN_CERT_OBJ,
                                    FILE_SIGN_PUB_OBJ,
                                    FILE_SIGN_PRI_OBJ,
                                    FILE_SIGN_CERT,
                                    FILE_SIGN_PUB_KEY,
                                    FILE_SIGN_PRI_KEY,
                                    "#1"};
    return half;
}

const ContainerHalf& ExchangeHalf()
{
    static const ContainerHalf half{false,
                                    FILE_EXCH_CERT_OBJ,
                                    FILE_EXCH_PUB_OBJ,
                                    FILE_EXCH_PRI_OBJ,
                                    FILE_EXCH_CERT,
                                    FILE_EXCH_PUB_KEY,
                                    FILE_EXCH_PRI_KEY,
                                    "#2"};
    return half;
}

// The reference is to a function-local constant, so callers may keep it.
const ContainerHalf& HalfOfUsage(bool signature)
{
    return signature ? SignatureHalf() : ExchangeHalf();
}

}  // namespace p11
