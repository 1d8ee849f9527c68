// SymmCipher.cpp - session keys set by the caller and the GM/T 0016
// encryption and decryption functions (single-part and multi-part), with
// PKCS#5 padding added on encryption and checked on decryption.
#include <climits>
#include <cstring>
#include <limits>
#include <memory>

#include "BlockEngine.h"
#include "KeyObjects.h"
#include "QxskfApi.h"
#include "SkfFrame.h"
#include "SymmAlgorithms.h"

using namespace skf;

namespace {

constexpr std::size_t kUlongMax = std::numeric_limits<ULONG>::max();

// Looks the session key up; SAR_OK or the answer for a bad handle.
std::uint32_t FindSessionKey(HANDLE hKey, std::uint32_t wrongKind, std::shared_ptr<SessionKey>* key)
{
    if (!hKey) return SAR_INVALIDHANDLEERR;
    std::shared_ptr<KeyObject> object = FindKeyObject(hKey);
    if (!object) return SAR_INVALIDHANDLEERR;
    *key = As<SessionKey>(object, KeyObjectKind::SessionKey);
    return *key ? SAR_OK : wrongKind;
}

// The key's cipher row for encryption and decryption (not the MAC-only ids).
const SymmAlgorithm* CipherOf(const SessionKey& key)
{
    const SymmAlgorithm* alg = FindSymmAlgorithm(key.algId);
    return (alg && !alg->macOnly) ? alg : nullptr;
}

// A session key held locked for one direction that was begun, with its
// cipher row.
struct BegunDirection {
    std::shared_ptr<SessionKey> key;
    std::unique_lock<std::mutex> lock;
    CipherDirection* dir = nullptr;
    const SymmAlgorithm* alg = nullptr;
};

// The checks every step after the Init takes, in this order: the handle,
// the caller's arguments (argsOk), the session key, a begun direction and a
// cipher algorithm. SAR_OK with *begun filled in and locked, else the answer.
std::uint32_t OpenBegun(HANDLE hKey, bool argsOk, bool encrypt, BegunDirection* begun)
{
    if (!hKey) return SAR_INVALIDHANDLEERR;
    if (!argsOk) return SAR_INVALIDPARAMERR;
    std::uint32_t rv = FindSessionKey(hKey, SAR_KEYINFOTYPEERR, &begun->key);
    if (rv != SAR_OK) return rv;
    begun->lock = std::unique_lock<std::mutex>(begun->key->Mutex());
    begun->dir = encrypt ? &begun->key->enc : &begun->key->dec;
    if (begun->dir->idle) return SAR_NOTINITIALIZEERR;
    begun->alg = CipherOf(*begun->key);
    return begun->alg ? SAR_OK : SAR_NOTSUPPORTYETERR;
}

// The direction's operation is over: nothing carried, a new Init needed.
void EndDirection(CipherDirection& dir)
{
    dir.Reset();
    dir.idle = true;
}

std::uint32_t InitDirection(HANDLE hKey, const BLOCKCIPHERPARAM& param, bool encrypt)
{
    if (!hKey || param.IVLen > kMaxIvLen) return SAR_INVALIDHANDLEERR;
    std::shared_ptr<SessionKey> key;
    std::uint32_t rv = FindSessionKey(hKey, encrypt ? SAR_KEYUSAGEERR : SAR_KEYINFOTYPEERR, &key);
    if (rv != SAR_OK) return rv;
    std::lock_guard<std::mutex> lock(key->Mutex());
    CipherDirection& dir = encrypt ? key->enc : key->dec;
    dir.Reset();
    dir.idle = false;
    key->ivLen = param.IVLen;
    key->paddingType = param.PaddingType;
    key->feedBitLen = param.FeedBitLen;
    // Encryption takes IVLen bytes of the IV, decryption all of the field.
    qx::SecureWipe(key->iv, sizeof key->iv);
    std::memcpy(key->iv, param.IV, encrypt ? param.IVLen : kMaxIvLen);
    return SAR_OK;
}

// The single-part encryption's output length, or 0 when the data cannot be
// encrypted as given (unpadded data that is not whole blocks, or too long).
std::size_t EncryptedLength(std::size_t n, bool padded)
{
    const std::size_t out = padded ? PaddedLength(n) : n;
    if (!padded && n % kSymmBlock != 0) return 0;
    return out > kUlongMax ? 0 : out;
}

// Multi-part step shared by both directions: carry plus data, all but the
// kept bytes processed; the last kept bytes become the new carry.
std::uint32_t UpdateDirection(SessionKey& key, const SymmAlgorithm& alg, bool encrypt, const BYTE* pbIn, ULONG ulInLen,
                              BYTE* pbOut, ULONG* pulOutLen)
{
    CipherDirection& dir = encrypt ? key.enc : key.dec;
    const std::size_t total = dir.carried + ulInLen;
    if (total <= kSymmBlock) {
        *pulOutLen = 0;
        if (pbOut) {
            std::memcpy(dir.carry + dir.carried, pbIn, ulInLen);
            dir.carried = total;
        }
        return SAR_OK;
    }
    const std::size_t keep = total % kSymmBlock ? total % kSymmBlock : kSymmBlock;
    const std::size_t out = total - keep;
    if (out > kUlongMax) return SAR_INDATALENERR;
    std::uint32_t rv = SAR_OK;
    if (skf::LengthAnswered(pbOut, pulOutLen, out, &rv)) return rv;
    CipherTransaction transaction(key, alg);
    if (!transaction.ok()) return SAR_FAIL;

    // The first block joins the carry to the head of the data; the rest of
    // the whole blocks run straight from the caller's data.
    std::uint8_t first[kSymmBlock];
    qx::ScopedWipe wipeFirst(first, sizeof first);
    const std::size_t head = kSymmBlock - dir.carried;
    std::memcpy(first, dir.carry, dir.carried);
    std::memcpy(first + dir.carried, pbIn, head);
    std::uint8_t chain[kSymmBlock];
    std::memcpy(chain, key.iv, kSymmBlock);
    rv = RunBlocks(key, alg, encrypt, chain, first, kSymmBlock, pbOut);
    if (rv == SAR_OK) rv = RunBlocks(key, alg, encrypt, chain, pbIn + head, out - kSymmBlock, pbOut + kSymmBlock);
    if (rv != SAR_OK) return rv;

    std::memcpy(key.iv, chain, kSymmBlock);
    dir.Reset();
    std::memcpy(dir.carry, pbIn + ulInLen - keep, keep);
    dir.carried = keep;
    *pulOutLen = static_cast<ULONG>(out);
    return SAR_OK;
}

// Decrypts the last block of a padded message (with the block before it, or
// the IV, as its chaining value) and gives the plaintext length it leaves.
std::uint32_t PaddedPlainLength(const SessionKey& key, const SymmAlgorithm& alg, const BYTE* cipher, std::size_t len,
                                std::uint8_t* lastPlain, std::size_t* plainLen)
{
    std::uint8_t chain[kSymmBlock];
    std::memcpy(chain, len > kSymmBlock ? cipher + len - 2 * kSymmBlock : key.iv, kSymmBlock);
    std::uint32_t rv = RunBlocks(key, alg, false, chain, cipher + len - kSymmBlock, kSymmBlock, lastPlain);
    if (rv != SAR_OK) return rv;
    const long unpadded = CheckedUnpaddedLength(lastPlain, kSymmBlock);
    if (unpadded < 0) return SAR_DECRYPTPADERR;  // a padding that is not PKCS#5
    *plainLen = len - kSymmBlock + static_cast<std::size_t>(unpadded);
    return SAR_OK;
}

// The multi-part step of either direction.
ULONG UpdateEntry(HANDLE hKey, bool encrypt, BYTE* pbIn, ULONG ulInLen, BYTE* pbOut, ULONG* pulOutLen)
{
    return Guarded([&]() -> ULONG {
        BegunDirection begun;
        const std::uint32_t rv = OpenBegun(hKey, pbIn && ulInLen != 0 && pulOutLen, encrypt, &begun);
        if (rv != SAR_OK) return rv;
        return UpdateDirection(*begun.key, *begun.alg, encrypt, pbIn, ulInLen, pbOut, pulOutLen);
    });
}

}  // namespace

extern "C" {

ULONG QXSKF_SetSymmKey(DEVHANDLE hDev, BYTE* pbKey, ULONG ulAlgID, HANDLE* phKey)
{
    return Guarded([&]() -> ULONG {
        if (!FindSymmAlgorithm(ulAlgID)) return SAR_NOTSUPPORTYETERR;
        std::shared_ptr<SKFDev> device = ConnectedDeviceOf(hDev);
        if (!device) return SAR_INVALIDHANDLEERR;
        const long tmDev = device->hDev;
        if (!pbKey || !phKey) return SAR_INVALIDPARAMERR;
        auto key = std::make_shared<SessionKey>(ulAlgID, tmDev);
        key->key.assign(pbKey, pbKey + kSymmKeyLen);
        HANDLE handle = RegisterKeyObject(key, device);
        if (!handle) return SAR_MEMORYERR;
        *phKey = handle;
        return SAR_OK;
    });
}

ULONG QXSKF_EncryptInit(HANDLE hKey, BLOCKCIPHERPARAM EncryptParam)
{
    return Guarded([&]() -> ULONG { return InitDirection(hKey, EncryptParam, true); });
}

ULONG QXSKF_DecryptInit(HANDLE hKey, BLOCKCIPHERPARAM DecryptParam)
{
    return Guarded([&]() -> ULONG { return InitDirection(hKey, DecryptParam, false); });
}

ULONG QXSKF_Encrypt(HANDLE hKey, BYTE* pbData, ULONG ulDataLen, BYTE* pbEncryptedData, ULONG* pulEncryptedLen)
{
    return Guarded([&]() -> ULONG {
        BegunDirection begun;
        std::uint32_t rv = OpenBegun(hKey, pbData && ulDataLen != 0 && pulEncryptedLen, true, &begun);
        if (rv != SAR_OK) return rv;
        SessionKey& key = *begun.key;
        const SymmAlgorithm& alg = *begun.alg;
        const bool padded = key.paddingType != 0;
        const std::size_t outLen = EncryptedLength(ulDataLen, padded);
        if (outLen == 0) return SAR_INDATALENERR;
        if (skf::LengthAnswered(pbEncryptedData, pulEncryptedLen, outLen, &rv)) return rv;
        CipherTransaction transaction(key, alg);
        if (!transaction.ok()) return SAR_FAIL;
        // Whole blocks straight from the data; a padded message ends with the
        // block that holds its last bytes and the padding.
        const std::size_t whole = padded ? ulDataLen - ulDataLen % kSymmBlock : ulDataLen;
        std::uint8_t chain[kSymmBlock];
        std::memcpy(chain, key.iv, kSymmBlock);
        rv = RunBlocks(key, alg, true, chain, pbData, whole, pbEncryptedData);
        if (rv == SAR_OK && padded) {
            std::uint8_t last[kSymmBlock];
            qx::ScopedWipe wipeLast(last, sizeof last);
            const std::size_t rest = ulDataLen - whole;
            std::memcpy(last, pbData + whole, rest);
            AddPadding(last, rest);
            rv = RunBlocks(key, alg, true, chain, last, kSymmBlock, pbEncryptedData + whole);
        }
        if (rv != SAR_OK) return rv;
        *pulEncryptedLen = static_cast<ULONG>(outLen);
        EndDirection(key.enc);
        return SAR_OK;
    });
}

ULONG QXSKF_EncryptUpdate(HANDLE hKey, BYTE* pbData, ULONG ulDataLen, BYTE* pbEncryptedData, ULONG* pulEncryptedLen)
{
    return UpdateEntry(hKey, true, pbData, ulDataLen, pbEncryptedData, pulEncryptedLen);
}

ULONG QXSKF_EncryptFinal(HANDLE hKey, BYTE* pbEncryptedData, ULONG* pulEncryptedDataLen)
{
    return Guarded([&]() -> ULONG {
        BegunDirection begun;
        std::uint32_t rv = OpenBegun(hKey, pulEncryptedDataLen != nullptr, true, &begun);
        if (rv != SAR_OK) return rv;
        SessionKey& key = *begun.key;
        const bool padded = key.paddingType != 0;
        const std::size_t carried = key.enc.carried;
        if (!padded && carried % kSymmBlock != 0) return SAR_INDATALENERR;
        const std::size_t outLen = padded ? PaddedLength(carried) : carried;
        if (skf::LengthAnswered(pbEncryptedData, pulEncryptedDataLen, outLen, &rv)) return rv;
        std::uint8_t work[2 * kSymmBlock];
        qx::ScopedWipe wipeWork(work, sizeof work);
        std::memcpy(work, key.enc.carry, carried);
        if (padded) AddPadding(work, carried);
        if (outLen) {
            CipherTransaction transaction(key, *begun.alg);
            if (!transaction.ok()) return SAR_FAIL;
            std::uint8_t chain[kSymmBlock];
            std::memcpy(chain, key.iv, kSymmBlock);
            rv = RunBlocks(key, *begun.alg, true, chain, work, outLen, pbEncryptedData);
            if (rv != SAR_OK) return rv;
            std::memcpy(key.iv, chain, kSymmBlock);
        }
        *pulEncryptedDataLen = static_cast<ULONG>(outLen);
        EndDirection(key.enc);
        return SAR_OK;
    });
}

ULONG QXSKF_Decrypt(HANDLE hKey, BYTE* pbEncryptedData, ULONG ulEncryptedLen, BYTE* pbData, ULONG* pulDataLen)
{
    return Guarded([&]() -> ULONG {
        BegunDirection begun;
        std::uint32_t rv = OpenBegun(hKey, pbEncryptedData && ulEncryptedLen != 0 && pulDataLen, false, &begun);
        if (rv != SAR_OK) return rv;
        SessionKey& key = *begun.key;
        const SymmAlgorithm& alg = *begun.alg;
        if (ulEncryptedLen % kSymmBlock != 0) return SAR_INDATALENERR;
        const bool padded = key.paddingType != 0;

        if (!padded) {
            if (skf::LengthAnswered(pbData, pulDataLen, ulEncryptedLen, &rv)) return rv;
            CipherTransaction transaction(key, alg);
            if (!transaction.ok()) return SAR_FAIL;
            std::uint8_t chain[kSymmBlock];
            std::memcpy(chain, key.iv, kSymmBlock);
            rv = RunBlocks(key, alg, false, chain, pbEncryptedData, ulEncryptedLen, pbData);
            if (rv != SAR_OK) return rv;
            *pulDataLen = ulEncryptedLen;
            EndDirection(key.dec);
            return SAR_OK;
        }

        // The last block decides the plaintext length (and a bad padding
        // fails here, before anything reaches the caller).
        CipherTransaction transaction(key, alg);
        if (!transaction.ok()) return SAR_FAIL;
        std::uint8_t lastPlain[kSymmBlock];
        qx::ScopedWipe wipeLast(lastPlain, sizeof lastPlain);
        std::size_t plainLen = 0;
        rv = PaddedPlainLength(key, alg, pbEncryptedData, ulEncryptedLen, lastPlain, &plainLen);
        if (rv != SAR_OK) return rv;
        if (skf::LengthAnswered(pbData, pulDataLen, plainLen, &rv)) return rv;
        const std::size_t head = ulEncryptedLen - kSymmBlock;
        std::uint8_t chain[kSymmBlock];
        std::memcpy(chain, key.iv, kSymmBlock);
        rv = RunBlocks(key, alg, false, chain, pbEncryptedData, head, pbData);
        if (rv != SAR_OK) return rv;
        std::memcpy(pbData + head, lastPlain, plainLen - head);
        *pulDataLen = static_cast<ULONG>(plainLen);
        EndDirection(key.dec);
        return SAR_OK;
    });
}

ULONG QXSKF_DecryptUpdate(HANDLE hKey, BYTE* pbEncryptedData, ULONG ulEncryptedLen, BYTE* pbData, ULONG* pulDataLen)
{
    return UpdateEntry(hKey, false, pbEncryptedData, ulEncryptedLen, pbData, pulDataLen);
}

ULONG QXSKF_DecryptFinal(HANDLE hKey, BYTE* pbDecryptedData, ULONG* pulDecryptedDataLen)
{
    return Guarded([&]() -> ULONG {
        BegunDirection begun;
        std::uint32_t rv = OpenBegun(hKey, pulDecryptedDataLen != nullptr, false, &begun);
        if (rv != SAR_OK) return rv;
        SessionKey& key = *begun.key;
        if (key.dec.carried != kSymmBlock) return SAR_INVALIDPARAMERR;
        if (!pbDecryptedData) {
            *pulDecryptedDataLen = static_cast<ULONG>(kSymmBlock);
            return SAR_OK;
        }
        CipherTransaction transaction(key, *begun.alg);
        if (!transaction.ok()) return SAR_FAIL;
        std::uint8_t plain[kSymmBlock];
        qx::ScopedWipe wipePlain(plain, sizeof plain);
        std::uint8_t chain[kSymmBlock];
        std::memcpy(chain, key.iv, kSymmBlock);
        rv = RunBlocks(key, *begun.alg, false, chain, key.dec.carry, kSymmBlock, plain);
        if (rv != SAR_OK) return rv;
        std::size_t plainLen = kSymmBlock;
        if (key.paddingType != 0) {
            const long unpadded = CheckedUnpaddedLength(plain, kSymmBlock);
            if (unpadded < 0) return SAR_DECRYPTPADERR;
            plainLen = static_cast<std::size_t>(unpadded);
        }
        if (*pulDecryptedDataLen < plainLen) {
            *pulDecryptedDataLen = static_cast<ULONG>(plainLen);
            return SAR_BUFFER_TOO_SMALL;
        }
        std::memcpy(pbDecryptedData, plain, plainLen);
        *pulDecryptedDataLen = static_cast<ULONG>(plainLen);
        std::memcpy(key.iv, chain, kSymmBlock);
        EndDirection(key.dec);
        return SAR_OK;
    });
}

ULONG QXSKF_CloseHandle(HANDLE hHandle)
{
    return Guarded([&]() -> ULONG {
        if (!hHandle) return SAR_INVALIDHANDLEERR;
        return KeyObjects().Remove(hHandle) ? SAR_OK : SAR_INVALIDHANDLEERR;
    });
}

}  // extern "C"
