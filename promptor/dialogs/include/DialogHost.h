// DialogHost.h - what the prompt dialogs need from the service object that owns
// them: the PIN length limits, the default PIN, and the three result setters.
// UI_Service (a QObject) implements it and passes itself as the dialogs'
// "service"; tests hand the dialogs a recording double.
#ifndef PROMPTOR_DIALOG_HOST_H
#define PROMPTOR_DIALOG_HOST_H

#include <QObject>
#include <QString>

#include "MessageDialog.h"

// The message box's answer (SetMsgStatus: 1 OK or Retry, 0 Cancel; the host
// then deletes the box) comes through MessageAnswerHost.
class DialogHost : public MessageAnswerHost {
public:
    virtual ~DialogHost() = default;

    // PIN status 1 with a UIPINBuffer of `length` bytes (the host copies it;
    // the caller wipes its own copy right after the call), or status 0 with no
    // data when the user cancelled. The host hides (1) or deletes (0) the dialog.
    virtual void SetPINStatus(int status, const unsigned char* data, unsigned long length) = 0;

    // dwMinPINLen and dwMaxPINLen of the configuration record.
    virtual int GetPINMinLen() = 0;
    virtual int GetPINMaxLen() = 0;

    // 0 and the configured default PIN when there is one; -1 and `defaultpin`
    // untouched otherwise.
    virtual int GetDefaultPIN(QString& defaultpin) = 0;

    // Container list: status 1 OK, 0 Cancel, with the combo box's position.
    virtual void SetListSelectStatus(int status, int index) = 0;

    // The host behind a dialog's QObject* "service" argument, or null.
    static DialogHost* From(QObject* service) { return dynamic_cast<DialogHost*>(service); }
};

#endif  // PROMPTOR_DIALOG_HOST_H
