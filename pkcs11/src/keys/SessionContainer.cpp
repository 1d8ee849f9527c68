// SessionContainer.cpp - the key container of a session key pair.
#include "keys/SessionContainer.h"

#include <string.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>

#include "attr/AttributesMap.h"
#include "binding/KeyCore.h"
#include "qx_session_container.h"
#include "slots/Slot.h"
#include "token/TokenStep.h"

namespace p11 {

namespace {

constexpr size_t kContainerNameRoom = 256;

std::atomic<uint32_t> g_serial{0};

// Set when the process ends (exit, or the library's unload): the object
// registry's destructor then runs after the token manager and the device
// access library have shut down, and nothing may reach the key any more.
std::atomic<bool> g_ending{false};

void MarkEnding()
{
    g_ending = true;
}

// Registered with the first session container, after the object registry
// exists, so that it runs before the registry is destroyed.
void WatchProcessEnd()
{
    static const bool watching = std::atexit(MarkEnding) == 0;
    (void)watching;
}

}  // namespace

SessionContainer::SessionContainer(const CSlot* slot, uint64_t attachment, int64_t index, std::string name)
    : m_slot(slot), m_attachment(attachment), m_index(index), m_name(std::move(name)), m_owner(getpid())
{
    WatchProcessEnd();
}

SessionContainer::~SessionContainer()
{
    // At the process's end the container stays: the key model's clean-up
    // before the next key generation removes a dead process's containers.
    if (getpid() != m_owner || g_ending.load()) return;
    try {
        // A key that has left needs nothing (looked at before the step,
        // which is never taken inside the slot lock that a detach holds).
        if (!m_slot || m_index < 0 || !m_slot->Device(m_attachment)) return;
        // The container leaves the key in a step of its slot, as every
        // change of the key's containers does.
        CTokenStep step(*m_slot, m_attachment);
        if (step.Status() != CKR_OK) return;
        const long hDev = m_slot->Device(m_attachment);
        if (!hDev) return;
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
