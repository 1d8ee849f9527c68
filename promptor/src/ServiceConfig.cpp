// Installation file, library folder and protected settings of the prompt service.
#include "ServiceConfig.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>

namespace promptor {

QString FindInstallationFile(const QString& programDir) {
    const QString path = QDir(programDir).absoluteFilePath(QStringLiteral("QXUIConf.ini"));
    return QFileInfo(path).isFile() ? path : QString();
}

QString LibraryDirFrom(QSettings& installation, const QString& installationFile) {
    QString dir = installation.value(QStringLiteral("VELAPATH")).toString().trimmed();
    if (dir.isEmpty()) return QStringLiteral(PROMPTOR_DEFAULT_LIBRARY_DIR);
    if (QDir::isRelativePath(dir)) dir = QFileInfo(installationFile).absoluteDir().absoluteFilePath(dir);
    dir = QDir::cleanPath(dir);
    if (!dir.endsWith(QLatin1Char('/'))) dir += QLatin1Char('/');
    return dir;
}

QString CatalogueFor(const QString& locale) {
    if (!locale.contains(QLatin1String("zh"))) return QString();
    const QString name = locale == QLatin1String("zh_CN") ? locale : QStringLiteral("zh_TW");
    return QStringLiteral(":/") + name + QStringLiteral(".qm");
}

KeyboardSetting KeyboardFrom(const QStringList& items) {
    KeyboardSetting k;
    if (!items.isEmpty()) k.full = items.at(0).trimmed().compare(QLatin1String("full"), Qt::CaseInsensitive) == 0;
    if (items.size() > 1 && items.at(1).trimmed().compare(QLatin1String("hide"), Qt::CaseInsensitive) == 0)
        k.visible = false;
    return k;
}

int KeepAliveSeconds(QSettings& protectedConf) {
    const QString key = QStringLiteral("Promptor/keepaliveseconds");
    if (!protectedConf.contains(key)) {
        qInfo() << "protectedconfiguration->value(\"Promptor/keepaliveseconds\") doesn't exist";
        return 0;
    }
    const int seconds = protectedConf.value(key).toInt();
    qInfo() << "protectedconfiguration->value(\"Promptor/keepaliveseconds\")=" << seconds;
    return seconds > 0 ? seconds : 0;
}

FifoOptions ServerOptionsFrom(QSettings& protectedConf) {
    FifoOptions options;
    bool ok = false;
    const int idle = protectedConf.value(QStringLiteral("Promptor/clientidleseconds")).toInt(&ok);
    if (ok && idle > 0) options.clientIdleMs = idle * 1000;
    const int stall = protectedConf.value(QStringLiteral("Promptor/clientstallseconds")).toInt(&ok);
    if (ok && stall > 0) options.packetStallMs = stall * 1000;
    return options;
}

}  // namespace promptor
