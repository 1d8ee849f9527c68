// Installation file and protected settings of the prompt service.
#include "ServiceConfig.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>

namespace promptor {

// Turns the installation folder and the protected settings into values the service can use
// directly. A missing or unusable entry is no error: the file search gives an empty path, and the
// other functions fall back to their defaults.
QString FindInstallationFile(const QString& programDir) {
    const QString path = QDir(programDir).absoluteFilePath(QStringLiteral("QXUIConf.ini"));
    return QFileInfo(path).isFile() ? path : QString();
}

// Items are trimmed and compared without regard to case, so " Full" and "HIDE" give the full
// keyboard, not visible. An empty list keeps both defaults.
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
    // toInt() gives 0 for text that is no number, so such a value and a negative one both mean
    // never.
    return seconds > 0 ? seconds : 0;
}

FifoOptions ServerOptionsFrom(QSettings& protectedConf) {
    FifoOptions options;
    bool ok = false;
    const int idle = protectedConf.value(QStringLiteral("Promptor/clientidleseconds")).toInt(&ok);
    // Seconds become milliseconds: 90 gives 90000. An absent, unreadable or non-positive value
    // leaves the default of 300000.
    if (ok && idle > 0) options.clientIdleMs = idle * 1000;
    const int stall = protectedConf.value(QStringLiteral("Promptor/clientstallseconds")).toInt(&ok);
    if (ok && stall > 0) options.packetStallMs = stall * 1000;
    return options;
}

}  // namespace promptor
