// KeyGenCleanup.cpp - clean-up of the other incomplete containers of a key
// family and use after a successful key-pair generation.
#include "KeyGenCleanup.h"

#include <map>
#include <mutex>

#include "ContainerFiles.h"
#include "ContainerIndex.h"
#include "CriticalSection.h"
#include "PluginState.h"
#include "qx_key_sizes.h"
#include "qx_session_container.h"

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

bool IsSM2(unsigned alg) { return alg == QXA_ASYM_SM2; }
bool IsRSA(unsigned alg) { return QX_IsRSA(static_cast<QXA_AsymAID>(alg)); }

bool TakePending(long hDev, PendingGeneration& out)
{
    std::lock_guard<CCriticalSection> lock(g_pendingLock);
    auto it = g_pending.find(hDev);
    if (it == g_pending.end()) return false;
    out = it->second;
    g_pending.erase(it);
    return true;
}

}  // namespace

bool IsCleanupCandidate(const ContainerEntry& entry, unsigned alg, unsigned use, unsigned long fid)
{
    const unsigned status = entry.status();
    if (status == kStatusFree || status == kStatusWithCert) return false;
    if (entry.signPriKeyFID() == fid || entry.exchPriKeyFID() == fid) return false;
    const bool signature = use == KEY_USAGE_SIGNATURE;
    const unsigned keyType = signature ? entry.signKeyType() : entry.exchKeyType();
    const bool priKeyValid = (entry.flags() & (signature ? kSignPriKey : kExchPriKey)) != 0;
    if (!priKeyValid) return false;
    if (IsSM2(alg)) return keyType == kKeySM2;
    if (IsRSA(alg)) return keyType == kKeyRSA1024 || keyType == kKeyRSA2048;
    return false;
}

bool HoldsObjectRecords(long hDev, unsigned long index, unsigned use)
{
    const bool signature = use == KEY_USAGE_SIGNATURE;
    for (unsigned type : {signature ? FILE_SIGN_PRI_OBJ : FILE_EXCH_PRI_OBJ,
                          signature ? FILE_SIGN_PUB_OBJ : FILE_EXCH_PUB_OBJ}) {
        unsigned long length = 0;
        // Unreadable counts as held: only what is known to be nobody's goes.
        const unsigned long r = ReadFileFromContainer(hDev, index, type, nullptr, &length);
        if (r != KCR_SW_FILE_NOT_FOUND) return true;
    }
    return false;
}

CleanupVerdict JudgeContainer(const ContainerEntry& entry, const uint8_t name[kContainerNameLen], bool holdsRecords,
                              bool ownerRuns, unsigned alg, unsigned use, unsigned long fid)
{
    const unsigned status = entry.status();
    if (status == kStatusFree || status == kStatusWithCert) return CleanupVerdict::Keep;
    if (entry.signPriKeyFID() == fid || entry.exchPriKeyFID() == fid) return CleanupVerdict::Keep;
    qx::SessionContainerOwner owner;
    if (qx::ParseSessionContainerName(reinterpret_cast<const char*>(name), kContainerNameLen, &owner))
        return ownerRuns ? CleanupVerdict::Keep : CleanupVerdict::Remove;
    if (!IsCleanupCandidate(entry, alg, use, fid)) return CleanupVerdict::Keep;
    return holdsRecords ? CleanupVerdict::Keep : CleanupVerdict::Remove;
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
    // One pending enrolment per family and use: the new pair is it, so the
    // other incomplete containers holding such a private key go. Complete
    // containers (status 2) stay, and so do the key pairs an application
    // keeps as PKCS#11 token objects (their object records are in the
    // container). A session pair's container goes once its process is gone.
    for (unsigned i = 0; i < table.n; ++i) {
        const ContainerEntry& entry = table.entry[i];
        if (entry.status() == kStatusFree || entry.status() == kStatusWithCert) continue;
        uint8_t name[kContainerNameLen];
        if (ReadName(hDev, i, name) != SW_SUCCESS) continue;
        qx::SessionContainerOwner owner;
        const bool session = qx::ParseSessionContainerName(reinterpret_cast<const char*>(name), sizeof name, &owner);
        const bool ownerRuns = session && qx::SessionContainerOwnerRuns(owner);
        const bool candidate = !session && IsCleanupCandidate(entry, pending.alg, pending.use, fid);
        const bool holdsRecords = candidate && HoldsObjectRecords(hDev, i, pending.use);
        if (JudgeContainer(entry, name, holdsRecords, ownerRuns, pending.alg, pending.use, fid) ==
            CleanupVerdict::Remove)
            DelContainer(hDev, i);
    }
}

}  // namespace keymodel
