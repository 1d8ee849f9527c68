// FakeKeyCoreStubs.cpp - every name of the binding's one list as a stub of
// the stand-in libkeycore.so that records its call and answers 0. The stubs
// are weak: where FakeKeyCore.cpp defines a function of its own, that one
// is exported. The stand-in without its last name hides QXGetAppFlags
// with a version script (fake_keycore_partial.map).
#include "KeyCoreBinding.h"

void FakeRecordCall(const char* name);

#define FAKE_STUB(name)                                                         \
    extern "C" __attribute__((weak, visibility("default"))) unsigned long name() \
    {                                                                           \
        FakeRecordCall(#name);                                                  \
        return 0;                                                               \
    }
KEYCORE_BOUND_FUNCTION_LIST(FAKE_STUB)
#undef FAKE_STUB
