// DigestMac.cpp - digests (SM3 with the signer's Z value, SHA-1, SHA-256)
// and the CBC MAC of a session key. Both run incrementally: an update feeds
// the library's running digest or the MAC's chaining value, so long input
// needs no buffer that grows with it.
#include <algorithm>
#include <cstring>
#include <memory>

#include "BlockEngine.h"
#include "KeyObjects.h"
#include "QxskfApi.h"
#include "SymmAlgorithms.h"
#include "qx_binding.h"

using namespace skf;

namespace {

constexpr std::size_t kMacLen = 16;
constexpr ULONG kMaxIdLen = 830;
constexpr std::size_t kLibraryChunk = std::size_t(1) << 30;  // the library takes int lengths

// a, b, Gx and Gy of the SM2 recommended curve (GM/T 0003).
const std::uint8_t kSm2CurveParams[128] = {
    0xFF, 0xFF, 0xFF, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0xFF, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFC, 0x28, 0xE9, 0xFA, 0x9E, 0x9D, 0x9F,
    0x5E, 0x34, 0x4D, 0x5A, 0x9E, 0x4B, 0xCF, 0x65, 0x09, 0xA7, 0xF3, 0x97, 0x89, 0xF5, 0x15, 0xAB, 0x8F, 0x92, 0xDD,
    0xBC, 0xBD, 0x41, 0x4D, 0x94, 0x0E, 0x93, 0x32, 0xC4, 0xAE, 0x2C, 0x1F, 0x19, 0x81, 0x19, 0x5F, 0x99, 0x04, 0x46,
    0x6A, 0x39, 0xC9, 0x94, 0x8F, 0xE3, 0x0B, 0xBF, 0xF2, 0x66, 0x0B, 0xE1, 0x71, 0x5A, 0x45, 0x89, 0x33, 0x4C, 0x74,
    0xC7, 0xBC, 0x37, 0x36, 0xA2, 0xF4, 0xF6, 0x77, 0x9C, 0x59, 0xBD, 0xCE, 0xE3, 0x6B, 0x69, 0x21, 0x53, 0xD0, 0xA9,
    0x87, 0x7C, 0xC6, 0x2A, 0x47, 0x40, 0x02, 0xDF, 0x32, 0xE5, 0x21, 0x39, 0xF0, 0xA0,
};

// The digest's own Z value, kept for the single-part digest.
struct HashState : HashContext {
    std::uint8_t z[32] = {};
    bool hasZ = false;
};

bool Feed(long handle, const std::uint8_t* data, std::size_t len)
{
    for (std::size_t done = 0; done < len;) {
        const std::size_t n = std::min(kLibraryChunk, len - done);
        if (!QXA_Hash_Update(handle, data + done, static_cast<int>(n))) return false;
        done += n;
    }
    return true;
}

// A fresh running digest that already holds Z when there is one.
bool StartHash(const HashState& hash, long* handle)
{
    *handle = 0;
    if (!QXA_Hash_Init || !QXA_Hash_Init(hash.hashAid, handle)) return false;
    if (hash.hasZ && !QXA_Hash_Update(*handle, hash.z, sizeof hash.z)) {
        std::uint8_t scratch[64];
        QXA_Hash_Final(*handle, scratch);
        *handle = 0;
        return false;
    }
    return true;
}

std::uint32_t FindHash(HANDLE hHash, std::shared_ptr<HashState>* hash)
{
    if (!hHash) return SAR_INVALIDHANDLEERR;
    std::shared_ptr<KeyObject> object = FindKeyObject(hHash);
    if (!object) return SAR_INVALIDHANDLEERR;
    if (object->Kind() != KeyObjectKind::Hash) return SAR_HASHOBJERR;
    *hash = std::static_pointer_cast<HashState>(object);
    return SAR_OK;
}

std::uint32_t FindMac(HANDLE hMac, std::shared_ptr<MacContext>* mac)
{
    if (!hMac) return SAR_INVALIDHANDLEERR;
    std::shared_ptr<KeyObject> object = FindKeyObject(hMac);
    if (!object) return SAR_INVALIDHANDLEERR;
    *mac = As<MacContext>(object, KeyObjectKind::Mac);
    return *mac ? SAR_OK : SAR_KEYINFOTYPEERR;
}

// Chains whole blocks of the MAC input through the key's cipher; the last
// 1 to 16 bytes stay in the carry for the final block.
std::uint32_t MacAbsorb(MacContext& mac, const SymmAlgorithm& alg, const std::uint8_t* data, std::size_t len)
{
    const SessionKey& key = *mac.key;
    std::uint8_t block[kSymmBlock];
    qx::ScopedWipe wipeBlock(block, sizeof block);
    std::uint8_t work[1024];
    qx::ScopedWipe wipeWork(work, sizeof work);
    while (len > 0) {
        if (mac.carried == kSymmBlock) {
            std::uint32_t rv = RunBlocks(key, alg, true, mac.chain, mac.carry, kSymmBlock, block);
            if (rv != SAR_OK) return rv;
            mac.carried = 0;
        }
        if (mac.carried == 0 && len > kSymmBlock) {
            // Whole blocks straight from the data, always keeping some back.
            std::size_t n = std::min(sizeof work, (len - 1) / kSymmBlock * kSymmBlock);
            std::uint32_t rv = RunBlocks(key, alg, true, mac.chain, data, n, work);
            if (rv != SAR_OK) return rv;
            data += n;
            len -= n;
            mac.total += n;
            continue;
        }
        const std::size_t take = std::min(len, kSymmBlock - mac.carried);
        std::memcpy(mac.carry + mac.carried, data, take);
        mac.carried += take;
        mac.total += take;
        data += take;
        len -= take;
    }
    return SAR_OK;
}

// The last block, padded with its count up to 16 bytes unless it is whole.
std::uint32_t MacFinish(MacContext& mac, const SymmAlgorithm& alg, std::uint8_t* out)
{
    std::uint8_t last[kSymmBlock];
    qx::ScopedWipe wipeLast(last, sizeof last);
    std::memcpy(last, mac.carry, mac.carried);
    if (mac.carried < kSymmBlock)
        std::memset(last + mac.carried, static_cast<int>(kSymmBlock - mac.carried), kSymmBlock - mac.carried);
    std::uint32_t rv = RunBlocks(*mac.key, alg, true, mac.chain, last, kSymmBlock, out);
    mac.done = true;
    return rv;
}

// Looks the MAC up and checks it can go on; the key's algorithm row out.
std::uint32_t OpenMac(HANDLE hMac, std::shared_ptr<MacContext>* mac, const SymmAlgorithm** alg)
{
    std::uint32_t rv = FindMac(hMac, mac);
    if (rv != SAR_OK) return rv;
    *alg = FindSymmAlgorithm((*mac)->key->algId);
    return *alg ? SAR_OK : SAR_NOTSUPPORTYETERR;
}

}  // namespace

namespace skf {

HashContext::~HashContext()
{
    if (libHandle && QXA_Hash_Final) {
        std::uint8_t scratch[64];
        QXA_Hash_Final(libHandle, scratch);
    }
}

}  // namespace skf

extern "C" {

ULONG QXSKF_DigestInit(DEVHANDLE hDev, ULONG ulAlgID, ECCPUBLICKEYBLOB* pPubKey, unsigned char* pucID, ULONG ulIDLen,
                       HANDLE* phHash)
{
    return Guarded([&]() -> ULONG {
        std::shared_ptr<SKFDev> device = ConnectedDeviceOf(hDev);
        if (!device) return SAR_INVALIDHANDLEERR;
        if (!phHash) return SAR_INVALIDPARAMERR;
        auto hash = std::make_shared<HashState>();
        switch (ulAlgID) {
            case SGD_SM3:
                hash->hashAid = QXA_HASH_SM3;
                hash->digestLen = 32;
                break;
            case SGD_SHA256:
                hash->hashAid = QXA_HASH_SHA256;
                hash->digestLen = 32;
                break;
            case SGD_SHA1:
                hash->hashAid = QXA_HASH_SHA1;
                hash->digestLen = 20;
                break;
            default: return SAR_INVALIDPARAMERR;
        }
        hash->algId = ulAlgID;
        if (ulAlgID == SGD_SM3 && ulIDLen != 0) {
            if (!pPubKey || !pucID) return SAR_INVALIDHANDLEERR;
            if (ulIDLen > kMaxIdLen) return SAR_INVALIDPARAMERR;
            // Z = SM3(ENTL || ID || a || b || Gx || Gy || X || Y).
            std::uint8_t za[2 + kMaxIdLen + 128 + 64];
            std::size_t n = 0;
            za[n++] = static_cast<std::uint8_t>((ulIDLen * 8) >> 8);
            za[n++] = static_cast<std::uint8_t>(ulIDLen * 8);
            std::memcpy(za + n, pucID, ulIDLen);
            n += ulIDLen;
            std::memcpy(za + n, kSm2CurveParams, sizeof kSm2CurveParams);
            n += sizeof kSm2CurveParams;
            std::memcpy(za + n, pPubKey->XCoordinate + 32, 32);
            std::memcpy(za + n + 32, pPubKey->YCoordinate + 32, 32);
            n += 64;
            if (!QXA_Hash || !QXA_Hash(QXA_HASH_SM3, za, static_cast<int>(n), hash->z)) return SAR_FAIL;
            hash->hasZ = true;
        }
        if (!StartHash(*hash, &hash->libHandle)) return SAR_FAIL;
        HANDLE handle = RegisterKeyObject(hash, device);
        if (!handle) return SAR_MEMORYERR;
        *phHash = handle;
        return SAR_OK;
    });
}

ULONG QXSKF_Digest(HANDLE hHash, BYTE* pbData, ULONG ulDataLen, BYTE* pbHashData, ULONG* pulHashLen)
{
    return Guarded([&]() -> ULONG {
        std::shared_ptr<HashState> hash;
        std::uint32_t rv = FindHash(hHash, &hash);
        if (rv != SAR_OK) return rv;
        std::lock_guard<std::mutex> lock(hash->Mutex());
        if (hash->done) return SAR_NOTINITIALIZEERR;
        if (!pbData || ulDataLen == 0 || !pulHashLen) return SAR_INVALIDPARAMERR;
        if (ULONG answer = SAR_OK; skf::LengthAnswered(pbHashData, pulHashLen, hash->digestLen, &answer)) return answer;
        // The single-part digest covers Z and this data alone.
        long running = 0;
        if (!StartHash(*hash, &running)) return SAR_HASHERR;
        std::uint8_t digest[64];
        const bool fed = Feed(running, pbData, ulDataLen);
        const bool finished = QXA_Hash_Final(running, digest) != 0;
        if (!fed || !finished) return SAR_HASHERR;
        std::memcpy(pbHashData, digest, hash->digestLen);
        *pulHashLen = static_cast<ULONG>(hash->digestLen);
        hash->done = true;
        return SAR_OK;
    });
}

ULONG QXSKF_DigestUpdate(HANDLE hHash, BYTE* pbData, ULONG ulDataLen)
{
    return Guarded([&]() -> ULONG {
        std::shared_ptr<HashState> hash;
        std::uint32_t rv = FindHash(hHash, &hash);
        if (rv != SAR_OK) return rv;
        std::lock_guard<std::mutex> lock(hash->Mutex());
        if (hash->done || !hash->libHandle) return SAR_NOTINITIALIZEERR;
        if (!pbData || ulDataLen == 0) return SAR_INVALIDPARAMERR;
        if (!Feed(hash->libHandle, pbData, ulDataLen)) {
            hash->done = true;
            return SAR_HASHERR;
        }
        return SAR_OK;
    });
}

ULONG QXSKF_DigestFinal(HANDLE hHash, BYTE* pHashData, ULONG* pulHashLen)
{
    return Guarded([&]() -> ULONG {
        std::shared_ptr<HashState> hash;
        std::uint32_t rv = FindHash(hHash, &hash);
        if (rv != SAR_OK) return rv;
        std::lock_guard<std::mutex> lock(hash->Mutex());
        if (hash->done || !hash->libHandle) return SAR_NOTSUPPORTYETERR;
        if (!pulHashLen) return SAR_INVALIDPARAMERR;
        if (ULONG answer = SAR_OK; skf::LengthAnswered(pHashData, pulHashLen, hash->digestLen, &answer)) return answer;
        std::uint8_t digest[64];
        const long running = hash->libHandle;
        hash->libHandle = 0;  // the library releases it, whatever the result
        hash->done = true;
        if (!QXA_Hash_Final(running, digest)) return SAR_HASHERR;
        std::memcpy(pHashData, digest, hash->digestLen);
        *pulHashLen = static_cast<ULONG>(hash->digestLen);
        return SAR_OK;
    });
}

ULONG QXSKF_MacInit(HANDLE hKey, BLOCKCIPHERPARAM* pMacParam, HANDLE* phMac)
{
    return Guarded([&]() -> ULONG {
        if (!hKey || !phMac) return SAR_INVALIDHANDLEERR;
        if (!pMacParam) return SAR_INVALIDPARAMERR;
        if (pMacParam->IVLen > kMaxIvLen) return SAR_INVALIDHANDLEERR;
        std::shared_ptr<KeyObject> object = FindKeyObject(hKey);
        if (!object) return SAR_INVALIDHANDLEERR;
        std::shared_ptr<SessionKey> key = As<SessionKey>(object, KeyObjectKind::SessionKey);
        if (!key) return SAR_INVALIDPARAMERR;
        std::lock_guard<std::mutex> lock(key->Mutex());
        const SymmAlgorithm* alg = FindSymmAlgorithm(key->algId);
        if (!alg || alg->mode != QXA_MODE_CBC) return SAR_NOTSUPPORTYETERR;
        if (!KeyUsableFor(*key, *alg)) return SAR_FAIL;  // a session key without its key bytes
        key->paddingType = pMacParam->PaddingType;
        key->feedBitLen = pMacParam->FeedBitLen;
        key->ivLen = pMacParam->IVLen;
        std::memcpy(key->iv, pMacParam->IV, kMaxIvLen);
        auto mac = std::make_shared<MacContext>(key);
        std::memcpy(mac->chain, key->iv, kSymmBlock);
        HANDLE handle = RegisterKeyObject(mac, key->pDev);
        if (!handle) return SAR_MEMORYERR;
        *phMac = handle;
        return SAR_OK;
    });
}

ULONG QXSKF_Mac(HANDLE hMac, BYTE* pbData, ULONG ulDataLen, BYTE* pbMacData, ULONG* pulMacLen)
{
    return Guarded([&]() -> ULONG {
        std::shared_ptr<MacContext> mac;
        const SymmAlgorithm* alg = nullptr;
        std::uint32_t rv = OpenMac(hMac, &mac, &alg);
        if (rv != SAR_OK) return rv;
        if (!pbData || ulDataLen == 0 || !pulMacLen) return SAR_INVALIDPARAMERR;
        std::lock_guard<std::mutex> macLock(mac->Mutex());
        if (mac->done) return SAR_NOTINITIALIZEERR;
        if (ULONG answer = SAR_OK; skf::LengthAnswered(pbMacData, pulMacLen, kMacLen, &answer)) return answer;
        std::lock_guard<std::mutex> keyLock(mac->key->Mutex());
        CipherTransaction transaction(*mac->key, *alg);
        if (!transaction.ok()) return SAR_FAIL;
        // One message: from the chaining value set at the MAC's Init.
        std::memcpy(mac->chain, mac->key->iv, kSymmBlock);
        mac->carried = 0;
        mac->total = 0;
        std::uint8_t out[kSymmBlock];
        rv = MacAbsorb(*mac, *alg, pbData, ulDataLen);
        if (rv == SAR_OK) rv = MacFinish(*mac, *alg, out);
        if (rv != SAR_OK) return rv;
        std::memcpy(pbMacData, out, kMacLen);
        *pulMacLen = kMacLen;
        return SAR_OK;
    });
}

ULONG QXSKF_MacUpdate(HANDLE hMac, BYTE* pbData, ULONG ulDataLen)
{
    return Guarded([&]() -> ULONG {
        std::shared_ptr<MacContext> mac;
        const SymmAlgorithm* alg = nullptr;
        std::uint32_t rv = OpenMac(hMac, &mac, &alg);
        if (rv != SAR_OK) return rv;
        std::lock_guard<std::mutex> macLock(mac->Mutex());
        if (mac->done) return SAR_NOTINITIALIZEERR;
        if (!pbData || ulDataLen == 0) return SAR_INVALIDPARAMERR;
        std::lock_guard<std::mutex> keyLock(mac->key->Mutex());
        CipherTransaction transaction(*mac->key, *alg);
        if (!transaction.ok()) return SAR_FAIL;
        rv = MacAbsorb(*mac, *alg, pbData, ulDataLen);
        if (rv != SAR_OK) {
            mac->done = true;
            return SAR_FAIL;
        }
        return SAR_OK;
    });
}

ULONG QXSKF_MacFinal(HANDLE hMac, BYTE* pbMacData, ULONG* pulMacDataLen)
{
    return Guarded([&]() -> ULONG {
        std::shared_ptr<MacContext> mac;
        const SymmAlgorithm* alg = nullptr;
        std::uint32_t rv = OpenMac(hMac, &mac, &alg);
        if (rv != SAR_OK) return rv;
        std::lock_guard<std::mutex> macLock(mac->Mutex());
        if (mac->done) return SAR_NOTINITIALIZEERR;
        if (!pulMacDataLen) return SAR_INVALIDPARAMERR;
        if (ULONG answer = SAR_OK; skf::LengthAnswered(pbMacData, pulMacDataLen, kMacLen, &answer)) return answer;
        if (mac->total == 0) return SAR_INVALIDPARAMERR;
        std::lock_guard<std::mutex> keyLock(mac->key->Mutex());
        CipherTransaction transaction(*mac->key, *alg);
        if (!transaction.ok()) return SAR_FAIL;
        std::uint8_t out[kSymmBlock];
        rv = MacFinish(*mac, *alg, out);
        if (rv != SAR_OK) return rv;
        std::memcpy(pbMacData, out, kMacLen);
        *pulMacDataLen = kMacLen;
        return SAR_OK;
    });
}

}  // extern "C"
