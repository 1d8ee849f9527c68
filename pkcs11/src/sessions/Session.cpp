// Session.cpp - CSession.
#include "sessions/Session.h"

#include <algorithm>

#include "slots/Slot.h"

namespace p11 {

// The caller supplies the slot's attachment number and the starting state. Slot, attachment and
// flags stay fixed afterwards, while CSessionsMap moves the state at login and logout.
CSession::CSession(CSlot* slot, uint64_t attachment, CK_FLAGS flags, CK_STATE state)
    : m_slot(slot), m_attachment(attachment), m_flags(flags), m_state(state)
{
}

bool CSession::KeyPresent() const
{
    // Detaching and attaching both raise the slot's number, so the same key put back does not
    // revive this session.
    return m_slot->Attachment() == m_attachment;
}

long CSession::Device() const
{
    return m_slot->Device(m_attachment);
}

CK_SESSION_INFO CSession::Info() const
{
    CK_SESSION_INFO info{};
    info.slotID = m_slot->ID();
    info.state = State();
    info.flags = m_flags;
    info.ulDeviceError = 0;
    return info;
}

CK_RV CSession::StartSearch(std::vector<CK_OBJECT_HANDLE> found)
{
    std::lock_guard<std::mutex> lock(m_searchMutex);
    if (m_findActive) return CKR_OPERATION_ACTIVE;
    m_findList = std::move(found);
    m_findIndex = 0;
    m_findActive = true;
    return CKR_OK;
}

bool CSession::SearchActive() const
{
    std::lock_guard<std::mutex> lock(m_searchMutex);
    return m_findActive;
}

CK_RV CSession::NextResults(CK_OBJECT_HANDLE_PTR out, CK_ULONG max, CK_ULONG* count)
{
    std::lock_guard<std::mutex> lock(m_searchMutex);
    if (!m_findActive) return CKR_OPERATION_NOT_INITIALIZED;
    // The index never passes the list size, so the subtraction cannot wrap. With 5 handles found
    // and max 2, successive calls give 2, 2, 1 and then 0, still with CKR_OK until EndSearch.
    const CK_ULONG n = std::min<CK_ULONG>(max, m_findList.size() - m_findIndex);
    for (CK_ULONG i = 0; i < n; ++i) out[i] = m_findList[m_findIndex + i];
    m_findIndex += n;
    *count = n;
    return CKR_OK;
}

CK_RV CSession::EndSearch()
{
    std::lock_guard<std::mutex> lock(m_searchMutex);
    if (!m_findActive) return CKR_OPERATION_NOT_INITIALIZED;
    m_findList.clear();
    m_findIndex = 0;
    m_findActive = false;
    return CKR_OK;
}

}  // namespace p11
