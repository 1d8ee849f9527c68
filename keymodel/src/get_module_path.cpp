// get_module_path.cpp - the calling module's folder: the token manager's
// module_path, compiled into the same module.
#include "get_module_path.h"

#include "qx_binding.h"

static_assert(QX_MODULE_DIR_SIZE == QX_MODULE_PATH_SIZE, "one folder buffer size");

extern "C" short get_module_path(char* szPath)
{
    return module_path(szPath);
}
