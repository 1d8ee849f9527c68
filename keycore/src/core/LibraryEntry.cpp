// LibraryEntry.cpp - libkeycore's load-time constructor and unload-time
// destructor. Kept out of the shared objects so that test programs that
// build the token manager in do their own start-up.
#include "core/KeyCoreGlobals.h"

__attribute__((constructor)) static void KeyCoreLibraryLoaded()
{
    KeyCoreInit();
}

__attribute__((destructor)) static void KeyCoreLibraryUnloaded()
{
    KeyCoreFini();
}
