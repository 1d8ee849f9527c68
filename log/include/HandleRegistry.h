// HandleRegistry.h - the registry of live handles that every library hands
// to its callers. Handles are numbers, never addresses, and never reused
// while the process runs; objects are held with shared ownership, so a
// caller that found an object keeps it alive even while another thread
// closes the handle, and a stale or invented handle is simply not found.
#ifndef QX_HANDLE_REGISTRY_H
#define QX_HANDLE_REGISTRY_H

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace qx {

template <class T, class Handle = std::uint32_t>
class HandleRegistry {
public:
    // Handles count up from first; 0 is never handed out.
    explicit HandleRegistry(Handle first = 1) : m_next(first ? first : 1) {}
    HandleRegistry(const HandleRegistry&) = delete;
    HandleRegistry& operator=(const HandleRegistry&) = delete;

    // Registers the object and returns its new handle (0 only for a null
    // object or when every handle value has been spent).
    Handle Add(std::shared_ptr<T> object)
    {
        if (!object) return 0;
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_exhausted) return 0;
        Handle handle = m_next;
        if (++m_next == 0) m_exhausted = true;  // wrapping would reuse handles
        m_entries.emplace(handle, std::move(object));
        return handle;
    }

    // The live object, or null for an unknown or closed handle.
    std::shared_ptr<T> Get(Handle handle) const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_entries.find(handle);
        return it == m_entries.end() ? nullptr : it->second;
    }

    // Unregisters the handle and hands its object back (null when unknown).
    std::shared_ptr<T> Remove(Handle handle)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_entries.find(handle);
        if (it == m_entries.end()) return nullptr;
        std::shared_ptr<T> object = std::move(it->second);
        m_entries.erase(it);
        return object;
    }

    // Unregisters every handle whose object matches pred (the dependants of
    // a closed parent) and hands the objects back.
    template <class Pred>
    std::vector<std::shared_ptr<T>> RemoveIf(Pred pred)
    {
        std::vector<std::shared_ptr<T>> removed;
        std::lock_guard<std::mutex> lock(m_mutex);
        for (auto it = m_entries.begin(); it != m_entries.end();) {
            if (pred(static_cast<const T&>(*it->second))) {
                removed.push_back(std::move(it->second));
                it = m_entries.erase(it);
            } else {
                ++it;
            }
        }
        return removed;
    }

    // A snapshot of the live handles and objects, taken under the lock.
    std::vector<std::pair<Handle, std::shared_ptr<T>>> Snapshot() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return {m_entries.begin(), m_entries.end()};
    }

    std::size_t Size() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_entries.size();
    }

private:
    mutable std::mutex m_mutex;
    std::map<Handle, std::shared_ptr<T>> m_entries;
    Handle m_next;
    bool m_exhausted = false;
};

}  // namespace qx

#endif  // QX_HANDLE_REGISTRY_H
