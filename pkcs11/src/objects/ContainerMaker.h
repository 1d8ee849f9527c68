// ContainerMaker.h - a new key container for a key pair, removed again unless
// the key pair it was made for is kept. It never lets the token manager
// choose a container to overwrite: without a free container entry and a free
// key file it makes none. A key found full is cleared first of the session
// pairs' containers whose process died (qx_session_container.h), the one
// thing on a key that is nobody's.
#ifndef P11_CONTAINER_MAKER_H
#define P11_CONTAINER_MAKER_H

#include <cstdint>
#include <string>

#include "binding/KeyCore.h"
#include "qx_pkcs11.h"

namespace p11 {

class ContainerMaker {
public:
    explicit ContainerMaker(long hDev) : m_hDev(hDev) {}
    ~ContainerMaker();
    ContainerMaker(const ContainerMaker&) = delete;
    ContainerMaker& operator=(const ContainerMaker&) = delete;

    // A container of exactly `name`. CKR_DEVICE_MEMORY when the name is in
    // use (unless `existingIndex` names that very container, which is then
    // taken as it is), when there is no room, or when the token manager
    // cannot make it.
    CK_RV Make(const std::string& name, int64_t existingIndex = -1);
    // The container's record (after Make).
    CK_RV Info(_QXContainerInfo* info) const;
    int64_t Index() const { return m_index; }
    // Whether Make made the container (rather than taking an existing one).
    bool Made() const { return m_made; }
    // The key pair stays: the container is not removed.
    void Keep() { m_made = false; }
    // After Make: generates a key pair of `alg` on the key into the private-key
    // file of the container's half for `usage`, reads its public-key file
    // (exactly `fileLen` bytes, at most `room`) into `file`, and binds the
    // private key into the container. `*privateFid` is the private-key file;
    // the public-key file is the next one.
    CK_RV GeneratePair(QXA_AsymAID alg, UsageOfKeyPair usage, CK_BYTE* file, CK_ULONG room, CK_ULONG fileLen,
                       unsigned long* privateFid);

private:
    bool HasRoom() const;

    long m_hDev;
    int64_t m_index = -1;
    bool m_made = false;
};

// The private-key file of the usage's half of a container, or a free one
// when the half has none.
CK_RV HalfPrivateKeyFile(long hDev, const _QXContainerInfo& info, UsageOfKeyPair usage, unsigned long* fid);

}  // namespace p11

#endif  // P11_CONTAINER_MAKER_H
