// Run-time binding of the three libraries the prompt service loads from the
// key package's library folder: libqxkapi, libqxalg and libaux.
#ifndef PROMPTOR_SERVICE_LIBRARIES_H
#define PROMPTOR_SERVICE_LIBRARIES_H

#include <QString>

#include "KapiFunctions.h"

struct QuillVelaConfig;

namespace promptor {

enum class LoadStep { Done, Kapi, Alg, Aux, Config };

struct LoadedLibraries {
    LoadStep failed = LoadStep::Done;  // the first step that failed
    KapiFunctions kapi;
    const QuillVelaConfig* config = nullptr;
};

// Loads libqxkapi, libqxalg and libaux from `libraryDir` (absolute, ending in
// "/") in that order, then the configuration record; stops at the first failure.
LoadedLibraries LoadServiceLibraries(const QString& libraryDir);

// Unloads the auxiliary and algorithm libraries; libqxkapi stays until exit.
void FreeServiceLibraries();

// dwMinPINLen and dwMaxPINLen of the record.
int MinPinLength(const QuillVelaConfig* config);
int MaxPinLength(const QuillVelaConfig* config);

}  // namespace promptor

#endif  // PROMPTOR_SERVICE_LIBRARIES_H
