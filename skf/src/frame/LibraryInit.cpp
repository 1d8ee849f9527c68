// LibraryInit.cpp - start-up and unload of the SKF provider: the binding
// objects (constructed after the handle registries, destroyed in reverse
// order, each freeing its library) and the load-time constructor that loads
// the auxiliary library with its configuration record, the algorithm
// library, the token manager and the logging library from the provider's
// own folder. A library that does not load leaves its functions unbound;
// nothing is reported and nothing is logged.
#include "SkfFrame.h"
#include "qx_binding.h"

namespace {
// The registries exist before the binding objects.
const bool g_registriesMade = (skf::Devices(), skf::Applications(), skf::Containers(), skf::KeyObjects(), true);
}  // namespace

CAlgDll QXAlgDll;
CTokenDll QXTokenDll;
CAuxDll QXAuxDll;

namespace {

// Runs at load, after the objects above (initialisers of one file run in order).
bool SKFInit()
{
    (void)g_registriesMade;
    QXAuxDll.AuxLoad(0);
    QXAlgDll.AlgLoad(0);
    QXTokenDll.TokenLoad(0);
    char dir[QX_MODULE_PATH_SIZE] = {};
    if (get_module_path(dir)) LoadLib_Log(0, dir);
    return true;
}
const bool g_started = SKFInit();

// Unload: the binding objects' destructors free the libraries.
__attribute__((destructor)) void SKFFinish() { (void)g_started; }

}  // namespace
