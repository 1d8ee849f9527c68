// Eventually.h - running the event loop until a condition holds.
#ifndef CERTDESK_EVENTUALLY_H
#define CERTDESK_EVENTUALLY_H

#include <QCoreApplication>
#include <QThread>

#include <functional>

namespace certdesk_test {

// Runs the event loop until `done` holds or `limitMs` has passed; the
// condition's last value.
inline bool EventuallyTrue(const std::function<bool()>& done, int limitMs = 30000)
{
    for (int waited = 0; waited < limitMs; waited += 20) {
        if (done()) return true;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        // Objects freed with deleteLater outside any event loop of the test.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QThread::msleep(20);
    }
    return done();
}

}  // namespace certdesk_test

#endif
