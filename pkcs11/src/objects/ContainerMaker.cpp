// ContainerMaker.cpp - a key container made for one key pair.
#include "objects/ContainerMaker.h"

#include <string.h>

#include "binding/Libraries.h"
#include "objects/KeyFiles.h"
#include "qx_session_container.h"

namespace p11 {

namespace {

constexpr size_t kContainerNameRoom = 256;

unsigned long ContainerCount()
{
    const QuillVelaConfig* config = Config();
    return config ? config->dwContainerCount : 0;
}

// A free container entry and a free private-key file.
bool RoomNow(long hDev)
{
    unsigned char fid = 0;
    if (keycore::QXGetFreePriKeyFID(hDev, &fid) != CKR_OK) return false;
    const unsigned long count = ContainerCount();
    for (unsigned long index = 0; index < count; ++index) {
        _QXContainerInfo info{};
        if (keycore::QXGetContainerInfo(hDev, index, &info) != CKR_OK) return false;
        if (info.ContainerStatus == 0) return true;
    }
    return false;
}

// Removes the containers of session key pairs whose process no longer runs
// (one that died with its session pairs could not remove them); true when
// one went.
bool RemoveDeadSessionContainers(long hDev)
{
    bool removed = false;
    const unsigned long count = ContainerCount();
    for (unsigned long index = 0; index < count; ++index) {
        _QXContainerInfo info{};
        if (keycore::QXGetContainerInfo(hDev, index, &info) != CKR_OK || info.ContainerStatus == 0) continue;
        char name[kContainerNameRoom];
        memset(name, 0, sizeof name);
        if (keycore::QXGetContainerName(hDev, index, name) != CKR_OK) continue;
        qx::SessionContainerOwner owner;
        if (!qx::ParseSessionContainerName(name, strnlen(name, sizeof name - 1), &owner) ||
            qx::SessionContainerOwnerRuns(owner))
            continue;
        if (keycore::QXDelContainer(hDev, index) == CKR_OK) removed = true;
    }
    return removed;
}

}  // namespace

ContainerMaker::~ContainerMaker()
{
    if (m_made) keycore::QXDelContainer(m_hDev, static_cast<unsigned long>(m_index));
}

bool ContainerMaker::HasRoom() const
{
    if (RoomNow(m_hDev)) return true;
    // A full key may hold what dead processes left: it is full only without it.
    return RemoveDeadSessionContainers(m_hDev) && RoomNow(m_hDev);
}

CK_RV ContainerMaker::Make(const std::string& name, int64_t existingIndex)
{
    if (existingIndex < 0 && !HasRoom()) return CKR_DEVICE_MEMORY;
    unsigned long index = 0;
    const CK_RV rv = keycore::QXNewContainer(m_hDev, name.c_str(), 1, &index);
    if (rv == CKR_OK) {
        m_index = static_cast<int64_t>(index);
        m_made = true;
        return CKR_OK;
    }
    // The name is in use: taken only when it is the very container asked for.
    if (rv == KCR_SW_WRONG_PARAMETERS && existingIndex >= 0 && static_cast<int64_t>(index) == existingIndex) {
        m_index = existingIndex;
        return CKR_OK;
    }
    return CKR_DEVICE_MEMORY;
}

CK_RV ContainerMaker::Info(_QXContainerInfo* info) const
{
    return keycore::QXGetContainerInfo(m_hDev, static_cast<unsigned long>(m_index), info);
}

CK_RV ContainerMaker::GeneratePair(QXA_AsymAID alg, UsageOfKeyPair usage, CK_BYTE* file, CK_ULONG room,
                                   CK_ULONG fileLen, unsigned long* privateFid)
{
    if (fileLen > room) return CKR_GENERAL_ERROR;
    _QXContainerInfo info{};
    if (CK_RV rv = Info(&info)) return rv;
    unsigned long fid = 0;
    if (HalfPrivateKeyFile(m_hDev, info, usage, &fid) != CKR_OK) return CKR_GENERAL_ERROR;
    if (CK_RV rv = keycore::QXAsymGenerateKeyPair(m_hDev, alg, usage, fid, nullptr, nullptr, 0)) return rv;
    CK_ULONG len = fileLen;
    if (keycore::QXReadFile(m_hDev, fid + 1, 0, file, &len) != CKR_OK || len != fileLen) return KCR_FILE_READ_FAILED;
    if (CK_RV rv = keycore::QXBindPriKeyToContainer(m_hDev, static_cast<unsigned long>(m_index), fid, usage, alg))
        return rv;
    *privateFid = fid;
    return CKR_OK;
}

CK_RV HalfPrivateKeyFile(long hDev, const _QXContainerInfo& info, UsageOfKeyPair usage, unsigned long* fid)
{
    *fid = usage == KEY_USAGE_SIGNATURE ? info.FID_SignPriKey : info.FID_ExchPriKey;
    if (*fid) return CKR_OK;
    unsigned char free = 0;
    if (CK_RV rv = keycore::QXGetFreePriKeyFID(hDev, &free)) return rv;
    *fid = free;
    return CKR_OK;
}

}  // namespace p11
