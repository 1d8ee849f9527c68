// FrameLink.cpp - the cryptographic functions' view of the frame's records
// and registries (skf/src/frame/SkfRecords.h).
#include "FrameLink.h"

#include <cstring>

#include "SkfFrame.h"

namespace qxskf {

// Both outcomes leave a clear state: *tmDev is written after a registered, usable record is found,
// and a false return leaves it as it was.
bool DeviceOf(DEVHANDLE hDev, long* tmDev)
{
    std::shared_ptr<skf::SKFDev> dev = skf::DeviceOf(hDev);
    if (!dev || !skf::UsableDevice(*dev)) return false;
    *tmDev = dev->hDev;
    return true;
}

std::shared_ptr<skf::SKFDev> DeviceRecordOf(DEVHANDLE hDev) { return skf::DeviceOf(hDev); }

bool ApplicationOf(HAPPLICATION hApp, long* tmDev, std::uint16_t* appFid)
{
    // The shared pointer keeps the application record alive while its fields are read, even if
    // another thread closes the handle meanwhile.
    std::shared_ptr<skf::SKFApp> app = skf::ApplicationOf(hApp);
    if (!app || !app->pDev) return false;
    *tmDev = app->pDev->hDev;
    *appFid = app->wAppFID;
    return true;
}

// Copies the fields out instead of handing back the record, so the view stays readable after the
// handle is closed.
bool ContainerOf(HCONTAINER hContainer, ContainerView* view)
{
    std::shared_ptr<skf::SKFContainer> container = skf::ContainerOf(hContainer);
    if (!container || !container->pDev || !skf::UsableDevice(*container->pDev)) return false;
    view->hDev = container->pDev->hDev;
    view->index = container->wIndex;
    // The memcpy below takes its length from the view's array, so both name arrays must have the
    // same size.
    static_assert(sizeof view->name == skf::SKFContainer::kNameSize, "container names have one size");
    std::memcpy(view->name, container->szName, sizeof view->name);
    // Forces a terminator, so a name filling all 100 bytes is cut to 99 characters.
    view->name[sizeof view->name - 1] = '\0';
    return true;
}

std::shared_ptr<skf::SKFDev> ContainerDeviceOf(HCONTAINER hContainer)
{
    std::shared_ptr<skf::SKFContainer> container = skf::ContainerOf(hContainer);
    return container ? container->pDev : nullptr;
}

HCONTAINER NewContainerHandle(HAPPLICATION hApp, unsigned long index, const char* name)
{
    std::shared_ptr<skf::SKFApp> app = skf::ApplicationOf(hApp);
    if (!app) return nullptr;
    auto record = std::make_shared<skf::SKFContainer>();
    // The container shares ownership of its device and application, so neither record is freed
    // while the container lives.
    record->pDev = app->pDev;
    record->pApp = app;
    record->wIndex = static_cast<uint16_t>(index);
    std::strncpy(record->szName, name, sizeof record->szName - 1);
    return skf::Containers().Add(record);
}

void CloseContainerHandle(HCONTAINER hContainer) { skf::Containers().Remove(hContainer); }

HANDLE AddKeyObject(std::shared_ptr<KeyObject> object, std::shared_ptr<skf::SKFDev> device)
{
    if (!object) return nullptr;
    // Set before registration, because once Add has run another thread can look the object up.
    object->pDev = std::move(device);
    return skf::KeyObjects().Add(std::move(object));
}

std::shared_ptr<KeyObject> FindKeyObject(HANDLE handle)
{
    // Null covers both an unknown handle and a registered record that is not a KeyObject.
    return std::dynamic_pointer_cast<KeyObject>(skf::KeyObjects().Get(handle));
}

bool RemoveKeyObject(HANDLE handle) { return skf::KeyObjects().Remove(handle) != nullptr; }

}  // namespace qxskf
