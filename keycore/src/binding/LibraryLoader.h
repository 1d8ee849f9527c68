// LibraryLoader.h - opening one library from a folder and binding its names
// into the process-wide pointers; shared by the five loaders.
#ifndef KEYCORE_LIBRARY_LOADER_H
#define KEYCORE_LIBRARY_LOADER_H

namespace qxbind {

// Builds folder + file name into path (264 bytes). False when the result
// does not fit; szDir null gives the bare file name.
bool BuildLibraryPath(char* path, const char* szDir, const char* fileName);

// dlopen with the given flags; null on failure or on a path that does not fit.
void* OpenLibrary(const char* szDir, const char* fileName, int flags);

// Looks up one name; null when missing.
void* FindSymbol(void* module, const char* name);

// Closes the module when open and forgets it; dlclose's result or 0.
int CloseLibrary(void*& module);

// The flags of the algorithm library: lazy, and deep binding except in
// sanitizer builds (AddressSanitizer refuses RTLD_DEEPBIND).
int AlgorithmLibraryFlags();

}  // namespace qxbind

// Binds every name of a list in order; stops (false) at the first missing.
#define QXBIND_LOOKUP(name)                                                      \
    {                                                                            \
        void* sym = qxbind::FindSymbol(module, #name);                           \
        if (!sym) return false;                                                  \
        name = reinterpret_cast<FN_##name*>(sym);                                \
    }

#endif  // KEYCORE_LIBRARY_LOADER_H
