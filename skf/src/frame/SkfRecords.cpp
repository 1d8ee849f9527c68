// SkfRecords.cpp - the four process-wide handle registries.
#include "SkfRecords.h"

namespace skf {

HandleTable<SKFDev>& Devices()
{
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

}  // namespace skf
