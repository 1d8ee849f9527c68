// KeyObjects.h - the objects behind the key registry's handles: session
// keys, hash and MAC computations and SM2 key agreements. Every object
// carries its kind, so that a handle of one kind is refused where another is
// expected, and holds what it uses by shared ownership, so that closing
// handles in any order leaves nothing pointing at freed memory.
#ifndef SKF_CRYPTO_KEY_OBJECTS_H
#define SKF_CRYPTO_KEY_OBJECTS_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

#include "SecureBuffer.h"
#include "SkfRecords.h"
#include "SymmAlgorithms.h"
#include "qxa_ids.h"

namespace skf {

// The frame's key-registry record with a lock of its own.
class KeyObject : public skf::SKFKeyObject {
public:
    explicit KeyObject(KeyObjectKind kind) : skf::SKFKeyObject(kind) {}
    KeyObjectKind Kind() const { return kind; }
    // Serialises the calls on one object (a MAC call locks its MAC, then its key).
    std::mutex& Mutex() const { return m_mutex; }

private:
    mutable std::mutex m_mutex;
};

// One direction of a multi-part cipher: idle until its Init, then the bytes
// not yet processed between update calls (at most one block).
struct CipherDirection {
    bool idle = true;
    std::uint8_t carry[kSymmBlock] = {};
    std::size_t carried = 0;
    void Reset()
    {
        qx::SecureWipe(carry, sizeof carry);
        carried = 0;
    }
};

class SessionKey : public KeyObject {
public:
    SessionKey(std::uint32_t algId, long hDev) : KeyObject(KeyObjectKind::SessionKey), algId(algId), hDev(hDev) {}
    ~SessionKey() override
    {
        qx::SecureWipe(iv, sizeof iv);
        enc.Reset();
        dec.Reset();
    }

    const std::uint32_t algId;  // GM/T 0006 identifier as given
    const long hDev;            // token manager's device handle
    qx::SecureBytes key;        // host-held key bytes; empty: the key lives in the key's slot 1
    std::uint8_t iv[kMaxIvLen] = {};
    std::size_t ivLen = 0;
    std::uint32_t paddingType = 0;
    std::uint32_t feedBitLen = 0;
    CipherDirection enc;
    CipherDirection dec;
};

class HashContext : public KeyObject {
public:
    HashContext() : KeyObject(KeyObjectKind::Hash) {}
    ~HashContext() override;  // releases an unfinished library hash

    std::uint32_t algId = 0;
    QXA_HashAID hashAid = QXA_HASH_SM3;
    std::size_t digestLen = 0;
    long libHandle = 0;  // running QXA_Hash_Init computation, 0 when none
    bool done = false;
};

class MacContext : public KeyObject {
public:
    explicit MacContext(std::shared_ptr<SessionKey> key) : KeyObject(KeyObjectKind::Mac), key(std::move(key)) {}
    ~MacContext() override
    {
        qx::SecureWipe(chain, sizeof chain);
        qx::SecureWipe(carry, sizeof carry);
    }

    const std::shared_ptr<SessionKey> key;
    bool done = false;
    std::uint8_t chain[kSymmBlock] = {};  // CBC chaining value so far
    std::uint8_t carry[kSymmBlock] = {};  // the last 1 to 16 bytes not yet chained
    std::size_t carried = 0;
    std::uint64_t total = 0;  // bytes given so far (never wraps)
};

class AgreementContext : public KeyObject {
public:
    AgreementContext() : KeyObject(KeyObjectKind::Agreement) {}
    ~AgreementContext() override { qx::SecureWipe(id, sizeof id); }

    long hDev = 0;
    std::uint16_t appFid = 0;  // the DF of the container's application
    unsigned long containerIndex = 0;
    std::uint32_t algId = 0;
    std::uint8_t id[256] = {};
    std::size_t idLen = 0;
    std::uint8_t exchKeyFid = 0;
};

// The key record behind a handle of the key registry (null: none).
inline std::shared_ptr<KeyObject> FindKeyObject(HANDLE handle)
{
    return std::dynamic_pointer_cast<KeyObject>(KeyObjects().Get(handle));
}

template <class T>
std::shared_ptr<T> As(const std::shared_ptr<KeyObject>& object, KeyObjectKind kind)
{
    if (!object || object->Kind() != kind) return nullptr;
    return std::static_pointer_cast<T>(object);
}

}  // namespace skf

#endif  // SKF_CRYPTO_KEY_OBJECTS_H
