// KeyGenCleanup.cpp - clean-up of stale incomplete containers after a
// successful key-pair generation.
#include "KeyGenCleanup.h"

#include <map>
#include <mutex>

#include "ContainerIndex.h"
#include "CriticalSection.h"
#include "PluginState.h"

namespace keymodel {

namespace {

struct PendingGeneration {
    unsigned alg = 0;
    unsigned use = 0;
    unsigned long fid = 0;
};

// One noted request per device handle (handles are never reused).
CCriticalSection g_pendingLock;
std::map<long, PendingGeneration> g_pending;

bool IsSM2(unsigned alg) { return alg == 10; }
bool IsRSA(unsigned alg) { return alg == 2 || alg == 3 || alg == 4; }

bool TakePending(long hDev, PendingGeneration& out)
{
    std::lock_guard<CCriticalSection> lock(g_pendingLock);
    auto it = g_pending.find(hDev);
    if (it == g_pending.end()) return false;
    out = it->second;
    g_pending.erase(it);
    return true;
}

// Whether the key pair a container names is still on the key: its
// public-key file begins with the key-file tag. A file the key no longer
// has (6A82) counts as gone; any other failure keeps the container.
bool KeyPairGone(long hDev, unsigned keyType, unsigned long priKeyFID)
{
    if (!g_callbackFunction.SCardReadBin) return false;
    unsigned char first = 0;
    unsigned long got = 1;
    const unsigned long sw = g_callbackFunction.SCardReadBin(hDev, priKeyFID + 1, 0, &first, &got);
    if (sw == 0x6A82 || sw == KCR_SW_BASE + 0x6A82) return true;
    if (sw != SW_SUCCESS || got != 1) return false;
    return !PublicKeyFilePresent(keyType, first);
}

// Whether one key pair of a container (signature or exchange) holds a
// private key that is still on the key.
bool PairStillOnKey(long hDev, const ContainerEntry& entry, bool signature)
{
    const bool priKeyValid = (entry.flags() & (signature ? kSignPriKey : kExchPriKey)) != 0;
    const unsigned long priKeyFID = signature ? entry.signPriKeyFID() : entry.exchPriKeyFID();
    if (!priKeyValid || priKeyFID == 0) return false;
    return !KeyPairGone(hDev, signature ? entry.signKeyType() : entry.exchKeyType(), priKeyFID);
}

}  // namespace

bool IsCleanupCandidate(const ContainerEntry& entry, unsigned alg, unsigned use, unsigned long fid)
{
    const unsigned status = entry.status();
    if (status == kStatusFree || status == kStatusWithCert) return false;
    if (entry.signPriKeyFID() == fid || entry.exchPriKeyFID() == fid) return false;
    const bool signature = use == kUsageSignature;
    const unsigned keyType = signature ? entry.signKeyType() : entry.exchKeyType();
    const bool priKeyValid = (entry.flags() & (signature ? kSignPriKey : kExchPriKey)) != 0;
    if (!priKeyValid) return false;
    if (IsSM2(alg)) return keyType == kKeySM2;
    if (IsRSA(alg)) return keyType == kKeyRSA1024 || keyType == kKeyRSA2048;
    return false;
}

bool PublicKeyFilePresent(unsigned keyType, unsigned char firstByte)
{
    return firstByte == (keyType == kKeySM2 ? 0x58 : 0xEE);
}

void PrepareKeyGeneration(long hDev, unsigned alg, unsigned use, unsigned long fid)
{
    if (!CheckedSlot(hDev)) return;
    std::lock_guard<CCriticalSection> lock(g_pendingLock);
    g_pending[hDev] = PendingGeneration{alg, use, fid};
}

void FinishKeyGeneration(long hDev, unsigned alg, unsigned long fid, unsigned long result)
{
    PendingGeneration pending;
    if (!TakePending(hDev, pending)) return;
    // Only the generation that was announced, and only once it succeeded.
    if (result != SW_SUCCESS || pending.fid != fid || fid == 0) return;
    if (IsSM2(pending.alg) != IsSM2(alg) || IsRSA(pending.alg) != IsRSA(alg)) return;
    IndexTable table;
    if (ReadAllEntries(hDev, table) != CKR_OK) return;
    for (unsigned i = 0; i < table.n; ++i) {
        const ContainerEntry& entry = table.entry[i];
        if (!IsCleanupCandidate(entry, pending.alg, pending.use, fid)) continue;
        // A key pair that is still there may yet receive its certificate:
        // a container goes only when none of its key pairs is left on the key.
        if (PairStillOnKey(hDev, entry, true) || PairStillOnKey(hDev, entry, false)) continue;
        DelContainer(hDev, i);
    }
}

}  // namespace keymodel
