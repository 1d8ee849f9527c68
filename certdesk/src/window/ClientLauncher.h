// ClientLauncher.h - the outside programs of the key-insertion notices: the
// bank's client (is it installed, is it running, start it) and the desktop's
// browser.
#ifndef CERTDESK_CLIENT_LAUNCHER_H
#define CERTDESK_CLIENT_LAUNCHER_H

#include <QString>
#include <QStringList>

namespace clientlauncher {

// The full command lines of the running processes, from the process table
// (/proc), one per process, arguments joined by blanks.
QStringList RunningCommandLines();

// installed: the client's folder and file exist; running: a process runs
// the folder's "clientstart" (see keyinsertion::ClientRunningIn).
void CheckClient(const QString& installPath, bool* running, bool* installed);

// Starts the client detached: /bin/bash with the install path as its one
// argument (so a start script runs without "#!" or execute bit), never a
// command string; returns at once. False when it cannot be started.
bool StartClient(const QString& installPath);
// The program and arguments StartClient runs.
QString ClientProgram();
QStringList ClientArguments(const QString& installPath);

// Opens the address in the desktop's browser; nothing for an empty one.
void OpenInBrowser(const QString& address);

}  // namespace clientlauncher

#endif  // CERTDESK_CLIENT_LAUNCHER_H
