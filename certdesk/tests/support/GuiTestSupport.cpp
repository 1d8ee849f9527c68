// GuiTestSupport.cpp - screenshots and modal answers.
#include "GuiTestSupport.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QLabel>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

#include "MessageDialog.h"

namespace certdesk_test {

bool SaveScreenshot(QWidget* widget, const QString& name)
{
    QString dir = qEnvironmentVariable("CERTDESK_SCREENSHOT_DIR");
    if (dir.isEmpty()) dir = QStringLiteral(CERTDESK_SCREENSHOT_DIR);
    QDir().mkpath(dir);
    if (!widget->isVisible()) widget->show();
    // Lets pending show, layout and paint events run first, so that the grab sees the widget laid
    // out.
    QApplication::processEvents();
    return widget->grab().save(dir + "/" + name + ".png", "PNG");
}

// The limit is counted in polls: 60000 ms gives 3000 of them, and a limit under 20 ms still gives
// one. The timers have this object as context, so destroying it ends the polling.
ModalAnswerer::ModalAnswerer(const QString& screenshot, int limitMs)
    : m_screenshot(screenshot), m_remaining(limitMs / 20)
{
    QTimer::singleShot(20, this, &ModalAnswerer::Poll);
}

void ModalAnswerer::Poll()
{
    QWidget* modal = QApplication::activeModalWidget();
    if (modal && modal->isVisible()) {
        // titles and texts grow together, so one index fits both; buttons gets an entry only when
        // a button is pressed.
        titles << modal->windowTitle();
        if (auto* box = qobject_cast<MessageDialog*>(modal))
            texts << box->messageText();
        else if (auto* box = qobject_cast<QMessageBox*>(modal))
            texts << box->text();
        else
            texts << QString();  // another dialog: only its title
        if (!m_screenshot.isEmpty()) {
            SaveScreenshot(modal, m_screenshot);
            m_screenshot.clear();
        }
        if (beforeAnswer) beforeAnswer(modal);
        QPushButton* button = modal->findChild<QPushButton*>(QStringLiteral("pushButton_OK"));
        // For a QMessageBox its own OK button replaces the lookup by name; without one the pointer
        // is null and the box is rejected below.
        if (auto* box = qobject_cast<QMessageBox*>(modal)) button = qobject_cast<QPushButton*>(box->button(QMessageBox::Ok));
        if (button) {
            buttons << button->text();
            button->click();
        } else if (auto* dialog = qobject_cast<QDialog*>(modal)) {
            dialog->reject();
        }
    }
    // A dialog still open at the next poll is recorded and answered again.
    if (--m_remaining > 0) QTimer::singleShot(20, this, &ModalAnswerer::Poll);
}

}  // namespace certdesk_test
