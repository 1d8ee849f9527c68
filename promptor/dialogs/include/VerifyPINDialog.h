// VerifyPINDialog.h - the user-PIN verification dialog: six dot boxes, the
// on-screen keyboard, OK and close. The PIN goes to the host as a UIPINBuffer.
#ifndef PROMPTOR_VERIFY_PIN_DIALOG_H
#define PROMPTOR_VERIFY_PIN_DIALOG_H

#include <QList>
#include <QString>
#include <QWidget>

#include <memory>

class DialogHost;
class QObject;
class NKLBSoftKeyboard;
class PinEntry;
class QLabel;
class QKeyEvent;
struct Ui_VerifyPINDialog;

class VerifyPINDialog : public QWidget {
    Q_OBJECT
public:
    static constexpr int kBoxes = 6;

    explicit VerifyPINDialog(QObject* service, QWidget* parent = nullptr);
    ~VerifyPINDialog() override;

    NKLBSoftKeyboard* softKeyboard() const;
    int typedLength() const { return m_cachedpin.size(); }

protected:
    bool eventFilter(QObject* obj, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    // A window-manager close counts as Cancel.
    void closeEvent(QCloseEvent* event) override;

public slots:
    void ShowPINNotes(const QString& pin);
    void on_pushButton_OK_clicked();
    void on_toolButton_close_clicked();
    void receiveInput(QChar character);
    void receiveKeyboardEvent(QKeyEvent* event);
    void receiveBackspace();
    void receiveClear();
    void on_pushButton_softkeyboard_clicked();

private:
    void wipePin();

    DialogHost* m_service;
    std::unique_ptr<PinEntry> m_entry;
    Ui_VerifyPINDialog* ui = nullptr;
    QList<QLabel*> m_boxes;
    QString m_cachedpin;
    int m_minLength = 0;
    bool m_reported = false;
};

#endif  // PROMPTOR_VERIFY_PIN_DIALOG_H
