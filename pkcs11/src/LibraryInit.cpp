// LibraryInit.cpp - the provider's load-time start-up and unload. The
// registries (locks, slot table, object and session registries) exist
// before the start-up runs; the start-up binds the libraries (P11Init).
#include "binding/Libraries.h"
#include "common/Locks.h"
#include "objects/P11Object.h"
#include "slots/Slot.h"

namespace {

bool LoadProvider()
{
    p11::SlotListLock();
    p11::SessionMapLock();
    p11::AttrMapLock();
    p11::CSlot::GetSlot(1);
    p11::CP11Object::ObjectCount();
    p11::P11Init();
    return true;
}
const bool g_loaded = LoadProvider();

__attribute__((destructor)) void UnloadProvider()
{
    (void)g_loaded;
    p11::P11Fini();
}

}  // namespace
