// MessageDialog.h - the prompt service's message box. Title and text arrive as
// keys of the built-in map or as ready texts; the type picks the buttons:
// 0 OK (a PIN dialog's own warning, run modally), 5 Retry, 6 OK, 14 OK/Cancel
// (the service's boxes, which report through the host).
#ifndef PROMPTOR_MESSAGE_DIALOG_H
#define PROMPTOR_MESSAGE_DIALOG_H

#include <QDialog>
#include <QMap>
#include <QString>

class DialogHost;
class QObject;
struct Ui_MessageDialog;

class MessageDialog : public QDialog {
    Q_OBJECT
public:
    enum Type : unsigned long { LocalWarning = 0, PinRetry = 5, PinFinish = 6, ClientMessage = 14 };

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

    Ui_MessageDialog* ui = nullptr;
    DialogHost* m_service;
    QMap<QString, QString> stringTransMap;
    unsigned long m_type;
};

#endif  // PROMPTOR_MESSAGE_DIALOG_H
