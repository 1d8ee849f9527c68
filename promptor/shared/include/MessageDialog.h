// MessageDialog.h - the message box of both desktop programs: frameless,
// rounded, draggable, a picture, a centred message and its buttons. The box
// grows with its message when it is built and wraps a line that would not
// fit, then keeps its size.
//
// certdesk's form: a picture by kind (1 success, 2 warning, 3 failure, other:
// none) and one button with the caller's text; OK accepts.
//
// Promptor's form: title and text arrive as keys of the built-in map or as
// ready texts, with the warning picture; the type picks the buttons: 0 OK (a
// PIN dialog's own warning, run modally), 5 Retry, 6 OK, 14 OK/Cancel (the
// service's boxes, which answer through the service's MessageAnswerHost).
#ifndef PROMPTOR_SHARED_MESSAGE_DIALOG_H
#define PROMPTOR_SHARED_MESSAGE_DIALOG_H

#include <QDialog>
#include <QMap>
#include <QMessageBox>
#include <QString>

class QObject;
struct Ui_MessageDialog;

// Where Promptor's message boxes report the button pressed: 1 OK or Retry,
// 0 Cancel.
class MessageAnswerHost {
public:
    virtual ~MessageAnswerHost() = default;
    virtual void SetMsgStatus(int status) = 0;
};

class MessageDialog : public QDialog {
    Q_OBJECT
public:
    enum Type : unsigned long { LocalWarning = 0, PinRetry = 5, PinFinish = 6, ClientMessage = 14 };

    // certdesk's box: shown with exec(); OK accepts.
    MessageDialog(QString title, QString text, QMessageBox::Icon kind, QString okText, QWidget* parent = nullptr);
    // Promptor's box; `service` answers it when it is a MessageAnswerHost.
    MessageDialog(const QString& title, const QString& message, unsigned long type, QObject* service,
                  QWidget* parent = nullptr);
    ~MessageDialog() override;

    QString messageText() const;

public slots:
    void setInfo(const QString& text);
    void on_pushButton_OK_clicked();
    void on_pushButton_Cancel_clicked();
    void on_pushButton_Retry_clicked();

protected:
    bool eventFilter(QObject* obj, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void answer(int status);
    void fitToContents();
    void finishSetup();

    Ui_MessageDialog* ui = nullptr;
    MessageAnswerHost* m_service = nullptr;
    QMap<QString, QString> stringTransMap;
    unsigned long m_type = LocalWarning;
    bool m_promptorBox = false;  // Promptor's form (keys, types, service)
};

#endif  // PROMPTOR_SHARED_MESSAGE_DIALOG_H
