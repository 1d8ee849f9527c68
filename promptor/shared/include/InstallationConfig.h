// InstallationConfig.h - what the two desktop programs (Promptor and
// certdesk) read alike: the library folder named by the installation file
// QXUIConf.ini, and the translation catalogue of a locale.
#ifndef PROMPTOR_INSTALLATION_CONFIG_H
#define PROMPTOR_INSTALLATION_CONFIG_H

#include <QSettings>
#include <QString>

namespace promptor {

// VELAPATH of the installation file, ending in "/": a relative value counts
// from the file's folder; absent or empty gives the key package's library
// folder (PROMPTOR_DEFAULT_LIBRARY_DIR, set by the build from
// QX_KEY_PACKAGE_DIR).
QString LibraryDirFrom(QSettings& installation, const QString& installationFile);

// The translation catalogue of a locale name: ":/zh_CN.qm" for zh_CN, ":/zh_TW.qm"
// for every other name containing "zh", empty (English texts) otherwise.
QString CatalogueFor(const QString& locale);

}  // namespace promptor

#endif  // PROMPTOR_INSTALLATION_CONFIG_H
