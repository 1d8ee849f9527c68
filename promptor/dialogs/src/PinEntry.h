// PinEntry.h - the PIN-entry part that PINDialog and VerifyPINDialog share:
// the window frame, the on-screen keyboard the dialog owns (made, wired to the
// dialog, shown 10 pixels below it, kept on the screen while the dialog is
// dragged, closed with it), the physical keys a PIN may be typed with, the
// local warning, and the hand-over of the typed PINs to the service.
#ifndef PROMPTOR_PIN_ENTRY_H
#define PROMPTOR_PIN_ENTRY_H

#include <QKeyEvent>
#include <QObject>
#include <QPoint>
#include <QString>

#include <functional>

#include "NKLBSoftKeyboard.h"

class DialogHost;
class QWidget;

class PinEntry {
public:
    // Makes the keyboard (hidden, a window of its own) for `dialog`.
    PinEntry(QWidget* dialog, DialogHost* host);
    // Closes and deletes the keyboard.
    ~PinEntry();
    PinEntry(const PinEntry&) = delete;
    PinEntry& operator=(const PinEntry&) = delete;

    // The keyboard's keys type into the dialog: its slots receiveInput,
    // receiveKeyboardEvent, receiveBackspace, receiveClear and
    // on_pushButton_OK_clicked.
    template <typename Dialog>
    void ConnectKeyboard(Dialog* dialog)
    {
        QObject::connect(m_keyboard, &NKLBSoftKeyboard::input_char, dialog, &Dialog::receiveInput);
        QObject::connect(m_keyboard, &NKLBSoftKeyboard::keyboardevent, dialog, &Dialog::receiveKeyboardEvent);
        QObject::connect(m_keyboard, &NKLBSoftKeyboard::input_backspace, dialog, &Dialog::receiveBackspace);
        QObject::connect(m_keyboard, &NKLBSoftKeyboard::input_clear, dialog, &Dialog::receiveClear);
        QObject::connect(m_keyboard, &NKLBSoftKeyboard::input_OK, dialog, &Dialog::on_pushButton_OK_clicked);
    }

    // A physical key: Backspace deletes, a digit or letter key types the
    // first character of its text (in the case the keyboard produced), Return
    // confirms; every other key (the keypad's Enter too) does nothing.
    template <typename Dialog>
    static void ForwardKey(Dialog* dialog, QKeyEvent* event)
    {
        const int key = event->key();
        if (key == Qt::Key_Backspace) {
            dialog->receiveBackspace();
        } else if ((key >= Qt::Key_0 && key <= Qt::Key_9) || (key >= Qt::Key_A && key <= Qt::Key_Z)) {
            const QString text = event->text();
            if (!text.isEmpty()) dialog->receiveInput(text[0]);
        } else if (key == Qt::Key_Return) {
            dialog->on_pushButton_OK_clicked();
        }
    }

    NKLBSoftKeyboard* Keyboard() const { return m_keyboard; }

    // Window icon, frameless, application-modal, centred on the desktop.
    void FrameWindow();

    // Shows the keyboard when hidden, hides it when shown, below the dialog.
    // `caller` names the slot in the log line when given.
    void ToggleKeyboard(const char* caller = nullptr);
    // Centred under the dialog, 10 pixels below it.
    void PlaceKeyboard();
    // Moves the dragged dialog to `target`; while the keyboard is shown, the
    // dialog stays where the keyboard below it fits the available screen.
    void MoveDialog(QPoint target);

    // A modal warning with an OK button; it reports nothing to the service.
    static void Warn(const QString& title, const QString& text);

    // Hands PIN 1 and PIN 2 to the service as a UIPINBuffer (status 1):
    // `forgetTyped` wipes what the dialog holds before the service has the
    // copy, the buffer is wiped after, the keyboard hides. False, with nothing
    // handed over, when the PINs do not fit a reply.
    bool HandOver(const QString& pin1, const QString& pin2, const std::function<void()>& forgetTyped);
    // The user closed the dialog (status 0).
    void Cancel();

private:
    QWidget* m_dialog;
    DialogHost* m_host;
    NKLBSoftKeyboard* m_keyboard;
};

#endif  // PROMPTOR_PIN_ENTRY_H
