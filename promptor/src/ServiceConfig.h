// Where the prompt service finds its installation file, and the settings it
// reads from the protected configuration compiled into the program. The
// library folder and the catalogue choice, which certdesk shares, are in
// InstallationConfig.h (promptor_shared).
#ifndef PROMPTOR_SERVICE_CONFIG_H
#define PROMPTOR_SERVICE_CONFIG_H

#include <QSettings>
#include <QString>
#include <QStringList>

#include <memory>

#include "FIFO_Service.h"
#include "InstallationConfig.h"

namespace promptor {

// QXUIConf.ini in the program's own folder, or empty when there is none. The
// current directory is never searched: whoever controls it would choose the
// libraries the service loads.
QString FindInstallationFile(const QString& programDir);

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
