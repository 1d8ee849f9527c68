// PinEntry.cpp - keyboard, frame, warning and hand-over of the two PIN dialogs.
#include "PinEntry.h"

#include <QApplication>
#include <QDebug>
#include <QIcon>
#include <QScreen>
#include <QWidget>

#include "DialogChrome.h"
#include "DialogFrame.h"
#include "DialogHost.h"
#include "MessageDialog.h"

// Joins a PIN dialog, its on-screen keyboard and the host that receives the result. The keyboard
// window follows the dialog: toggling or dragging ends in PlaceKeyboard, which derives the
// position from the dialog's current geometry. Typed PINs leave through HandOver as one buffer
// with status 1, while Cancel reports status 0 without data. Dialog and host are borrowed
// pointers; only the keyboard is deleted here.
PinEntry::PinEntry(QWidget* dialog, DialogHost* host)
    : m_dialog(dialog), m_host(host), m_keyboard(new NKLBSoftKeyboard(nullptr))
{
}

PinEntry::~PinEntry()
{
    qInfo() << "delete softkeyboard";
    m_keyboard->close();
    // The keyboard was created without a parent, so no Qt parent deletes it.
    delete m_keyboard;
}

void PinEntry::FrameWindow()
{
    m_dialog->setWindowIcon(QIcon(QStringLiteral(":/images/logo.ico")));
    m_dialog->setWindowFlags(Qt::FramelessWindowHint);
    m_dialog->setWindowModality(Qt::ApplicationModal);
    dialogframe::CenterOnDesktop(m_dialog);
    qInfo() << "PINDialog pos:" << m_dialog->geometry();
}

void PinEntry::PlaceKeyboard()
{
    // A keyboard wider than the dialog gives a negative offset: widths of 610 and 410 put it 100
    // pixels left of the dialog.
    m_keyboard->move(m_dialog->x() + (m_dialog->width() - m_keyboard->width()) / 2,
                     m_dialog->y() + m_dialog->height() + 10);
}

void PinEntry::ToggleKeyboard(const char* caller)
{
    const bool show = !m_keyboard->isVisible();
    if (caller)
        qInfo() << caller << (show ? "show" : "hide") << " softkeyboard";
    else
        qInfo() << (show ? "show" : "hide") << " softkeyboard";
    m_keyboard->setVisible(show);
    PlaceKeyboard();
    qInfo() << "softKeyboard pos:" << m_keyboard->geometry();
}

void PinEntry::MoveDialog(QPoint target)
{
    if (m_keyboard->isVisible()) {
        // The keyboard is wider than the dialog and hangs 10 pixels below it.
        const int half = (m_keyboard->width() - m_dialog->width()) / 2;
        const QRect avail = QApplication::primaryScreen()->availableGeometry();
        int x = target.x();
        if (x < half) x = half;
        // With half at 100, a 410-pixel dialog and 1920 pixels available, x stays between 100 and
        // 1410, so the keyboard spans at most 0 to 1920.
        if (x >= avail.width() - m_dialog->width() - half) x = avail.width() - m_dialog->width() - half;
        int y = target.y();
        if (y < 0) y = 0;
        const int maxY = avail.height() - (m_keyboard->height() + 10) - m_dialog->height();
        if (y >= maxY) y = maxY;
        target = QPoint(x, y);
    }
    m_dialog->move(target);
    PlaceKeyboard();
}

void PinEntry::Warn(const QString& title, const QString& text)
{
    MessageDialog box(title, QString(), MessageDialog::LocalWarning, nullptr, nullptr);
    box.setInfo(text);
    box.exec();
}

bool PinEntry::HandOver(const QString& pin1, const QString& pin2, const std::function<void()>& forgetTyped)
{
    qx::SecureBytes buffer = dialogchrome::MakePinBuffer(pin1, pin2);
    if (buffer.empty()) return false;
    // Handed over: nothing of the PINs stays in the dialog.
    forgetTyped();
    // The host must take what it needs during this call, because the buffer is wiped right after
    // it.
    if (m_host) m_host->SetPINStatus(1, buffer.data(), static_cast<unsigned long>(buffer.size()));
    qx::Wipe(buffer);
    m_keyboard->hide();
    return true;
}

void PinEntry::Cancel()
{
    if (m_host) m_host->SetPINStatus(0, nullptr, 0);
}
