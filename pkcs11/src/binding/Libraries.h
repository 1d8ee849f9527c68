// Libraries.h - the provider's start-up: the logging library, the auxiliary
// library with the package configuration record, the token manager and the
// algorithm library, bound from the provider's own folder when the library
// is loaded (P11Init); and the provider's log lines.
#ifndef P11_LIBRARIES_H
#define P11_LIBRARIES_H

#include "quillvela_config.h"

namespace p11 {

// Runs the start-up steps in order and stops at the first failure with one
// log line; nothing is reported to the application.
void P11Init();
// Unload: nothing is freed and no state is cleared.
void P11Fini();

// The configuration record (null when the start-up stopped before it).
const QuillVelaConfig* Config();

// The provider's folder, ending in '/', into dir (4096 bytes); 0 when the
// run-time linker cannot name the provider's file or its path has no '/'.
short get_module_path(char* dir);

// The longest PIN the token manager takes as a PIN: a longer byte string
// would be read as a serialised PIN of its cache.
constexpr unsigned long kMaxPinBytes = 64;

}  // namespace p11

#endif  // P11_LIBRARIES_H
