// Binding of libqxkapi, libqxalg and libaux through the token manager's loaders.
#include "ServiceLibraries.h"

#include <QByteArray>

#include "qx_binding.h"
#include "quillvela_config.h"

namespace promptor {

// Loads the three libraries and then the configuration record, one step after another, and reports
// the first step that failed. Nothing is unloaded on failure, so what was loaded before stays in
// place, and the device functions are filled in whenever the first step succeeded.
LoadedLibraries LoadServiceLibraries(const QString& libraryDir) {
    LoadedLibraries loaded;
    QByteArray dir = libraryDir.toLocal8Bit();
    if (LoadLib_QXKAPI(0, dir.data()) != 1) {
        loaded.failed = LoadStep::Kapi;
        return loaded;
    }
    loaded.kapi.EstablishContext = QXK_EstablishContext;
    loaded.kapi.Connect = QXK_Connect;
    loaded.kapi.IsDevPresent = QXK_IsDevPresent;
    loaded.kapi.Disconnect = QXK_Disconnect;
    loaded.kapi.ReleaseContext = QXK_ReleaseContext;
    if (LoadLib_Alg(0, dir.data()) != 1) {
        loaded.failed = LoadStep::Alg;
        return loaded;
    }
    if (LoadLib_Aux(0, dir.data()) != 1) {
        loaded.failed = LoadStep::Aux;
        return loaded;
    }
    loaded.config = AuxLoadQuillVelaIni(nullptr);
    // The record's absence is the last possible failure; otherwise the step keeps its initial
    // Done.
    if (!loaded.config) loaded.failed = LoadStep::Config;
    return loaded;
}

// Goes in the reverse of the loading order.
void FreeServiceLibraries() {
    FreeLib_Aux();
    FreeLib_Alg();
}

// Without a record both limits read as 0, so a caller cannot tell that from a stored 0.
int MinPinLength(const QuillVelaConfig* config) { return config ? static_cast<int>(config->dwMinPINLen) : 0; }
int MaxPinLength(const QuillVelaConfig* config) { return config ? static_cast<int>(config->dwMaxPINLen) : 0; }

}  // namespace promptor
