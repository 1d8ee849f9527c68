// The prompt service's diagnostics: every Qt message of either thread is
// appended as one line to /tmp/uilog.txt.
#ifndef PROMPTOR_SERVICE_LOG_H
#define PROMPTOR_SERVICE_LOG_H

#include <QString>
#include <QtGlobal>

namespace promptor {

inline constexpr char kLogFile[] = "/tmp/uilog.txt";
// Above this size the file is emptied before the next line.
inline constexpr long long kLogFileCap = 4 * 1024 * 1024;

}  // namespace promptor

// Qt message handler. The file is opened for each line without following a
// link, created private to the user, and left alone when another user owns it.
void printlogtofile(QtMsgType type, const QMessageLogContext& context, const QString& msg);

#endif  // PROMPTOR_SERVICE_LOG_H
