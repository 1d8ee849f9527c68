// What a dialog of the prompt service may ask of the object that shows it: the
// status setters through which it reports the user's answer, and the PIN
// settings it checks against. UI_Service implements it; dialog tests give
// their own. Dialogs receive it as the QObject* "service" of their
// constructors and reach it with PromptDialogHost::From(service).
#ifndef PROMPTOR_PROMPT_DIALOG_HOST_H
#define PROMPTOR_PROMPT_DIALOG_HOST_H

#include <QObject>
#include <QString>

class PromptDialogHost {
public:
    virtual ~PromptDialogHost() = default;

    // PIN dialogs: status 0 = closed by the user (no data), 1 = confirmed with a
    // UIPINBuffer of `encpinlen` bytes. The host copies the bytes; the caller
    // wipes and frees its own buffer right after the call. A buffer larger than
    // the host's PIN buffer is refused (the status then stays "open").
    virtual void SetPINStatus(int status, unsigned char* encpinbuff, unsigned long encpinlen) = 0;
    // Message boxes of the service: 1 = OK or Retry, 0 = Cancel or closed.
    virtual void SetMsgStatus(int status) = 0;
    // The list dialog: 1 = chosen, 0 = cancelled or closed; index counted from 0.
    virtual void SetListSelectStatus(int status, int index) = 0;

    // PIN length limits of the package configuration.
    virtual int GetPINMinLen() = 0;
    virtual int GetPINMaxLen() = 0;
    // 0 with the configured default PIN copied out; -1 (argument unchanged) when
    // none is configured.
    virtual int GetDefaultPIN(QString& defaultpin) = 0;

    // The host behind a dialog's "service" argument, or null.
    static PromptDialogHost* From(QObject* service) { return dynamic_cast<PromptDialogHost*>(service); }
};

#endif  // PROMPTOR_PROMPT_DIALOG_HOST_H
