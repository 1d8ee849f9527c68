// Registry of live context and token handles.
#include "HandleManager.h"

#include <new>

#include "ClientToken.h"
#include "Context.h"

namespace {
// "QXC" and "QXT" in the top bytes: the kinds never meet, and a handle
// stands out in a caller's log.
constexpr std::uint64_t kFirstContextHandle = 0x5158430000000001ull;
constexpr std::uint64_t kFirstTokenHandle = 0x5158540000000001ull;

void* AsHandle(std::uint64_t value)
{
    return reinterpret_cast<void*>(static_cast<std::uintptr_t>(value));
}
}  // namespace

CHandleManager::CHandleManager() : m_contexts(kFirstContextHandle), m_tokens(kFirstTokenHandle) {}

void* CHandleManager::AddContext(std::shared_ptr<CContext> context)
{
    return AsHandle(m_contexts.Add(std::move(context)));
}

void* CHandleManager::AddToken(std::shared_ptr<CToken> token)
{
    return AsHandle(m_tokens.Add(std::move(token)));
}

std::shared_ptr<CContext> CHandleManager::FindContext(const void* handle) const
{
    return m_contexts.Get(HandleValue(handle));
}

std::shared_ptr<CToken> CHandleManager::FindToken(const void* handle) const
{
    std::shared_ptr<CToken> token = m_tokens.Get(HandleValue(handle));
    if (!token || !IsContextRegistered(token->m_hContext))
        return nullptr;
    return token;
}

bool CHandleManager::IsContextRegistered(std::uint64_t handle) const
{
    return m_contexts.Get(handle) != nullptr;
}

std::shared_ptr<CContext> CHandleManager::RemoveContext(const void* handle)
{
    const std::uint64_t value = HandleValue(handle);
    std::shared_ptr<CContext> context = m_contexts.Remove(value);
    if (context)
        m_tokens.RemoveIf([value](const CToken& token) { return token.m_hContext == value; });
    return context;
}

std::shared_ptr<CToken> CHandleManager::RemoveToken(const void* handle)
{
    return m_tokens.Remove(HandleValue(handle));
}

CHandleManager& Handles()
{
    // Built in the library's own storage and never destroyed, so that calls
    // made while the process exits still find it. It takes nothing from the
    // heap while no handle is registered: unloading the library after the
    // last context was released leaves nothing allocated behind.
    alignas(CHandleManager) static unsigned char storage[sizeof(CHandleManager)];
    static CHandleManager* const registry = new (storage) CHandleManager;
    return *registry;
}
