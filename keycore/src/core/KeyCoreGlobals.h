// KeyCoreGlobals.h - state the token manager's start-up fills once: the
// configuration record and which outside libraries were bound.
#ifndef KEYCORE_GLOBALS_H
#define KEYCORE_GLOBALS_H

#include "quillvela_config.h"

extern const QuillVelaConfig* g_pConfig;

namespace keycore {

struct BoundLibraries {
    bool kapi = false;
    bool alg = false;
    bool aux = false;
    bool ui = false;
};
BoundLibraries& Bound();

// The token manager's own configuration: data cache on (0 when no record).
bool ServerDataCacheOn();

}  // namespace keycore

// Start-up and unload (the library's constructor and destructor run them).
// KeyCoreStart binds everything from szFolder (null: the library's own).
void KeyCoreStart(char* szFolder);
void KeyCoreInit();
void KeyCoreFini();

#endif  // KEYCORE_GLOBALS_H
