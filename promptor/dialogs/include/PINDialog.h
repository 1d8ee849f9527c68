// PINDialog.h - the PIN entry dialog for every PIN request but the plain
// user-PIN verification: verify SO PIN, change, unblock, set and reset.
// Checks the PIN rules on OK and hands the PINs to the host as a UIPINBuffer.
#ifndef PROMPTOR_PIN_DIALOG_H
#define PROMPTOR_PIN_DIALOG_H

#include <QPoint>
#include <QString>
#include <QWidget>

#include <memory>

class DialogHost;
class QObject;
class NKLBSoftKeyboard;
class PinEntry;
class QKeyEvent;
class QLineEdit;
struct Ui_PINDialog;

class PINDialog : public QWidget {
    Q_OBJECT
public:
    enum KeyBoardMode { KeyBoardSimple = 0, KeyBoardFull = 1 };

    PINDialog(KeyBoardMode keyboardmode, bool keyboardvisible, unsigned long type, QObject* service,
              QWidget* parent = nullptr);
    ~PINDialog() override;

    // PIN level: 0 too short, 1 the default PIN, 2 too simple, 3..5 strength.
    int IsValidPIN(const QString& pin);
    static int GetPINStrenthLevel(const QString& pin);

    NKLBSoftKeyboard* softKeyboard() const;

protected:
    bool eventFilter(QObject* obj, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

public slots:
    void receiveInput(QChar character);
    void receiveBackspace();
    void receiveClear();
    void receiveKeyboardEvent(QKeyEvent* event);
    void on_lineEdit_oldPin_textChanged(const QString& text);
    void on_lineEdit_newPin_textChanged(const QString& text);
    void on_lineEdit_confirmPin_textChanged(const QString& text);
    void on_pushButton_OK_clicked();
    void on_toolButton_close_clicked();
    void on_pushButton_softkeyboard1_clicked();
    void on_pushButton_softkeyboard2_clicked();
    void on_pushButton_softkeyboard3_clicked();
    void SetWindowAcitive();

private:
    void applyType(unsigned long type);
    void updateStrength(const QString& pin);
    void toggleSoftKeyboard(const char* slotName, QLineEdit* focusField);
    void warn(const QString& text);
    void clearNewPins();
    void wipeFields();

    Ui_PINDialog* ui = nullptr;
    DialogHost* m_service;
    std::unique_ptr<PinEntry> m_entry;
    QLineEdit* m_target = nullptr;
    unsigned long m_type;
    KeyBoardMode m_keyboardMode;
    bool m_keyboardVisible;
    int m_minLength = 0;
    bool m_dragging = false;
    QPoint m_dragStart;
};

#endif  // PROMPTOR_PIN_DIALOG_H
