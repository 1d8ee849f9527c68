// SkfRecords.h - the records behind the SKF handles and the four handle
// registries (devices, applications, containers, and one for every session
// key, agreement, hash and MAC record).
//
// A handle is a number from its registry's own band (never an address and
// never reused while the library is loaded), so a handle of the wrong kind
// or a closed one is simply not found. Records are held with shared
// ownership: a call that found its record keeps it alive while another
// thread closes the handle. Closing a parent unregisters its dependants.
#ifndef SKF_RECORDS_H
#define SKF_RECORDS_H

#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "HandleRegistry.h"
#include "skf_types.h"

namespace skf {

// Behind a DEVHANDLE: one token-manager device and the context it was opened in.
struct SKFDev {
    long hDev = 0;
    long hContext = 0;
    unsigned long slotID = 0;
    // Set by a successful SKF_DevAuth on this handle: the functions that
    // re-initialise the key or change its authentication key need it.
    std::atomic<bool> devAuthenticated{false};
    // SKF_LockDev calls not yet matched by SKF_UnlockDev (bLocked while > 0).
    std::atomic<int> lockDepth{0};
};

// Behind an HAPPLICATION.
struct SKFApp {
    std::shared_ptr<SKFDev> pDev;
    uint16_t wAppFID = 0;
};

// Behind an HCONTAINER.
struct SKFContainer {
    static constexpr size_t kNameSize = 100;
    std::shared_ptr<SKFDev> pDev;
    std::shared_ptr<SKFApp> pApp;
    char szName[kNameSize] = {};
    uint16_t wIndex = 0;
};

// Kinds of the records behind the HANDLEs of keys, agreements, hashes and MACs.
enum class KeyObjectKind { SessionKey, Agreement, Hash, Mac };

// Base of those records; the cryptographic modules derive their own and
// check `kind` before they cast.
struct SKFKeyObject {
    explicit SKFKeyObject(KeyObjectKind k) : kind(k) {}
    virtual ~SKFKeyObject() = default;
    SKFKeyObject(const SKFKeyObject&) = delete;
    SKFKeyObject& operator=(const SKFKeyObject&) = delete;
    const KeyObjectKind kind;
    // The device the record was made on (null for software-only records).
    std::shared_ptr<SKFDev> pDev;
};

// One registry: a band of handle values of its own.
template <class T>
class HandleTable {
public:
    explicit HandleTable(uint32_t band) : m_first(band + 1), m_last(band + 0x0FFFFFFFu), m_registry(band + 1) {}

    // Registers the record; null when it is null or the band is spent.
    HANDLE Add(std::shared_ptr<T> record)
    {
        const uint32_t id = m_registry.Add(std::move(record));
        if (id == 0) return nullptr;
        if (id > m_last) {
            m_registry.Remove(id);
            return nullptr;
        }
        return reinterpret_cast<HANDLE>(static_cast<uintptr_t>(id));
    }
    std::shared_ptr<T> Get(HANDLE handle) const
    {
        const uint32_t id = IdOf(handle);
        return id ? m_registry.Get(id) : nullptr;
    }
    bool IsRegistered(HANDLE handle) const { return Get(handle) != nullptr; }
    std::shared_ptr<T> Remove(HANDLE handle)
    {
        const uint32_t id = IdOf(handle);
        return id ? m_registry.Remove(id) : nullptr;
    }
    template <class Pred>
    std::vector<std::shared_ptr<T>> RemoveIf(Pred pred)
    {
        return m_registry.RemoveIf(pred);
    }
    // True when some live record matches pred.
    template <class Pred>
    bool AnyOf(Pred pred) const
    {
        for (const auto& entry : m_registry.Snapshot())
            if (pred(static_cast<const T&>(*entry.second))) return true;
        return false;
    }
    size_t Size() const { return m_registry.Size(); }

private:
    uint32_t IdOf(HANDLE handle) const
    {
        const uintptr_t value = reinterpret_cast<uintptr_t>(handle);
        return value >= m_first && value <= m_last ? static_cast<uint32_t>(value) : 0;
    }
    const uint32_t m_first;
    const uint32_t m_last;
    qx::HandleRegistry<T, uint32_t> m_registry;
};

HandleTable<SKFDev>& Devices();           // ghc_hDev
HandleTable<SKFApp>& Applications();      // ghc_hApplication
HandleTable<SKFContainer>& Containers();  // ghc_hContainer
HandleTable<SKFKeyObject>& KeyObjects();  // ghc_hKey

// Unregisters everything opened under the device (applications, containers,
// key records) or under the application (containers).
void DropDependants(const SKFDev& dev);
void DropDependants(const SKFApp& app);

// Registers a new container record under the application (the name cut to
// what the record keeps); null when it cannot be registered.
HCONTAINER RegisterContainer(const std::shared_ptr<SKFApp>& app, unsigned long index, const char* name);
// Registers a key record made on `device` (dropped when the device is
// disconnected); null when it cannot be registered.
HANDLE RegisterKeyObject(std::shared_ptr<SKFKeyObject> record, std::shared_ptr<SKFDev> device);

// The handle as the log prints it (0x%x).
inline unsigned HandleValue(const void* handle)
{
    return static_cast<unsigned>(reinterpret_cast<uintptr_t>(handle));
}

}  // namespace skf

#endif  // SKF_RECORDS_H
