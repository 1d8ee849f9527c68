// LibraryState.h - the process-wide initialisation state: set by a
// successful C_Initialize, cleared by C_Finalize.
#ifndef P11_LIBRARY_STATE_H
#define P11_LIBRARY_STATE_H

#include <cstdint>

namespace p11 {

// True in the process that called C_Initialize (a forked child is not
// initialised until it calls C_Initialize itself).
bool st_Initialized();
// C_Initialize / C_Finalize (the usage count goes 0 -> 1 -> 0).
void MarkInitialized();
void MarkFinalized();
// In a forked child: the state it holds is its parent's.
bool InitializedByParent();
// Clears the parent's initialisation in a forked child.
void ForgetParentInitialization();
uint64_t UsageCount();

}  // namespace p11

#endif  // P11_LIBRARY_STATE_H
