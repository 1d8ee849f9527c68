// GuiTestSupport.h - screenshots into the build tree, and answering the
// modal boxes a window opens.
#ifndef CERTDESK_GUI_TEST_SUPPORT_H
#define CERTDESK_GUI_TEST_SUPPORT_H

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

#include "Eventually.h"

class QWidget;

namespace certdesk_test {

// Saves widget->grab() as <build>/screenshots/certdesk/<name>.png (the folder
// in $CERTDESK_SCREENSHOT_DIR when set); false on failure.
bool SaveScreenshot(QWidget* widget, const QString& name);

// Answers the modal dialogs that open from now on: records each one's title
// and text (the message of a MessageDialog or QMessageBox, else empty),
// saves a screenshot of the first under `screenshot` (when not empty) and
// presses its OK button (or rejects a dialog without one).
// Polls every 20 ms for `limitMs`; call before the action that opens them.
class ModalAnswerer : public QObject {
    Q_OBJECT
public:
    explicit ModalAnswerer(const QString& screenshot = QString(), int limitMs = 60000);
    QStringList titles;
    QStringList texts;
    QStringList buttons;  // the text of the button pressed
    // Runs on the box before it is answered (e.g. to fill a field).
    std::function<void(QWidget*)> beforeAnswer;

private:
    void Poll();
    QString m_screenshot;
    int m_remaining;
};

}  // namespace certdesk_test

#endif  // CERTDESK_GUI_TEST_SUPPORT_H
