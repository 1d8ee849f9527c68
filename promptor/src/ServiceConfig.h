// Where the prompt service finds its installation file and libraries, and the
// settings it reads from the installation file and the protected
// configuration compiled into the program.
#ifndef PROMPTOR_SERVICE_CONFIG_H
#define PROMPTOR_SERVICE_CONFIG_H

#include <QSettings>
#include <QString>
#include <QStringList>

#include <memory>

#include "FIFO_Service.h"

// The key package's library folder when QXUIConf.ini names none.
#ifndef PROMPTOR_DEFAULT_LIBRARY_DIR
#define PROMPTOR_DEFAULT_LIBRARY_DIR "/opt/apps/com.quillonix.quillvela/files/lib/"
#endif

namespace promptor {

// QXUIConf.ini in the program's own folder, or empty when there is none. The
// current directory is never searched: whoever controls it would choose the
// libraries the service loads.
QString FindInstallationFile(const QString& programDir);

// VELAPATH of the installation file, ending in "/": a relative value counts
// from the file's folder; absent or empty gives the built-in folder.
QString LibraryDirFrom(QSettings& installation, const QString& installationFile);

// The translation catalogue of a locale name: ":/zh_CN.qm" for zh_CN, ":/zh_TW.qm"
// for every other name containing "zh", empty (English texts) otherwise.
QString CatalogueFor(const QString& locale);

// `softkeyboard`: first item "full" (any case) selects the full keyboard, a
// second item "hide" clears the visible setting.
struct KeyboardSetting {
    bool full = false;
    bool visible = true;
};
KeyboardSetting KeyboardFrom(const QStringList& items);

// Idle seconds after which the service ends; 0 = never (absent or not above 0).
int KeepAliveSeconds(QSettings& protectedConf);

// Bounds on clients that stall, from the protected configuration.
FifoOptions ServerOptionsFrom(QSettings& protectedConf);

}  // namespace promptor

#endif  // PROMPTOR_SERVICE_CONFIG_H
