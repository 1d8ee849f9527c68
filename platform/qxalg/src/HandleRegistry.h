// Registry of the library's live handles (running digests, running stream
// encryptions). Handles are numbers the registry hands out, never addresses,
// so a stale or invented handle is refused instead of being dereferenced.
#pragma once

#include <map>
#include <memory>
#include <mutex>

namespace qxalg {

template <class T>
class HandleRegistry {
public:
    // Registers the object and returns its handle (never 0).
    long add(std::unique_ptr<T> object) {
        auto entry = std::make_shared<Entry>();
        entry->object = std::move(object);
        std::lock_guard<std::mutex> lock(mutex_);
        long handle = next_++;
        if (next_ <= 0) next_ = 1;  // wrapped: handles stay positive
        entries_.emplace(handle, std::move(entry));
        return handle;
    }

    // Runs fn(T&) on the live object with its own lock held; false for an
    // unknown handle.
    template <class Fn>
    bool with(long handle, Fn&& fn) {
        std::shared_ptr<Entry> entry = find(handle);
        if (!entry) return false;
        std::lock_guard<std::mutex> lock(entry->mutex);
        if (!entry->object) return false;
        return fn(*entry->object);
    }

    // Unregisters the handle and hands its object back (null when unknown).
    std::unique_ptr<T> take(long handle) {
        std::shared_ptr<Entry> entry;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            auto it = entries_.find(handle);
            if (it == entries_.end()) return nullptr;
            entry = std::move(it->second);
            entries_.erase(it);
        }
        std::lock_guard<std::mutex> lock(entry->mutex);
        return std::move(entry->object);
    }

    std::size_t size() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return entries_.size();
    }

private:
    struct Entry {
        std::mutex mutex;
        std::unique_ptr<T> object;
    };

    std::shared_ptr<Entry> find(long handle) {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = entries_.find(handle);
        return it == entries_.end() ? nullptr : it->second;
    }

    mutable std::mutex mutex_;
    std::map<long, std::shared_ptr<Entry>> entries_;
    long next_ = 0x51A00001;
};

}  // namespace qxalg
