// Registry of the context and token handles this process has been given.
// Handles are numbers from the shared qx::HandleRegistry, never addresses and
// never reused while the process runs; the two kinds count in ranges of their
// own, so a handle of one kind is never found among the other. A call takes
// shared ownership of the object it found, so closing a handle on another
// thread can never free memory that a running call still uses.
#pragma once

#include <cstdint>
#include <memory>

#include "HandleRegistry.h"

class CContext;
class CToken;

class CHandleManager {
public:
    CHandleManager();
    CHandleManager(const CHandleManager&) = delete;
    CHandleManager& operator=(const CHandleManager&) = delete;

    // Registers the object and returns its handle (null only when the
    // handle values are spent).
    void* AddContext(std::shared_ptr<CContext> context);
    void* AddToken(std::shared_ptr<CToken> token);

    // The live object, or null for a handle that is not registered. A token
    // is found only while its context is registered too.
    std::shared_ptr<CContext> FindContext(const void* handle) const;
    std::shared_ptr<CToken> FindToken(const void* handle) const;
    bool IsContextRegistered(std::uint64_t handle) const;

    // Unregisters a context together with the token handles made through it
    // and hands the context back (null when unknown).
    std::shared_ptr<CContext> RemoveContext(const void* handle);
    // Unregisters a token handle and hands the token back (null when unknown).
    std::shared_ptr<CToken> RemoveToken(const void* handle);

    static std::uint64_t HandleValue(const void* handle) { return reinterpret_cast<std::uintptr_t>(handle); }

private:
    qx::HandleRegistry<CContext, std::uint64_t> m_contexts;
    qx::HandleRegistry<CToken, std::uint64_t> m_tokens;
};

// Null and all-ones are never valid handles.
inline bool IsInvalidHandleValue(const void* handle)
{
    return handle == nullptr || handle == reinterpret_cast<const void*>(~static_cast<std::uintptr_t>(0));
}

// The one registry of the process; it lives until the process ends.
CHandleManager& Handles();
