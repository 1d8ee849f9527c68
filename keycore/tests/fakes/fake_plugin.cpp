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

#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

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
