// DialogTestSupport.h - a recording host for the dialogs, screenshots into the
// build tree, and a helper that answers a dialog's modal warning.
#ifndef PROMPTOR_DIALOG_TEST_SUPPORT_H
#define PROMPTOR_DIALOG_TEST_SUPPORT_H

#include <QObject>
#include <QString>
#include <QStringList>

#include <vector>

#include "DialogHost.h"

class QWidget;

class FakeHost : public QObject, public DialogHost {
    Q_OBJECT
public:
    int minLen = 6;
    int maxLen = 6;
    QString defaultPin = QStringLiteral("572613");

    int pinStatus = -1;
    int pinReports = 0;
    std::vector<unsigned char> pinBuffer;
    int msgStatus = -2;
    int msgReports = 0;
    int listStatus = -1;
    int listIndex = -1;
    int listReports = 0;

    void SetPINStatus(int status, const unsigned char* data, unsigned long length) override;
    int GetPINMinLen() override { return minLen; }
    int GetPINMaxLen() override { return maxLen; }
    int GetDefaultPIN(QString& pin) override;
    void SetMsgStatus(int status) override { msgStatus = status; ++msgReports; }
    void SetListSelectStatus(int status, int index) override
    {
        listStatus = status;
        listIndex = index;
        ++listReports;
    }

    // PIN 1 and PIN 2 of the last reported UIPINBuffer (empty on a bad buffer).
    QString pin1() const;
    QString pin2() const;
};

// Saves widget->grab() as <build>/screenshots/<name>.png; false on failure.
bool SaveScreenshot(QWidget* widget, const QString& name);

// Answers the next modal MessageDialog that opens (within `timeoutMs`) with
// its OK button, after recording its text and saving a screenshot when
// `screenshot` is not empty. Call before the action that opens it.
class ModalAnswerer : public QObject {
    Q_OBJECT
public:
    explicit ModalAnswerer(const QString& screenshot = QString(), int timeoutMs = 3000);
    QStringList texts;  // every answered box's message text, in order

private:
    void poll();
    QString m_screenshot;
    int m_remaining;
};

#endif  // PROMPTOR_DIALOG_TEST_SUPPORT_H
