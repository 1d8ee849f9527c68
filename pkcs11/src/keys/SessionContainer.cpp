// SessionContainer.cpp - the key container of a session key pair.
#include "keys/SessionContainer.h"

#include <string.h>
#include <unistd.h>

#include <atomic>

#include "attr/AttributesMap.h"
#include "binding/KeyCore.h"
#include "qx_session_container.h"
#include "slots/Slot.h"

namespace p11 {

namespace {

constexpr size_t kContainerNameRoom = 256;

std::atomic<uint32_t> g_serial{0};

}  // namespace

SessionContainer::SessionContainer(const CSlot* slot, uint64_t attachment, int64_t index, std::string name)
    : m_slot(slot), m_attachment(attachment), m_index(index), m_name(std::move(name)), m_owner(getpid())
{
}

SessionContainer::~SessionContainer()
{
    if (getpid() != m_owner) return;
    try {
        CLock_PKCS11_API transaction(m_slot, m_attachment);
        const long hDev = m_slot ? m_slot->Device(m_attachment) : 0;
        if (!hDev || m_index < 0) return;
        char name[kContainerNameRoom];
        memset(name, 0, sizeof name);
        if (keycore::QXGetContainerName(hDev, static_cast<unsigned long>(m_index), name) != CKR_OK) return;
        // Another process may have cleaned it up and made a container of its own there.
        if (strnlen(name, sizeof name) != m_name.size() || memcmp(name, m_name.data(), m_name.size()) != 0) return;
        keycore::QXDelContainer(hDev, static_cast<unsigned long>(m_index));
    } catch (...) {
        // A destructor answers nothing: the next clean-up before a key
        // generation removes a container left so.
    }
}

bool IsSessionPair(const CAttributesMap& publicMap, const CAttributesMap& privateMap)
{
    return publicMap.GetAttr_Val<CK_BYTE>(CKA_TOKEN) == CK_FALSE &&
           privateMap.GetAttr_Val<CK_BYTE>(CKA_TOKEN) == CK_FALSE;
}

std::string SessionPairContainerName()
{
    qx::SessionContainerOwner owner;
    owner.pid = static_cast<uint32_t>(getpid());
    owner.start = qx::ProcessStartTime(getpid());
    return qx::SessionContainerName(owner, ++g_serial);
}

}  // namespace p11
