// Handles of the library's running operations (digests, stream
// encryptions) over the tree's shared registry: numbered, never reused,
// and each object used by one call at a time, so a stale or invented
// handle is refused and two threads never feed one digest at once.
#pragma once

#include <memory>
#include <mutex>

#include "HandleRegistry.h"

namespace qxalg {

template <class T>
class LockedHandles {
public:
    // Registers the object and returns its handle (0 only when the handle
    // values are spent).
    long add(std::unique_ptr<T> object) {
        auto entry = std::make_shared<Entry>();
        entry->object = std::move(object);
        return registry_.Add(std::move(entry));
    }

    // Runs fn(T&) on the live object with its lock held; false for an
    // unknown handle.
    template <class Fn>
    bool with(long handle, Fn&& fn) {
        std::shared_ptr<Entry> entry = registry_.Get(handle);
        if (!entry) return false;
        std::lock_guard<std::mutex> lock(entry->mutex);
        if (!entry->object) return false;
        return fn(*entry->object);
    }

    // Unregisters the handle and hands its object back (null when unknown),
    // once a call still running on it has finished.
    std::unique_ptr<T> take(long handle) {
        std::shared_ptr<Entry> entry = registry_.Remove(handle);
        if (!entry) return nullptr;
        std::lock_guard<std::mutex> lock(entry->mutex);
        return std::move(entry->object);
    }

    std::size_t size() const { return registry_.Size(); }

private:
    struct Entry {
        std::mutex mutex;
        std::unique_ptr<T> object;
    };
    qx::HandleRegistry<Entry, long> registry_{0x51A00001};
};

}  // namespace qxalg
