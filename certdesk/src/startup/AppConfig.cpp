// AppConfig.cpp - configuration places of the certificate tool.
#include "AppConfig.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>

#include "InstallationConfig.h"

namespace appconfig {

// Works out where configuration and package files lie, and reads the package version from one of
// them. The functions keep no state and can be called in any order. The path builders do not check
// that their result exists, while the installation file search returns only a path that names an
// existing file.
QString FindInstallationFile(const QString& programDir)
{
    const QString root = QStringLiteral("/QXUIConf.ini");
    if (QFileInfo(root).isFile()) return root;
    const QString beside = QDir(programDir).absoluteFilePath(QStringLiteral("QXUIConf.ini"));
    return QFileInfo(beside).isFile() ? beside : QString();
}

QString SystemSettingsPath()
{
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    return base + QStringLiteral("/certdesk/systemsettings.ini");
}

QString PackageInfoPath(const QString& programDir)
{
    // The two steps up are left in the path: "/a/b/c" gives "/a/b/c/../../info", which the system
    // resolves to "/a/info".
    return programDir + QStringLiteral("/../../info");
}

QString PackageVersion(const QString& infoPath)
{
    QFile file(infoPath);
    if (!file.open(QIODevice::ReadOnly)) {
        qWarning() << "read " + infoPath + " failed";
        return QString();
    }
    // At most 1 MiB is read. Text that is not valid JSON gives an empty object and so an empty
    // version, without a warning.
    const QJsonDocument doc = QJsonDocument::fromJson(file.read(1024 * 1024));
    const QString version = doc.object().value(QStringLiteral("version")).toString();
    qInfo() << "info version=" << version;
    return version;
}

QString CatalogueForLocale(const QString& locale)
{
    return promptor::CatalogueFor(locale);
}

}  // namespace appconfig
