// InstallationConfig.cpp - library folder of QXUIConf.ini and catalogue choice.
#include "InstallationConfig.h"

#include <QDir>
#include <QFileInfo>

namespace promptor {

// Turns an installation's settings into paths: the configured library folder, made absolute and
// closed with a slash, and the resource path of a translation.
QString LibraryDirFrom(QSettings& installation, const QString& installationFile) {
    QString dir = installation.value(QStringLiteral("VELAPATH")).toString().trimmed();
    if (dir.isEmpty()) return QStringLiteral(PROMPTOR_DEFAULT_LIBRARY_DIR);
    if (QDir::isRelativePath(dir)) dir = QFileInfo(installationFile).absoluteDir().absoluteFilePath(dir);
    // cleanPath strips a trailing slash, so the slash is added afterwards: "../lib/" beside
    // /opt/app/QXUIConf.ini gives "/opt/lib/".
    dir = QDir::cleanPath(dir);
    if (!dir.endsWith(QLatin1Char('/'))) dir += QLatin1Char('/');
    return dir;
}

QString CatalogueFor(const QString& locale) {
    if (!locale.contains(QLatin1String("zh"))) return QString();
    const QString name = locale == QLatin1String("zh_CN") ? locale : QStringLiteral("zh_TW");
    return QStringLiteral(":/") + name + QStringLiteral(".qm");
}

}  // namespace promptor
