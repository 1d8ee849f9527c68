// FrameLink.h - what the cryptographic functions need of the provider's
// frame: the records behind device, application and container handles, and
// the key registry in which session keys, hashes, MACs and agreements live.
#ifndef QXSKF_CRYPTO_FRAME_LINK_H
#define QXSKF_CRYPTO_FRAME_LINK_H

#include <cstdint>
#include <memory>

#include "KeyObjects.h"
#include "skf_types.h"

namespace qxskf {

struct ContainerView {
    long hDev = 0;                // token manager's device handle
    unsigned long index = 0;      // container index on the key
    char name[100] = {};          // NUL-terminated
};

// The token manager's device handle behind a device handle (false: unknown).
bool DeviceOf(DEVHANDLE hDev, long* tmDev);
// The device record itself (null: unknown), for the records made on it.
std::shared_ptr<skf::SKFDev> DeviceRecordOf(DEVHANDLE hDev);
// The device and application DF behind an application handle.
bool ApplicationOf(HAPPLICATION hApp, long* tmDev, std::uint16_t* appFid);
bool ContainerOf(HCONTAINER hContainer, ContainerView* view);
// The device record of a container (null: unknown).
std::shared_ptr<skf::SKFDev> ContainerDeviceOf(HCONTAINER hContainer);
// A new container record under the application; null when it cannot be made.
HCONTAINER NewContainerHandle(HAPPLICATION hApp, unsigned long index, const char* name);
void CloseContainerHandle(HCONTAINER hContainer);

// Registers a key object made on the device (dropped when the device is
// disconnected) and returns its handle (null on failure).
HANDLE AddKeyObject(std::shared_ptr<KeyObject> object, std::shared_ptr<skf::SKFDev> device);
std::shared_ptr<KeyObject> FindKeyObject(HANDLE handle);
// Removes the handle; false when it was not registered.
bool RemoveKeyObject(HANDLE handle);

}  // namespace qxskf

#endif  // QXSKF_CRYPTO_FRAME_LINK_H
