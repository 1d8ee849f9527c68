// LibraryState.h - the process-wide initialisation state: set by a
// successful C_Initialize, cleared by C_Finalize.
#ifndef P11_LIBRARY_STATE_H
#define P11_LIBRARY_STATE_H

#include <cstdint>

namespace p11 {

bool st_Initialized();
// C_Initialize / C_Finalize (the usage count goes 0 -> 1 -> 0).
void MarkInitialized();
void MarkFinalized();
uint64_t UsageCount();

}  // namespace p11

#endif  // P11_LIBRARY_STATE_H
