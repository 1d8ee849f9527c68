// The Qt message handler of the prompt service.
#include "ServiceLog.h"

#include <QByteArray>

#include <mutex>

#include "SafeLogFile.h"

void printlogtofile(QtMsgType, const QMessageLogContext&, const QString& msg) {
    static std::mutex logLock;
    QByteArray line = msg.toUtf8();
    line.append('\n');
    std::lock_guard<std::mutex> lock(logLock);
    qx::SafeLogFile file(promptor::kLogFile);
    if (!file.IsOpen()) return;  // the line is lost; the service goes on
    file.TruncateAbove(promptor::kLogFileCap);
    file.Append(line.constData(), static_cast<std::size_t>(line.size()));
}
