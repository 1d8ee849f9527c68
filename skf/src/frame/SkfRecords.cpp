// SkfRecords.cpp - the four process-wide handle registries.
#include "SkfRecords.h"

namespace skf {

HandleTable<SKFDev>& Devices()
{
    // The band gives handles from 0x10000001 to 0x1FFFFFFF; the next registry starts above that,
    // so the number alone tells the kind.
    static HandleTable<SKFDev> table(0x10000000u);
    return table;
}

HandleTable<SKFApp>& Applications()
{
    static HandleTable<SKFApp> table(0x20000000u);
    return table;
}

HandleTable<SKFContainer>& Containers()
{
    static HandleTable<SKFContainer> table(0x30000000u);
    return table;
}

HandleTable<SKFKeyObject>& KeyObjects()
{
    static HandleTable<SKFKeyObject> table(0x40000000u);
    return table;
}

// Dependants are found by the address of the parent record they share, so `dev` must be the
// registered record itself and not a copy.
void DropDependants(const SKFDev& dev)
{
    Containers().RemoveIf([&](const SKFContainer& c) { return c.pDev.get() == &dev; });
    Applications().RemoveIf([&](const SKFApp& a) { return a.pDev.get() == &dev; });
    KeyObjects().RemoveIf([&](const SKFKeyObject& k) { return k.pDev.get() == &dev; });
}

void DropDependants(const SKFApp& app)
{
    Containers().RemoveIf([&](const SKFContainer& c) { return c.pApp.get() == &app; });
}

HCONTAINER RegisterContainer(const std::shared_ptr<SKFApp>& app, unsigned long index, const char* name)
{
    if (!app) return nullptr;
    auto record = std::make_shared<SKFContainer>();
    record->pDev = app->pDev;
    record->pApp = app;
    record->wIndex = static_cast<uint16_t>(index);
    // szName starts zeroed and at most 99 bytes are copied, so the last byte stays NUL for a
    // longer name. `name` must not be null.
    strncpy(record->szName, name, sizeof record->szName - 1);
    return Containers().Add(std::move(record));
}

HANDLE RegisterKeyObject(std::shared_ptr<SKFKeyObject> record, std::shared_ptr<SKFDev> device)
{
    if (!record) return nullptr;
    // Set before the record is listed, so that DropDependants finds it from the moment its handle
    // exists.
    record->pDev = std::move(device);
    return KeyObjects().Add(std::move(record));
}

}  // namespace skf
