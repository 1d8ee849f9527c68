// Registry of live context and token handles.
#include "HandleManager.h"

#include "ClientToken.h"

#include <algorithm>
#include <cstdint>

CHandleManager HandleManager;

short CHandleManager::addHandle(std::vector<void*>& list, CCriticalSection* lock, void* handle)
{
    if (IsInvalidHandleValue(handle))
        return 0;
    CAutoCriticalSection guard(lock);
    if (std::find(list.begin(), list.end(), handle) != list.end())
        return 0;
    list.push_back(handle);
    return 1;
}

short CHandleManager::deleteHandle(std::vector<void*>& list, CCriticalSection* lock, void* handle)
{
    CAutoCriticalSection guard(lock);
    auto it = std::find(list.begin(), list.end(), handle);
    if (it == list.end())
        return 0;
    list.erase(it);
    return 1;
}

short CHandleManager::isHandleValid(std::vector<void*>& list, CCriticalSection* lock, void* handle)
{
    CAutoCriticalSection guard(lock);
    return std::find(list.begin(), list.end(), handle) != list.end() ? 1 : 0;
}

short CHandleManager::addCContextHandle(CContext* context)
{
    return addHandle(m_vecContext, &m_csContext, context);
}

short CHandleManager::deleteCContextHandle(CContext* context)
{
    return deleteHandle(m_vecContext, &m_csContext, context);
}

short CHandleManager::isContextHandleValid(CContext* context)
{
    return isHandleValid(m_vecContext, &m_csContext, context);
}

short CHandleManager::addCTokenHandle(CToken* token)
{
    return addHandle(m_vecToken, &m_csToken, token);
}

short CHandleManager::deleteCTokenHandle(CToken* token)
{
    return deleteHandle(m_vecToken, &m_csToken, token);
}

short CHandleManager::isTokenHandleValid(CToken* token)
{
    return isHandleValid(m_vecToken, &m_csToken, token);
}

std::vector<CToken*> CHandleManager::takeTokensOfContext(CContext* context)
{
    CAutoCriticalSection guard(&m_csToken);
    std::vector<CToken*> taken;
    for (auto it = m_vecToken.begin(); it != m_vecToken.end();) {
        auto* token = static_cast<CToken*>(*it);
        if (token->m_pContext == context) {
            taken.push_back(token);
            it = m_vecToken.erase(it);
        } else {
            ++it;
        }
    }
    return taken;
}
