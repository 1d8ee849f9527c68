// Registry of the context and token handles this process has been given,
// so that every QXK_ call can refuse a handle it never issued or has released.
#pragma once

#include <cstdint>
#include <vector>

#include "util.h"

class CContext;
class CToken;

class CHandleManager {
public:
    CHandleManager() = default;
    CHandleManager(const CHandleManager&) = delete;
    CHandleManager& operator=(const CHandleManager&) = delete;

    short addCContextHandle(CContext* context);
    short deleteCContextHandle(CContext* context);
    short isContextHandleValid(CContext* context);

    short addCTokenHandle(CToken* token);
    short deleteCTokenHandle(CToken* token);
    short isTokenHandleValid(CToken* token);
    // Unregisters every token handle made through `context` and hands them
    // over for destruction.
    std::vector<CToken*> takeTokensOfContext(CContext* context);

    // The generic list operations; each holds the list's lock for its whole run.
    static short addHandle(std::vector<void*>& list, CCriticalSection* lock, void* handle);
    static short deleteHandle(std::vector<void*>& list, CCriticalSection* lock, void* handle);
    static short isHandleValid(std::vector<void*>& list, CCriticalSection* lock, void* handle);

private:
    CCriticalSection m_csToken;
    CCriticalSection m_csContext;
    std::vector<void*> m_vecContext;
    std::vector<void*> m_vecToken;
};

// Null and all-ones are never valid handles.
inline bool IsInvalidHandleValue(const void* handle)
{
    return handle == nullptr || handle == reinterpret_cast<const void*>(~static_cast<uintptr_t>(0));
}

extern CHandleManager HandleManager;
