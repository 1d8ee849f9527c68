// AppConfig.h - where the certificate tool finds its configuration: the
// installation file QXUIConf.ini and its library folder, the user's own
// settings file, the package information file, and the translation.
#ifndef CERTDESK_APP_CONFIG_H
#define CERTDESK_APP_CONFIG_H

#include <QString>

namespace appconfig {

// "/QXUIConf.ini" when that file exists, else QXUIConf.ini in the program's
// folder; empty when neither exists. Both are places only the installation
// writes; the current directory is never looked at.
QString FindInstallationFile(const QString& programDir);

// The user's settings (systemsettings.ini: the automatic opening and the
// remembered enterprise choices): in the user's own configuration folder
// ($XDG_CONFIG_HOME/certdesk, else ~/.config/certdesk), never in the key
// package's shared library folder.
QString SystemSettingsPath();

// The package information file: the program's folder + "/../../info".
QString PackageInfoPath(const QString& programDir);
// Its "version" member; empty (with a warning line) when the file cannot be
// read or has none.
QString PackageVersion(const QString& infoPath);

// The translation catalogue of the system locale (see promptor::CatalogueFor).
QString CatalogueForLocale(const QString& locale);

}  // namespace appconfig

#endif  // CERTDESK_APP_CONFIG_H
