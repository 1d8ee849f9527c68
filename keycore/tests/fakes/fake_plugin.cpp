// fake_plugin.cpp - a key-model plug-in for the registry tests: a filter
// text and probes that accept every key; FAKE_WITHOUT_DEVREF leaves out the
// device row's probe.
#include <string.h>

#if defined(FAKE_PLUGIN_A)
#define FAKE_FILTER "n1,v1;n2,v2;"
#elif defined(FAKE_PLUGIN_B)
#define FAKE_FILTER "n3,v3;"
#else
#define FAKE_FILTER "n4,v4;"
#endif

#include "keymodel_interface.h"

#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

// The exports have their types from the plug-in interface.
FAKE_EXPORT FN___ProbeDevEnumFilter __ProbeDevEnumFilter;
FAKE_EXPORT FN___SetCallBackFunction __SetCallBackFunction;
FAKE_EXPORT FN___ProbeContainer __ProbeContainer;
FAKE_EXPORT FN___ProbeDevRef __ProbeDevRef;

static const void* g_table = nullptr;

FAKE_EXPORT void __ProbeDevEnumFilter(char* szOut)
{
    strcpy(szOut, FAKE_FILTER);
}

FAKE_EXPORT void __SetCallBackFunction(const void* pTable)
{
    g_table = pTable;
}

FAKE_EXPORT short __ProbeContainer(long)
{
    return 1;
}

#ifndef FAKE_WITHOUT_DEVREF
FAKE_EXPORT short __ProbeDevRef(long)
{
    return 1;
}
#endif

FAKE_EXPORT int FakeCallbackTableSeen()
{
    return g_table != nullptr;
}
