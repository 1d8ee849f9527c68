// DialogTestSupport.cpp - recording host, screenshots and modal answers.
#include "DialogTestSupport.h"

#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

#include "MessageDialog.h"
#include "prompt_protocol.h"

// Test helpers that stand in for the dialogs' surroundings. FakeHost keeps the last status and
// buffer a dialog reports and decodes the PINs on request. ModalAnswerer polls by timer, so it
// still runs while a warning's modal loop blocks the test, and presses OK there.
void FakeHost::SetPINStatus(int status, const unsigned char* data, unsigned long length)
{
    pinStatus = status;
    ++pinReports;
    // Null data gives an empty buffer whatever the length says.
    pinBuffer.assign(data, data + (data ? length : 0));
}

int FakeHost::GetDefaultPIN(QString& pin)
{
    // Without a default PIN the caller's string is left untouched.
    if (defaultPin.isEmpty()) return -1;
    pin = defaultPin;
    return 0;
}

QString FakeHost::pin1() const
{
    qxprompt::PinFields f;
    // A buffer that does not parse gives "<bad>", which a test can tell from an empty PIN.
    if (!qxprompt::ParsePinBuffer(pinBuffer.data(), pinBuffer.size(), &f)) return QStringLiteral("<bad>");
    return QString::fromUtf8(reinterpret_cast<const char*>(f.pin1), int(f.len1));
}

QString FakeHost::pin2() const
{
    qxprompt::PinFields f;
    if (!qxprompt::ParsePinBuffer(pinBuffer.data(), pinBuffer.size(), &f)) return QStringLiteral("<bad>");
    return QString::fromUtf8(reinterpret_cast<const char*>(f.pin2), int(f.len2));
}

bool SaveScreenshot(QWidget* widget, const QString& name)
{
    QString dir = qEnvironmentVariable("PROMPTOR_SCREENSHOT_DIR");
    if (dir.isEmpty()) dir = QString::fromLocal8Bit(PROMPTOR_SCREENSHOT_DIR);
    QDir().mkpath(dir);
    if (!widget->isVisible()) widget->show();
    QApplication::processEvents();
    return widget->grab().save(dir + "/" + name + ".png", "PNG");
}

ModalAnswerer::ModalAnswerer(const QString& screenshot, int timeoutMs)
    : m_screenshot(screenshot), m_remaining(timeoutMs / 20)
{
    QTimer::singleShot(20, this, &ModalAnswerer::poll);
}

void ModalAnswerer::poll()
{
    auto* box = qobject_cast<MessageDialog*>(QApplication::activeModalWidget());
    if (box && box->isVisible()) {
        texts << box->messageText();
        if (!m_screenshot.isEmpty()) {
            SaveScreenshot(box, m_screenshot);
            m_screenshot.clear();
        }
        box->findChild<QPushButton*>(QStringLiteral("pushButton_OK"))->click();
    }
    // Polling goes on after an answer, so a second warning is answered and recorded too.
    if (--m_remaining > 0) QTimer::singleShot(20, this, &ModalAnswerer::poll);
}
