// MessageDialog.h - the tool's message box: frameless, rounded, draggable,
// with a picture by kind (1 success, 2 warning, 3 failure, other: none), a
// centred message and one button. Every operation result and every message
// of the default-PIN change is shown through it.
#ifndef CERTDESK_MESSAGE_DIALOG_H
#define CERTDESK_MESSAGE_DIALOG_H

#include <QDialog>
#include <QMessageBox>
#include <QString>

namespace Ui {
class MessageDialog;
}

class MessageDialog : public QDialog {
    Q_OBJECT
public:
    MessageDialog(QString title, QString text, QMessageBox::Icon kind, QString okText, QWidget* parent = nullptr);
    ~MessageDialog() override;

    QString messageText() const;

public slots:
    void setInfo(QString text);
    void on_pushButton_OK_clicked();
    void on_pushButton_Cancel_clicked();
    void on_pushButton_Retry_clicked();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    Ui::MessageDialog* ui;
};

#endif  // CERTDESK_MESSAGE_DIALOG_H
