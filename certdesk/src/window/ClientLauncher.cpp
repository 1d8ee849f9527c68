// ClientLauncher.cpp - the bank's client and the browser.
#include "ClientLauncher.h"

#include <QDebug>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QUrl>

#include "KeyInsertion.h"

namespace clientlauncher {

// Finds out whether the client is installed and running, starts it, and opens addresses in the
// browser. The process list is read afresh from /proc on each call, and CheckClient hands it to
// the folder match. StartClient takes its program and arguments from the two small functions
// beside it, so these describe exactly what is run.
QStringList RunningCommandLines()
{
    QStringList lines;
    const QStringList pids = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& pid : pids) {
        bool number = false;
        pid.toLongLong(&number);
        // Process folders have numeric names; other entries of /proc are skipped.
        if (!number) continue;
        QFile file(QStringLiteral("/proc/") + pid + QStringLiteral("/cmdline"));
        if (!file.open(QIODevice::ReadOnly)) continue;  // gone meanwhile
        QByteArray bytes = file.read(64 * 1024);
        while (bytes.endsWith('\0')) bytes.chop(1);
        if (bytes.isEmpty()) continue;  // kernel threads
        // Arguments are separated by zero bytes: "/bin/bash", zero, "/a/b" becomes "/bin/bash
        // /a/b". A blank inside an argument can no longer be told from a separator.
        bytes.replace('\0', ' ');
        lines << QString::fromLocal8Bit(bytes);
    }
    return lines;
}

void CheckClient(const QString& installPath, bool* running, bool* installed)
{
    *running = false;
    *installed = false;
    // Both results are already false here, and running is only looked up once the file is known to
    // exist.
    if (installPath.isEmpty()) return;
    const QFileInfo file(installPath);
    const QString folder = file.absolutePath();
    qInfo() << "installfolder=" << folder;
    if (!QDir(folder).exists() || !file.exists()) return;
    *installed = true;
    *running = keyinsertion::ClientRunningIn(RunningCommandLines(), folder);
}

QString ClientProgram()
{
    return QStringLiteral("/bin/bash");
}

QStringList ClientArguments(const QString& installPath)
{
    // The path is one list element, so blanks in it do not split it.
    return {installPath};
}

bool StartClient(const QString& installPath)
{
    if (installPath.isEmpty()) return false;
    // The client outlives this program. True means that bash was started, not that the script
    // succeeded.
    const bool started = QProcess::startDetached(ClientProgram(), ClientArguments(installPath), QDir::homePath());
    qInfo() << "start client" << installPath << (started ? "started" : "failed");
    return started;
}

void OpenInBrowser(const QString& address)
{
    if (address.isEmpty()) return;
    // Strict mode turns a malformed address into an invalid URL instead of correcting it.
    QDesktopServices::openUrl(QUrl(address, QUrl::StrictMode));
}

}  // namespace clientlauncher
