// SessionContainer.h - the key container of a session key pair. The key makes
// key pairs only inside a container, so a pair of session objects gets one
// too, under a name that marks it as this process's (qx_session_container.h);
// the pair's objects (and their session copies) share one SessionContainer,
// and when the last of them goes the container and its files leave the key.
#ifndef P11_SESSION_CONTAINER_H
#define P11_SESSION_CONTAINER_H

#include <cstdint>
#include <memory>
#include <string>

namespace p11 {

class CSlot;
class CAttributesMap;

class SessionContainer {
public:
    SessionContainer(const CSlot* slot, uint64_t attachment, int64_t index, std::string name);
    // Removes the container, in a step of its slot, when it is still the
    // one made (same index and name) on the same key, in the process that
    // made it (a forked child's copies of the objects leave the parent's
    // container alone); a key that has left needs nothing. At the process's
    // end (exit or unload without C_Finalize) nothing reaches the key: the
    // key model's clean-up of dead processes' containers removes it later.
    ~SessionContainer();
    SessionContainer(const SessionContainer&) = delete;
    SessionContainer& operator=(const SessionContainer&) = delete;

private:
    const CSlot* m_slot;
    uint64_t m_attachment;
    int64_t m_index;
    std::string m_name;
    long m_owner;
};

// Whether a new key pair is a pair of session objects (CKA_TOKEN false in both).
bool IsSessionPair(const CAttributesMap& publicMap, const CAttributesMap& privateMap);
// The name of this process's next session-pair container.
std::string SessionPairContainerName();

}  // namespace p11

#endif  // P11_SESSION_CONTAINER_H
